// The template editor, settings and look on the Layout screen alone on the manual UI clock: the
// watch, the selection it takes and gives back, the fields' Commands and the look popup.
#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/fader/law.hpp"
#include "src/ui/strip_icons/strip_icons.hpp"
#include "src/ui/templates/page/page.hpp"
#include "src/ui/templates/page/templates_desk_testing.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::templates {
namespace {

using namespace std::chrono_literals;
using proto::StripId;
namespace cmd = proto::cmd;

// Drives the templates page through the fake shell: clicks and typed input go in, or a new mixer
// state through now, and the tests then read the page's text, the settings and the commands sent.
// Reading commands with sent_of also takes them, so each check sees just what was sent since the
// last read. The tests work on template 1, Drums, whose stored values are the ones in stored;
// with_live adds a live strip that differs from them.
struct Editor : testing::TemplatesDesk {
  void SetUp() override {
    TemplatesDesk::SetUp();
    page();
  }
  // The engine has loaded Drums as live strip 50.
  proto::MixerState with_live(proto::MixerState s) {
    // Stereo and 2.0 dB stand against the stored mono and -3.0 dB, so a field tells which source
    // it shows. Setting edits to 1 ties the strip to the template, and group 99 must never reach a
    // field or a command.
    auto live = proto::routing_testing::channel(50, "Drums");
    live.edits = 1;
    live.width = proto::Width::Stereo;
    live.fader_db = 2.0f;
    live.color = 5;
    live.groups = {StripId{99}};
    s.strips.push_back(live);
    return s;
  }
  bool popup() { return shell.query(".cv-template-popup").has_value(); }
  bool editing_pages() { return shell.query(".cv-template-popup .cv-edit").has_value(); }
  std::vector<std::string> loading() { return texts(".cv-template-popup .cv-strip-empty"); }
  using Selection =
      std::tuple<std::optional<StripId>, std::optional<std::pair<std::uint16_t, std::uint64_t>>,
                 settings::Section>;
  // Returned as one tuple, so a single comparison covers all three fields the editor takes over.
  Selection selection() {
    const auto& all = store().fields().peek();
    return {all.selected_strip, all.selected_slot, all.section};
  }
  // The command expected for the unchanged template, apart from the fader. Tests compare it whole,
  // so a field changed by mistake fails too.
  cmd::SetTemplateStrip stored(float fader = -3.0f) {
    cmd::SetTemplateStrip c;
    c.id = 1;
    c.fader_db = fader;
    c.send_tap = proto::tap::PreFader{};
    return c;
  }
};

TEST_F(Editor, WatchesAtOnceAndEverySecondUntilClosed) {
  click("Edit");
  EXPECT_EQ(values->settings.template_editor().peek(), std::optional<std::uint32_t>(1));
  EXPECT_EQ(sent_of<cmd::WatchTemplate>(), (std::vector<cmd::WatchTemplate>{{1}}));
  // Stops one millisecond short of the period; the next step of 1 ms reaches it and must give
  // exactly one watch.
  wait(999ms);
  EXPECT_TRUE(sent_of<cmd::WatchTemplate>().empty());
  wait(1ms);
  EXPECT_EQ(sent_of<cmd::WatchTemplate>(), (std::vector<cmd::WatchTemplate>{{1}}));
  EXPECT_EQ(loading(), std::vector<std::string>{"Loading Drums\u2026"});
  click(button("Close", ".cv-template-popup"));
  EXPECT_FALSE(popup());
  EXPECT_FALSE(values->settings.template_editor().peek());
  // Three more watches would fall due in this time if the task outlived the popup.
  wait(3s);
  EXPECT_TRUE(sent_of<cmd::WatchTemplate>().empty());
}

TEST_F(Editor, TakesTheSelectionAndGivesItBackExactly) {
  // Strip, slot and section all differ from what the editor sets (50, none, Input), so a field
  // left unrestored shows up at the end.
  store().field<&settings::Settings::selected_strip>().set(StripId{2});
  store().field<&settings::Settings::selected_slot>().set(
      std::pair<std::uint16_t, std::uint64_t>{0, 1});
  store().field<&settings::Settings::section>().set(settings::section::Output{});
  settle();
  const auto before = selection();
  click("Edit");
  now(with_live(state));
  EXPECT_EQ(selection(), (Selection{StripId{50}, std::nullopt, settings::section::Input{}}));
  EXPECT_TRUE(editing_pages());
  EXPECT_EQ(store().field<&settings::Settings::view>().peek(), settings::View::Layout)
      << "the editor is a popup";

  // Another strip selected elsewhere: the loading view, the popup stays.
  store().select_strip(StripId{1});
  settle();
  EXPECT_TRUE(popup());
  EXPECT_FALSE(editing_pages());
  EXPECT_EQ(loading(), std::vector<std::string>{"Loading Drums\u2026"});

  // No look popup is open here, so the call goes straight to closing the editor.
  EXPECT_TRUE(close_template_editor(values->settings, values->look));
  settle();
  EXPECT_FALSE(popup());
  // Strip 1, selected while the editor was open, does not survive: the values from before the
  // opening win.
  EXPECT_EQ(selection(), before);
}

TEST_F(Editor, ADeletedTemplateTakesTheEditorAway) {
  store().select_strip(StripId{3});
  settle();
  click("Edit");
  now(with_live(state));
  // Makes sure the popup was really up, or its absence below would prove nothing.
  ASSERT_TRUE(editing_pages());
  auto s = state;
  // The first template is Drums, the one being edited. Nobody presses Close, so the popup, the
  // open id and the selection must all be cleaned up by the component going away.
  s.templates.erase(s.templates.begin());
  now(s);
  EXPECT_FALSE(popup());
  EXPECT_FALSE(values->settings.template_editor().peek());
  EXPECT_EQ(store().field<&settings::Settings::selected_strip>().peek(), std::optional(StripId{3}));
}

TEST_F(Editor, SettingsShowTheLiveStripButTheStoredGroups) {
  EXPECT_EQ(shown("Width"), "Mono");
  EXPECT_EQ(shown("New Inputs"), "Group");
  EXPECT_EQ(texts(".cv-typed-field .cv-pick-value"),
            std::vector<std::string>{fader::fader_text(-3.0f)});
  choose("Width", "Stereo");
  // Before a live strip exists the stored values are the base, so only the width differs from
  // stored.
  auto want = stored();
  want.width = proto::Width::Stereo;
  EXPECT_EQ(sent_of<cmd::SetTemplateStrip>(), std::vector<cmd::SetTemplateStrip>{want});

  now(with_live(state));
  EXPECT_EQ(shown("Width"), "Stereo");
  EXPECT_EQ(texts(".cv-typed-field .cv-pick-value"),
            std::vector<std::string>{fader::fader_text(2.0f)});
  EXPECT_EQ(shown("Control Strip"), "None") << "the live strip's groups are not the template's";
  choose("New Inputs", "Post");
  // Only New Inputs was chosen, yet the live 2.0 dB and colour 5 go out with it, as the command is
  // filled from the strip on show. The groups stay those of the template.
  const auto live = sent_of<cmd::SetTemplateStrip>();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].fader_db, 2.0f);
  EXPECT_EQ(live[0].takes, proto::SendKind::Post);
  EXPECT_EQ(live[0].color, std::optional<std::uint8_t>(5));
  EXPECT_TRUE(live[0].groups.empty());
}

