// The routes popup's every press, its group boxes and the set-all-inputs pick, through the
// whole root on the manual UI clock, the mirror fed the engine's own deltas.
#include "src/ui/patch/routes.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "src/ui/app/strip/channels.hpp"
#include "src/ui/output_page/page/page_testing.hpp"
#include "src/ui/patch/popup.hpp"
#include "src/ui/widgets/backdrop.hpp"

namespace ui::input_page {
namespace {

using proto::ConnId;
using proto::StripId;
namespace cmd = proto::cmd;
namespace rt = proto::routing_testing;

// Opens the popup on a given desk and reads its boxes and cells back as short strings, so a test
// can compare whole lists and see order, state and count at once.
struct Routes : output_page::testing::OutputDesk {
  // `filter`: the strip filter as another popup left it before this one opens.
  void start(proto::MixerState s, std::uint32_t strip, bool ins,
             std::optional<std::string> filter = std::nullopt) {
    // The state goes in first, then the filter, and the popup opens last, so that its first
    // drawing already meets the filter.
    open(std::move(s));
    if (filter) values->strip_filter.group.set(*filter);
    show(strip, ins ? settings::Section{settings::section::Input{}}
                    : settings::Section{settings::section::Output{}});
    // Raises the popup through its signal, without going through the button on the page.
    values->input_popups.routes.set(true);
    settle();
    // The popup takes presses only once it is armed, which it is after this wait.
    wait(std::chrono::milliseconds(300));
  }
  // Gives lines such as "Strips | 2 on", with " *" added for the selected box.
  std::vector<std::string> boxes() {
    std::vector<std::string> out;
    for (auto b : shell.query_all(".cv-strip-browser .cv-device-box")) {
      const auto kids = shell.children(b);
      std::string line = shell.text(kids.at(0)) + " | " + shell.text(kids.at(1));
      if (shell.attribute(b, "class").value_or("").ends_with(" selected")) line += " *";
      out.push_back(line);
    }
    return out;
  }
  // Gives each cell's name, followed by " lit" or " dim" where its class says so; lit is tested
  // first and wins. The name is the cell's second child.
  std::vector<std::string> cells() {
    std::vector<std::string> out;
    for (auto c : shell.query_all(".cv-strip-browser .cv-cell")) {
      const auto cls = shell.attribute(c, "class").value_or("");
      out.push_back(shell.text(shell.children(c).at(1)) +
                    (cls.find(" lit") != std::string::npos   ? " lit"
                     : cls.find(" dim") != std::string::npos ? " dim"
                                                             : ""));
    }
    return out;
  }
  void press(const std::string& name) { click_text(".cv-strip-browser .cv-cell .tag", name); }
  std::string notice() {
    const auto& l = engine().notices.list().peek();
    return l.empty() ? "<none>" : l.back().text;
  }
};

TEST_F(Routes, OutwardsEveryPress) {
  auto s = output_page::testing::desk_state();
  // The arguments are the id, the source strip, the destination strip and the send: 16 runs from
  // strip 5 to strip 1.
  s.connections.push_back(rt::route(16, 5, 1, proto::send::Group{}));  // Grp feeds Kick
  start(s, 1, false);
  EXPECT_EQ(texts(".cv-strip-browser .cv-strip-title"),
            std::vector<std::string>{"Kick \u00b7 Patch Strips Out"});
  // Snare and Grp are connected and Vox isn't, hence 2 on both boxes.
  EXPECT_EQ(boxes(), (std::vector<std::string>{"All | 2 on *", "Strips | 2 on"}))
      << "no templates: one group, its box named, its cells under no caption";
  EXPECT_TRUE(shell.query_all(".cv-strip-browser .cv-patch-caption").empty());
  EXPECT_EQ(cells(), (std::vector<std::string>{"Snare lit", "Vox", "Grp lit"}));
  // A plain route: Disconnect at once.
  press("Snare");
  // Route 12 is Kick to Snare, and its source isn't a send strip, so no question comes up.
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::Disconnect{ConnId{12}}}));
  // Not connected: the cell's Connect, a new route at −∞ (Vox takes Group sends).
  press("Vox");
  const auto c = sent();
  // Stops the test here if nothing was sent, since the next line reads the first command.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(std::get<cmd::Connect>(c[0]).to, (proto::Dest{proto::dest::Strip{StripId{4}}}));
  // Refused without a way out (Grp already feeds Kick: a loop) — after the route is gone.
  auto t = state;
  // Route 15 is Kick to Grp. With it gone the cell has no connection to remove, and 16 running the
  // other way makes a new one a loop.
  std::erase_if(t.connections, [](const proto::Connection& x) { return x.id == ConnId{15}; });
  now(t);
  EXPECT_EQ(cells().back(), "Grp dim");
  press("Grp");
  EXPECT_TRUE(sent().empty());
  // The wording comes from the cell's refusal, so the test asks only that some notice appeared.
  EXPECT_NE(notice(), "<none>");
  // The close button.
  shell.dispatch(shell.query_all(".cv-strip-browser .cv-strip-path button").at(0), "click");
  settle();
  EXPECT_FALSE(values->input_popups.routes.peek());
}

