// The Edit screen alone on the fake page, the mirror fed real deltas.
#include "src/ui/edit/screen.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/app/strip/taps.hpp"
#include "src/ui/edit/panel.hpp"
#include "src/ui/edit/testing/edit_screen_desk.hpp"
#include "src/ui/input_page/page/page.hpp"
#include "src/ui/section/edit_desk_testing.hpp"
#include "src/ui/widgets/backdrop.hpp"

namespace ui::edit {
namespace {

using namespace testing;
using strip_dsp::params::Stage;

// The tests below lean on the desk's strips: 1 is Kick, 2 a send strip of Kick, 3 a control strip,
// and 4 a send strip whose parent is missing.
struct EditScreen : EditScreenOn<section::testing::EditDesk> {};

TEST_F(EditScreen, AnEmptySlotComesFirstThenTheStripOrThePlaceholder) {
  show(1, sec::Input{});
  EXPECT_EQ(shell.query_all(".cv-input-patch").size(), 1u) << "the Input page";
  EXPECT_EQ(title(), "Kick \u00b7 Input");
  // Kick stays selected, so this shows that the empty slot goes first and not merely that it fills
  // a gap.
  store().field<&settings::Settings::empty_slot>().set(
      std::pair<std::uint16_t, std::uint8_t>{0, 2});
  settle();
  const auto panel_title = [&] { return texts(".content-panel .cv-screen-title"); };
  ASSERT_EQ(panel_title().size(), 1u);
  // Slot 2 is shown counted from one. Only the end is compared, which leaves the layer's name out
  // of the test.
  EXPECT_TRUE(panel_title()[0].ends_with("\u00b7 Slot 3")) << panel_title()[0];
  EXPECT_TRUE(shell.query_all(".cv-edit").empty());
  // Straight from one empty slot to another, without closing the panel in between.
  store().field<&settings::Settings::empty_slot>().set(
      std::pair<std::uint16_t, std::uint8_t>{0, 3});
  settle();
  ASSERT_EQ(panel_title().size(), 1u);
  EXPECT_TRUE(panel_title()[0].ends_with("\u00b7 Slot 4")) << panel_title()[0];
  store().field<&settings::Settings::empty_slot>().set(std::nullopt);
  // No selection and an id that no strip has must look the same.
  for (const std::optional<StripId> sel :
       {std::optional<StripId>{}, std::optional<StripId>{StripId{42}}}) {
    store().field<&settings::Settings::selected_strip>().set(sel);
    settle();
    EXPECT_EQ(texts(".cv-screen.center-container .label.placeholder"),
              std::vector<std::string>{"Pick a strip below"});
  }
  // The screen only reads the selection: an id without a strip is still there afterwards.
  EXPECT_EQ(store().peek().selected_strip, std::optional<StripId>(StripId{42}));
}

TEST_F(EditScreen, AControlStripShowsItsStripSection) {
  // Input is what the settings hold, yet the control strip must show its Strip page and be titled
  // to match.
  show(3, sec::Input{});
  EXPECT_TRUE(shell.query_all(".cv-input-patch").empty());
  EXPECT_EQ(shell.query_all(".cv-flat-pane [data-cv-next]").size(), 1u) << "the Strip page";
  EXPECT_EQ(title(), "Drums \u00b7 Strip");
}

TEST_F(EditScreen, ASendStripOpensOverItsParentsOutputs) {
  show(2, sec::Input{});
  // One panel for the parent and one in the popup.
  ASSERT_EQ(shell.query_all(".cv-editor.content-panel").size(), 2u);
  // A single title, the parent's: the popup's panel has no title row and is named by its path line
  // instead.
  EXPECT_EQ(texts(".cv-screen-title"), std::vector<std::string>{"Kick \u00b7 Outputs"});
  EXPECT_EQ(head_class(),
            "cv-screen-head cv-edit-head cv-head-grid cv-head-full has-color group-color-3");
  EXPECT_EQ(texts(".cv-send-popup .cv-strip-title"), std::vector<std::string>{"S2 \u00b7 Input"});
  EXPECT_TRUE(shell.query_all(".cv-send-popup .cv-screen-head").empty());
  // A send strip has no Input page of its own here, only the hint.
  EXPECT_EQ(texts(".cv-send-popup .label.placeholder"),
            std::vector<std::string>{"Pick a row on the left"});
  show(2, sec::Output{});
  EXPECT_EQ(shell.query_all(".cv-editor .cv-flat-pane").size(), 2u)
      << "the parent's Outputs beneath the send strip's";
  // Only the page on top shows the popups.
  values->input_popups.routes.set(true);
  settle();
  EXPECT_EQ(shell.query_all(".cv-strip-browser").size(), 1u);
  EXPECT_EQ(shell.query_all(".cv-send-popup .cv-strip-browser").size(), 1u);
  // Selecting the parent itself takes the popup and its page away, and the open flag has to go
  // with them or the browser would reappear on the next page.
  show(1, sec::Output{});
  EXPECT_FALSE(values->input_popups.routes.peek()) << "the page that showed it went";
  // Its parent gone, a send strip is an ordinary strip without colour.
  show(4, sec::Output{});
  EXPECT_TRUE(shell.query_all(".cv-send-popup").empty());
  EXPECT_EQ(head_class(), "cv-screen-head cv-edit-head cv-head-grid cv-head-full");
}

TEST(PageTitle, Sections) {
  auto s = rt::channel(1, "Kick");
  // One filled insert and one empty one. With slot 7 past the end, the cases cover all three ways
  // an insert can be titled.
  s.inserts = {proto::InsertKind{proto::insert::TestDelay{10}}, std::nullopt};
  s.section.gate.mode = strip_dsp::params::GateMode::Expander;
  struct Case {
    settings::Section section;
    std::string title;
    bool bare;
  };
  const Case cases[] = {
      {sec::Input{}, "Input", false},
      {sec::Insert{0}, s.inserts[0]->label(), true},
      {sec::Insert{1}, "Insert 2", false},
      {sec::Insert{7}, "Insert 8", false},
      {sec::Stage{Stage::Gate}, "Expander", true},
      {sec::Stage{Stage::Eq}, "EQ", true},
      {sec::Stage{Stage::Comp}, "Compressor", true},
      {sec::Stage{Stage::DeEsser}, "De-esser", true},
      {sec::Stage{Stage::Sat}, "Saturation", true},
      {sec::Stage{Stage::Inserts}, "Inserts", true},
      {sec::Stage{Stage::Fader}, "Fader", true},
      {sec::Output{}, "Outputs", false},
      {sec::Strip{}, "Strip", false},
      {sec::Automix{}, "Automix", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_title(s, c.section), std::pair(c.title, c.bare)) << c.title;
  // The same section with another mode must give another title, so the mode is read from the strip
  // on each call.
  s.section.gate.mode = strip_dsp::params::GateMode::Ducker;
  EXPECT_EQ(page_title(s, sec::Stage{Stage::Gate}).first, "Ducker");
}

TEST_F(EditScreen, HeadRowsAndRebuilds) {
  show(1, sec::Strip{});
  EXPECT_EQ(title(), "Kick \u00b7 Strip");
  EXPECT_EQ(head_class(),
            "cv-screen-head cv-edit-head cv-head-grid cv-head-full has-color group-color-3");
  // A stage has a bare title and a head row without the grid classes, in contrast to the Strip
  // section just before.
  show(1, sec::Stage{Stage::Eq});
  EXPECT_EQ(title(), "EQ");
  EXPECT_EQ(head_class(), "cv-screen-head cv-edit-head has-color group-color-3");
  EXPECT_EQ(at(shell.query_all(".cv-stock").at(0), "data-cv-strip"), "1");

  show(1, sec::Insert{0});
  // Kept to be compared after the rename: the same node means the page was updated in place, a
  // different one that it was rebuilt and any input in it lost.
  const auto form = shell.query(".content-panel .cv-form");
  ASSERT_TRUE(form);
  // A change of the strip updates the same page.
  app::console::edit_strip(engine(), StripId{1}, [](proto::Strip& s) { s.name = "Bass drum"; });
  // Carries the edit out and feeds the result back to the mirror; before that the screen has
  // nothing new to show.
  echo();
  // The insert's title is bare, so the strip's new name does not appear in it.
  EXPECT_EQ(title(), mirror(1).inserts[0]->label());
  EXPECT_EQ(shell.query(".content-panel .cv-form"), form);
  // Another slot builds its page afresh: the picker's query starts empty.
  show(1, sec::Insert{1});
  EXPECT_EQ(title(), "Bass drum \u00b7 Insert 2");
  // No process matches "zz", so the list runs empty. If the picker were kept for the next slot,
  // the query would still be filtering there.
  shell.input(".content-panel .cv-device-head input", "zz");
  settle();
  EXPECT_TRUE(texts(".content-panel .cv-pane-rows .cv-device-name").empty());
  // Slot 2 has the key "1-2" where slot 1 had "1-1", so the picker is a new one and lists its
  // entry again.
  show(1, sec::Insert{2});
  EXPECT_EQ(title(), "Bass drum \u00b7 Insert 3");
  EXPECT_EQ(texts(".content-panel .cv-pane-rows .cv-device-name"),
            std::vector<std::string>{"Test delay"});
}

// The Edit view opens over what opened it: held to the rule of what opens so (its 300 ms from the
// page's word that it is there), it takes no press until it has been shown 300 ms.
TEST_F(EditScreen, TheViewTakesNoPressUntilItHasBeenShown300Ms) {
  show(1, sec::Input{});
  // Looks the element up on each call. What counts is that the attribute is there, not its value.
  const auto armed = [&] {
    return shell.attribute(shell.query(".cv-edit-view").value(), widgets::kArmed).has_value();
  };
  EXPECT_FALSE(armed());
  // 299 ms and then 1 more pin the limit from both sides: not armed just before 300 ms, armed at
  // it.
  wait(299ms);
  EXPECT_FALSE(armed());
  wait(1ms);
  EXPECT_TRUE(armed());
}

TEST_F(EditScreen, TemplatePagesHeadLine) {
  // Mounted as a second root beside the Edit screen and given the same values, so a section set in
  // the store reaches both.
  mount_side(vdom::component(template_pages, template_pagesProps{StripId{1}}),
             [this](vdom::Root& r) { values->provide(r.scope()); });
  const auto line = [&] {
    std::vector<std::string> out;
    const auto path = side.query(".cv-strip-path");
    if (!path) return out;
    for (auto c : side.children(*path))
      out.push_back(side.attribute(c, "data-cv-stand-in").value_or(side.tag(c)));
    return out;
  };
  struct Case {
    settings::Section section;
    std::vector<std::string> line;
  };
  // The extra div in the first two cases is the Input or Automix head. For the others the line is
  // just title, filler and close button.
  for (const auto& c : {Case{sec::Input{}, {"span", "div", "div", "button"}},
                        Case{sec::Automix{}, {"span", "div", "div", "button"}},
                        Case{sec::Insert{0}, {"span", "div", "button"}},
                        Case{sec::Stage{Stage::Eq}, {"span", "div", "button"}},
                        Case{sec::Output{}, {"span", "div", "button"}},
                        Case{sec::Strip{}, {"span", "div", "button"}}}) {
    store().field<&settings::Settings::section>().set(c.section);
    settle();
    EXPECT_EQ(line(), c.line);
    EXPECT_TRUE(side.query_all(".cv-edit-head").empty()) << "no head row of the panel's own";
  }
  // The loop ended on the Strip section, which this title and the count below depend on.
  EXPECT_EQ(side.text(side.query(".cv-strip-title").value()), "Kick \u00b7 Strip");
  std::size_t deletes = 0;
  // Exactly one: none would mean that the strip head was lost, two that both the title line and
  // the panel had drawn it.
  for (auto b : side.query_all("button")) deletes += side.text(b) == "Delete Strip";
  EXPECT_EQ(deletes, 1u) << "the strip head";
  auto s = state;
  // Takes out Kick, the strip being shown. The pages must empty themselves and not keep the last
  // content.
  s.strips.erase(s.strips.begin());
  push(s);
  EXPECT_FALSE(side.query(".cv-strip-path"));
  EXPECT_FALSE(side.query(".cv-edit"));
}

TEST_F(EditScreen, AHostileNameStaysText) {
  const std::string name = "<img src=x onerror=alert(1)>";
  auto s = state;
  // Both an ordinary strip and a send strip get the name, so it passes through the panel's title,
  // the popup's path line and, at the end, an alert.
  s.strips[0].name = name;
  s.strips[1].name = name;
  state = s;
  push(s);
  show(1, sec::Strip{});
  EXPECT_EQ(title(), name + " \u00b7 Strip");
  show(2, sec::Input{});
  EXPECT_EQ(texts(".cv-send-popup .cv-strip-title"),
            std::vector<std::string>{name + " \u00b7 Input"});
  show(1, sec::Insert{0});
  // The view takes no press until it has been shown 300 ms, so without this wait the choice below
  // would not register.
  wait(300ms);
  choose("Process", "Own");
  ASSERT_TRUE(shown_alert());
  // The name reaches the alert's title unchanged, markup characters included; the check after it
  // makes sure that no image element came of it.
  EXPECT_EQ(shown_alert()->title, "Give " + name + " its own plugin process?");
  expect_no_injected_image();
}

}  // namespace
}  // namespace ui::edit