TEST_F(Editor, AutomixAndControlStripChoices) {
  namespace rt = proto::routing_testing;
  auto s = state;
  // Unnamed automix groups are labelled by position counted from one: indexes 0 and 2 become
  // "Automix 1" and "Automix 3".
  s.automix = {{"", true}, {"Band", true}, {"", true}};
  s.templates[0].file.strip.automix = proto::Automix{0, -4.5f};
  // Stored in reverse of the strip order on purpose: the field's text follows the template's
  // order, while the single choices follow the strips.
  s.templates[0].file.strip.groups = {StripId{11}, StripId{10}};
  s.strips.push_back(rt::control(10, proto::Group{}, "VCA A"));
  s.strips.push_back(rt::control(11, proto::Group{}, "VCA B"));
  now(s);
  EXPECT_EQ(options("Automix"),
            (std::vector<std::string>{"None", "Automix 1", "Band", "Automix 3"}));
  EXPECT_EQ(shown("Control Strip"), "VCA B, VCA A");
  // The joined entry stands for the present set of several groups and comes after the single ones.
  EXPECT_EQ(options("Control Strip"),
            (std::vector<std::string>{"None", "VCA A", "VCA B", "VCA B, VCA A"}));

  choose("Control Strip", "VCA B, VCA A");
  EXPECT_TRUE(sent().empty()) << "several sends nothing";
  choose("Automix", "Automix 3");
  choose("Control Strip", "VCA A");
  choose("Automix", "None");
  const auto c = sent_of<cmd::SetTemplateStrip>();
  ASSERT_EQ(c.size(), 3u);
  // "Automix 3" is sent as index 2, with the -4.5 already stored.
  EXPECT_EQ(c[0].automix, (std::optional<proto::Automix>{{2, -4.5f}})) << "the weight stays";
  EXPECT_EQ(c[1].groups, std::vector<StripId>{StripId{10}});
  EXPECT_EQ(c[2].automix, std::nullopt);
}