TEST_F(Routes, InwardsSlotsSendStripsAndGoneRoutes) {
  auto s = output_page::testing::desk_state();
  // Route 12 is Kick's direct one to Snare; without it the Kick cell can only be lit through Bus.
  std::erase_if(s.connections, [](const proto::Connection& x) { return x.id == ConnId{12}; });
  s.connections.push_back(rt::route(16, 2, 3, proto::send::Post{0.0f}));  // Bus feeds Snare
  s.connections.push_back(rt::route(17, 4, 3, proto::send::Group{}));
  // The last connection added is 17, Vox to Snare, so that is the one put in the Primary slot.
  s.connections.back().slot = proto::InputSlot::Primary;
  start(s, 3, true);
  EXPECT_EQ(texts(".cv-strip-browser .cv-strip-title"),
            std::vector<std::string>{"Snare \u00b7 Patch Strips In"});
  // Inwards adds the Solo and Oscillators groups, which stand at 0 because nothing from them is
  // connected.
  EXPECT_EQ(boxes(), (std::vector<std::string>{"All | 2 on *", "Strips | 2 on", "Solo | 0 on",
                                               "Oscillators | 0 on"}));
  const auto shown = cells();
  // The fourth cell is counted here but left out of the comparison below.
  ASSERT_EQ(shown.size(), 4u) << "and one solo bus cell";
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 3),
            (std::vector<std::string>{"Kick lit", "Vox lit", "Grp"}));
  // Vox is Snare's Primary patch: not removed here.
  press("Vox");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(notice(), "That's the channel's Primary: change it on its Edit \u203a Input");
  // Kick reaches Snare through Bus, which has another output: Disconnect.
  press("Kick");
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::Disconnect{ConnId{16}}}));
  // Bus's last output: asked first; Remove takes the send strip.
  auto t = state;
  // Route 14 is Bus to Kick. Once it is gone, 16 is the only output Bus has left, which is below
  // the two that allow a plain Disconnect.
  std::erase_if(t.connections, [](const proto::Connection& x) { return x.id == ConnId{14}; });
  now(t);
  press("Kick");
  ASSERT_TRUE(engine().alerts.visible().peek());
  EXPECT_EQ(engine().alerts.current().peek().title, "Remove the output to Kick?");
  // Cancel must leave both the route and the strip alone, so no command may follow.
  engine().alerts.answer(alert::AlertResult::Cancel);
  settle();
  EXPECT_TRUE(sent().empty());
  press("Kick");
  engine().alerts.answer(alert::AlertResult::Yes);
  settle();
  // Only RemoveStrip is expected: the route goes along with the strip and needs no Disconnect of
  // its own.
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::RemoveStrip{StripId{2}}}));
  // A cell whose route went before the press.
  const auto stale = metered_cells(state, StripId{3}, false)[0].second[0].first;
  std::erase_if(t.connections, [](const proto::Connection& x) { return x.id == ConnId{16}; });
  now(t);
  press_route(engine(), stale);
  EXPECT_EQ(notice(), "That connection is gone");
  EXPECT_TRUE(sent().empty());
}

TEST_F(Routes, GroupBoxesAndTheSharedFilter) {
  auto s = output_page::testing::desk_state();
  s.templates = {proto::Template{.id = 1, .name = "Drums"}};
  // Puts Snare alone in the template, so that the cells split into two groups.
  s.strips[2].template_ = 1;
  start(s, 1, false, "Keys");  // set elsewhere, no such group here
  // All is marked although a filter is set, because "Keys" matches neither group; its 2 is the sum
  // of the two 1s.
  EXPECT_EQ(boxes(), (std::vector<std::string>{"All | 2 on *", "Drums \u00b7 1 | 1 on",
                                               "No template \u00b7 3 | 1 on"}));
  // Opening the popup doesn't clear a filter it can't use.
  EXPECT_EQ(values->strip_filter.group.peek(), std::optional<std::string>("Keys"));
  click_at(".cv-strip-browser .cv-device-box", 1);
  // The bare name is stored, without the count shown in the caption, so that it still matches when
  // the count changes.
  EXPECT_EQ(values->strip_filter.group.peek(), std::optional<std::string>("Drums"));
  EXPECT_EQ(cells(), std::vector<std::string>{"Snare lit"});
  EXPECT_EQ(texts(".cv-strip-browser .cv-patch-caption"),
            std::vector<std::string>{"Drums \u00b7 1"});
  click_at(".cv-strip-browser .cv-device-box", 0);
  // The All box empties the filter instead of storing a name.
  EXPECT_EQ(values->strip_filter.group.peek(), std::nullopt);
}

// Checks the arming mark on the popup: absent right after opening, present 300 ms later.
TEST_F(Routes, APressWhileUnarmedDoesNothing) {
  open(output_page::testing::desk_state());
  show(1);
  values->input_popups.routes.set(true);
  settle();
  EXPECT_FALSE(shell.query(".cv-strip-modal[data-cv-armed]"));
  wait(std::chrono::milliseconds(300));
  EXPECT_TRUE(shell.query(".cv-strip-modal[data-cv-armed] .cv-strip-browser"));
}

// The Input page's popups close on a mouse click on the dimmed page beside their card, and only
// on that: a touch tap there, a click in the card and a press on the card while the page still
// shows it unarmed (the program armed, its patch not yet applied) leave each open.
TEST_F(Routes, EveryPopupOfTheInputPageClosesOnAMouseClickBesideIt) {
  open(output_page::testing::desk_state());
  show(1, settings::section::Input{});
  wait(std::chrono::milliseconds(300));  // the Edit view itself takes presses
  shell.hit_testing(true);
  shell.no_pointer_inside(widgets::kCard, widgets::kArmed);
  const auto& popups = values->input_popups;
  // The popups hang on different signals, two flags and an optional target, so each case brings
  // its own way to open and to tell whether it is still up.
  struct Case {
    const char* popup;
    std::function<void()> open;
    std::function<bool()> up;
  };
  const Case cases[] = {
      {"routes", [&] { popups.routes.set(true); }, [&] { return popups.routes.peek(); }},
      {"other inputs", [&] { popups.other_inputs.set(true); },
       [&] { return popups.other_inputs.peek(); }},
      {"patch",
       [&] { popups.target.set(app::strip::Target{app::strip::target::Input{std::nullopt}}); },
       [&] { return popups.target.peek().has_value(); }},
  };
  // The order of the presses matters: the four that must leave the popup open come first, and the
  // one that closes it comes last.
  for (const auto& c : cases) {
    c.open();
    settle();
    const auto scrim = shell.query(".cv-strip-modal");
    const auto title = shell.query(".cv-strip-modal .cv-strip-title");
    ASSERT_TRUE(scrim && title) << c.popup;
    // Takes separate nodes for button down and button up, so a press can start in the card and end
    // beside it. Returns whether the popup is still open.
    const auto press = [&](vdom::wire::NodeId down, vdom::wire::NodeId up, std::string pointer) {
      shell.press(down, up, std::move(pointer));
      settle();
      return c.up();
    };
    // Holding the patches lets the 300 ms pass for the program while the page keeps its unarmed
    // look.
    shell.hold_patches();
    wait(std::chrono::milliseconds(300));
    EXPECT_TRUE(press(*title, *title, "mouse")) << c.popup << ": a click on the card not yet armed";
    shell.release_patches();
    settle();
    EXPECT_TRUE(press(*scrim, *scrim, "touch")) << c.popup << ": a touch beside it";
    EXPECT_TRUE(press(*title, *title, "mouse")) << c.popup << ": a click in the card";
    // Where the press began counts as well: one that started in the card doesn't close the popup
    // when released outside it.
    EXPECT_TRUE(press(*title, *scrim, "mouse")) << c.popup << ": a press from the card out";
    EXPECT_FALSE(press(*scrim, *scrim, "mouse")) << c.popup << ": a click beside it";
    // The popup has to be gone from the page too, or the next case would find this one's elements.
    EXPECT_FALSE(shell.query(".cv-strip-modal")) << c.popup;
  }
}

// ---- set all inputs

proto::MixerState fed() {
  auto s = output_page::testing::desk_state();
  // Strip 3, the source of Group input 41, gets a tap and a pan of its own, so that a conversion
  // that fails to copy them shows.
  s.strips[2].send_tap = proto::tap::AfterAutomix{};
  s.strips[2].pan = 0.5f;
  s.connections.push_back(
      rt::route(40, 1, 4, proto::send::Pre{proto::tap::PreFader{}, -3.0f, false, false}));
  s.connections.push_back(rt::route(41, 3, 4, proto::send::Group{}));
  s.connections.push_back(rt::route(42, 5, 4, proto::send::Post{-6.0f}));
  s.connections.push_back(
      rt::route(43, 2, 4, proto::send::Post{-6.0f}));  // from a send strip: not settable
  return s;
}