TEST_F(Editor, ATypedFaderIsSentWhileTypingAndEscapePutsItBack) {
  shell.click(".cv-typed-field");
  settle();
  // A lone minus is a normal step on the way to -6 and must not be sent as a level.
  shell.input(".cv-typed-field input", "-");
  shell.input(".cv-typed-field input", "-6");
  settle();
  const auto typed = sent_of<cmd::SetTemplateStrip>();
  ASSERT_EQ(typed.size(), 1u) << "\"-\" reads as no level";
  EXPECT_EQ(typed[0], stored(-6.0f));
  (void)echo();
  vdom::wire::EventData d;
  d.key = "Escape";
  shell.dispatch(shell.query(".cv-typed-field input").value(), "keydown", d);
  settle();
  // The -6 has already gone out while typing, so Escape needs a command of its own to bring back
  // -3.0.
  EXPECT_EQ(sent_of<cmd::SetTemplateStrip>(), std::vector<cmd::SetTemplateStrip>{stored(-3.0f)});
}

TEST_F(Editor, TheLookFieldsAndPopup) {
  const auto& icon = strip_icons::CATEGORIES[2].icons[0];
  // Looked up by id, as the popup's opening category is expected to match find. It must not be 0,
  // or a popup that simply opens on the first category would pass.
  const auto category = strip_icons::find(icon.id).value().first;
  ASSERT_NE(category, 0u) << "an icon whose category is not the first";
  auto s = state;
  // Zero is a set colour, distinct from an empty optional.
  s.templates[0].file.strip.color = 0;
  s.templates[0].file.strip.icon = icon.id;
  now(s);
  // The icon category is read when the look first renders: a fresh one for Drums.
  select(1);
  select(0);
  EXPECT_TRUE(shell.query(".cv-opens .cv-pick-swatch.group-color-0")) << "colour 0 is a colour";
  EXPECT_EQ(texts(".cv-opens .cv-pick-value"), std::vector<std::string>{icon.name});

  // The icon popup opens on the icon's category.
  shell.dispatch(shell.query_all(".cv-opens").at(1), "click");
  settle();
  const auto on = ui::shell::testing::texts(shell, ".cv-look-popup button.toggled");
  EXPECT_EQ(on, std::vector<std::string>{strip_icons::CATEGORIES[category].name});

  // A touch on the backdrop leaves it; a mouse click closes it, once the card has been up 300 ms.
  wait(std::chrono::milliseconds(300));
  // A press on the popup's own card must not count as one on the backdrop.
  press(".cv-look-popup", "mouse");
  EXPECT_TRUE(shell.query(".cv-look-popup"));
  vdom::wire::EventData touch;
  touch.pointer_type = "touch";
  // The last match is the modal drawn latest, here the look popup's.
  const auto scrim = shell.query_all(".cv-strip-modal").back();
  shell.dispatch(scrim, "pointerdown", touch);
  shell.dispatch(scrim, "click", touch);
  settle();
  EXPECT_TRUE(shell.query(".cv-look-popup"));
  vdom::wire::EventData mouse;
  // The same two events as before; only the pointer type differs, so that alone decides the
  // closing.
  mouse.pointer_type = "mouse";
  shell.dispatch(scrim, "pointerdown", mouse);
  shell.dispatch(scrim, "click", mouse);
  settle();
  EXPECT_FALSE(shell.query(".cv-look-popup"));

  // "None" in the colour popup sends no colour and closes it.
  shell.dispatch(shell.query_all(".cv-opens").at(0), "click");
  settle();
  shell.click(".cv-look-popup .cv-colour.none");
  settle();
  const auto c = sent_of<cmd::SetTemplateStrip>();
  // Commands were not read earlier in this test, so a count of one also shows that opening and
  // dismissing the icon popup sent nothing.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].color, std::nullopt);
  // Clearing the colour leaves the icon in place.
  EXPECT_EQ(c[0].icon, std::optional(icon.id));
  EXPECT_FALSE(values->look.open.peek());
}

}  // namespace
}  // namespace ui::templates