TEST(AllInputsAs, ConversionTable) {
  const auto s = fed();
  const auto inputs = app::strip::settable_inputs(s, StripId{4});
  // Inputs 40, 41 and 42 count; 43 is left out because it comes from a send strip.
  ASSERT_EQ(inputs.size(), 3u);
  // Writes each changed input as its id, its send as JSON and its pan, so kind, level and pan are
  // checked together.
  const auto sends = [&](proto::SendKind k) {
    std::vector<std::string> out;
    for (const auto& c : all_inputs_as(inputs, s, k))
      out.push_back(std::to_string(c.id.value) + " " +
                    serde::to_json(std::get<proto::source::Strip>(c.from).send) + " " +
                    std::to_string(c.pan));
    return out;
  };
  // Input 41 is already a Group and so is missing; the other two lose their levels and keep their
  // pan of 0.
  EXPECT_EQ(sends(proto::SendKind::Group),
            (std::vector<std::string>{"40 \"Group\" 0.000000", "42 \"Group\" 0.000000"}));
  // All three change and keep the input order, so pre[0] is 40 and pre[1] is the former Group, 41.
  const auto pre = sends(proto::SendKind::Pre);
  ASSERT_EQ(pre.size(), 3u) << "a Pre not following its strip's tap changes too";
  EXPECT_NE(pre[0].find("\"tap_follows\":true"), std::string::npos);
  EXPECT_NE(pre[1].find("\"level_db\":0.0"), std::string::npos) << "a Group starts at 0 dB";
  EXPECT_NE(pre[1].find("AfterAutomix"), std::string::npos) << "its strip's own tap";
  EXPECT_TRUE(pre[1].ends_with(" 0.500000")) << "a Group takes its strip's pan";
  // Input 42 is already Post and is left out. Input 40 carries its -3 dB over, and 41 starts at 0
  // dB with its strip's pan.
  EXPECT_EQ(sends(proto::SendKind::Post),
            (std::vector<std::string>{"40 {\"Post\":{\"level_db\":-3.0}} 0.000000",
                                      "41 {\"Post\":{\"level_db\":0.0}} 0.500000"}));
  // Strip 4 has a Pre, a Group and a Post coming in; strip 1 has no settable input at all.
  EXPECT_EQ(all_inputs_summary(s, StripId{4}), "Mixed");
  EXPECT_EQ(all_inputs_summary(s, StripId{1}), "\u2014");
}

TEST_F(Routes, SetAllInputsAsksThenSendsWhatIsLeftToChange) {
  open(fed());
  show(4, settings::section::Input{});
  click_text(".cv-pick-field .cv-tile-caption", "Inputs");
  wait(std::chrono::milliseconds(300));
  EXPECT_EQ(this->shown("Set All Inputs Type"), "Mixed");
  choose("Set All Inputs Type", "Post");
  ASSERT_TRUE(engine().alerts.visible().peek());
  EXPECT_EQ(engine().alerts.current().peek().title, "Set all inputs to Post?");
  // The two are 40, a Pre, and 41, a Group; 42 is Post already and isn't counted.
  EXPECT_EQ(engine().alerts.current().peek().content,
            std::optional<std::string>(
                "2 inputs become Post. Levels stay as they are; a Group starts at 0 dB."));
  // Meanwhile another client makes Kick's input Post at −12: it stays as it is.
  auto s = state;
  // Changes input 40 after the question was worded for two inputs but before it is answered.
  for (auto& c : s.connections)
    if (c.id == ConnId{40}) std::get<proto::source::Strip>(c.from).send = proto::send::Post{-12.0f};
  now(s);
  engine().alerts.answer(alert::AlertResult::Yes);
  settle();
  // The mirror has to take in the change to 41 here, or the next pick would still find it waiting
  // and ask again.
  const auto all = echo();
  ASSERT_EQ(all.size(), 1u);
  // Only 41 is sent: sending the copy of 40 made for the question would have put its level back to
  // -3 dB.
  EXPECT_EQ(std::get<cmd::SetConnection>(all[0]).connection.id, ConnId{41});
  // Nothing left to change: the information notice, no question.
  choose("Set All Inputs Type", "Post");
  EXPECT_FALSE(engine().alerts.visible().peek());
  EXPECT_EQ(engine().notices.list().peek().back().text,
            "No strip sent into this one needs changing to Post.");
}

}  // namespace
}  // namespace ui::input_page
