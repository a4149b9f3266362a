// The Outputs page, its columns, settings and head through the whole root on the manual UI
// clock, the mirror fed the engine's own deltas.
#include <algorithm>

#include <gtest/gtest.h>

#include "src/ui/output_page/page/page_testing.hpp"

namespace ui::output_page {
namespace {

using proto::ConnId;
using proto::StripId;
namespace cmd = proto::cmd;
namespace sec = settings::section;

// Each test gets a fresh fixture whose mirror already holds desk_state(), but no page is on view
// until the test calls show(). The expected ids, levels and column order below all come from that
// state: outputs 10 and 11 of Kick, 14 behind the send strip, 12 into Snare and the group send 15.
struct Page : testing::OutputDesk {
  void SetUp() override {
    OutputDesk::SetUp();
    open(testing::desk_state());
  }
};

// Keeps the commands of one kind in the order they were sent and drops the rest without a word, so
// a test that must prove nothing else went out has to look at sent() itself.
template <class C>
std::vector<C> only(const std::vector<proto::Command>& all) {
  std::vector<C> out;
  for (const auto& c : all)
    if (const auto* x = std::get_if<C>(&c)) out.push_back(*x);
  return out;
}

// The reference points into the state passed in, so a caller that wants to edit the connection
// copies it first, as RenderCounts does. A missing id throws, since there is no connection to
// refer to.
const proto::Connection& conn(const proto::MixerState& s, std::uint32_t id) {
  for (const auto& c : s.connections)
    if (c.id.value == id) return c;
  throw std::runtime_error("no connection");
}

// Works for a Pre or Post send out of a strip. std::get throws for another source or for a Group
// send, which carries no level, so a wrong command ends the test there.
float level(const proto::Connection& c) {
  const auto& send = std::get<proto::source::Strip>(c.from).send;
  if (const auto* p = std::get_if<proto::send::Pre>(&send)) return p->level_db;
  return std::get<proto::send::Post>(send).level_db;
}

TEST(PanText, RoundingAndSliderSteps) {
  struct Case {
    float pan;
    const char* text;
  };
  // −0.004 is 0.4 of a step and rounds to the centre, while −0.005 is exactly half a step and goes
  // away from zero to L1.
  for (const auto& c : {Case{0.0f, "C"}, Case{-0.004f, "C"}, Case{-0.005f, "L1"},
                        Case{-0.25f, "L25"}, Case{1.0f, "R100"}, Case{0.51f, "R51"}})
    EXPECT_EQ(pan_text(c.pan, false), c.text) << c.pan;
  EXPECT_EQ(pan_text(0.3f, true), "\u2014");
  // The position maps to 2x − 1 before rounding: 0.755 gives 0.51, and 0.0025 gives −0.995, half a
  // step short of the end, which rounds away from zero to −1.
  for (const auto& [x, v] : std::vector<std::pair<double, float>>{{0.755, 0.51f},
                                                                  {0.0025, -1.0f},
                                                                  {0.7534, 0.51f},
                                                                  {0.25, -0.5f},
                                                                  {0.5, 0.0f},
                                                                  {1.0, 1.0f}})
    EXPECT_EQ(slider_value(x), v) << x;
}

TEST(Gesture, FollowersMoveByTheLeadersChange) {
  const std::vector<std::pair<ConnId, float>> followers{{ConnId{2}, -20.0f}, {ConnId{3}, -90.0f}};
  // The leader goes from −10 to −4, a change of +6, so −20 becomes −14; the follower at −90 is off
  // and keeps its value.
  EXPECT_EQ(gesture_levels(ConnId{1}, -4.0f, -10.0f, followers),
            (std::vector<std::pair<ConnId, float>>{
                {ConnId{1}, -4.0f}, {ConnId{2}, -14.0f}, {ConnId{3}, -90.0f}}));
  // From −∞ the change is measured from −60: −50 is +10.
  EXPECT_EQ(gesture_levels(ConnId{1}, -50.0f, -90.0f, followers),
            (std::vector<std::pair<ConnId, float>>{
                {ConnId{1}, -50.0f}, {ConnId{2}, -10.0f}, {ConnId{3}, -90.0f}}));
  // A follower is held inside −90 … +10.
  EXPECT_EQ(gesture_levels(ConnId{1}, 10.0f, -10.0f, {{ConnId{2}, 0.0f}}).back().second, 10.0f);
}

TEST_F(Page, ColumnsGroupRowsAndThePickedOutputsSettings) {
  show(1);
  const auto names = texts(".cv-flat-pane .cv-am-strip .cv-name-text");
  // An assertion that stops the test, because names[0] to names[2] are indexed right below.
  ASSERT_EQ(names.size(), 4u);
  // Ports by channel, the block where its first output sorts, then the strip; the group send
  // is a row.
  EXPECT_EQ(columns(), (std::vector<std::string>{names[0] + " POST *", names[1] + " PRE",
                                                 names[2] + " POST", "Snare POST"}));
  // Index 1 is output 11, the one Pre send among the four columns.
  EXPECT_EQ(attrs(".cv-flat-pane .cv-chip", "class")[1], "cv-chip send-pre");
  EXPECT_EQ(texts(".cv-group-row button"), (std::vector<std::string>{"Grp", "On"}));
  std::vector<shell::NodeId> edit_strip;
  for (auto b : shell.query_all(".cv-am-group button"))
    if (shell.text(b) == "Edit Strip") edit_strip.push_back(b);
  ASSERT_EQ(edit_strip.size(), 4u);
  // The attribute's presence is what counts, not its text. Column 0 goes straight to a port and
  // has no send strip to edit; column 2 runs through Bus.
  EXPECT_TRUE(shell.attribute(edit_strip[0], "disabled"));
  EXPECT_FALSE(shell.attribute(edit_strip[2], "disabled")) << "the send strip's";
  EXPECT_EQ(texts(".cv-pane-fixed .cv-input-slot .cv-tile-caption"),
            std::vector<std::string>{"Output"});
  EXPECT_EQ(texts(".cv-pane-fixed .cv-input-slot .cv-pick-value"),
            std::vector<std::string>{"Clock Out 1"});
  // Nothing has been clicked yet, so these settings belong to the first column, which the page
  // picks by itself.
  EXPECT_EQ(shown("Type"), "Post");

  // The send strip's output: its settings at the top, the feed's type.
  click_at(".cv-flat-pane .cv-am-strip .cv-name", 2);
  EXPECT_EQ(columns()[2], names[2] + " POST *");
  EXPECT_EQ(texts(".cv-pane-fixed .cv-input-slot .cv-pick-value"),
            std::vector<std::string>{"Clock Out 5"});
  // The type belongs to the feed into Bus (connection 13), not to output 14 itself, and a feed
  // into a send strip isn't offered Group.
  EXPECT_EQ(options("Type"), (std::vector<std::string>{"Pre", "Post"}));
  EXPECT_TRUE(sent().empty()) << "a pick sends nothing";

  // The pick is a destination: Snare sending to the same port picks it there.
  click_at(".cv-flat-pane .cv-am-strip .cv-name", 1);
  auto s = state;
  // Snare gets its own connections, 16 and 17, to the ports Kick reaches with 10 and 11. Column 1
  // being picked on Snare therefore can't come from a remembered connection id, as 17 differs from
  // 11.
  s.connections.push_back(proto::routing_testing::to_port(
      16, 3, proto::routing_testing::port("clock", 0), proto::send::Post{0.0f}));
  s.connections.push_back(proto::routing_testing::to_port(
      17, 3, proto::routing_testing::port("clock", 1), proto::send::Post{-3.0f}));
  now(s);
  show(3);
  EXPECT_EQ(columns(), (std::vector<std::string>{names[0] + " POST", names[1] + " POST *"}));
  // A strip without outputs.
  show(4);
  EXPECT_EQ(texts(".cv-strip-empty"), std::vector<std::string>{"No outputs yet"});
  EXPECT_TRUE(shell.query_all(".cv-pane-fixed .cv-device-grid").empty());
  EXPECT_TRUE(shell.query_all(".cv-pane-sec").empty());
}

// A group row whose output lies on a device that isn't open says so; one into a strip doesn't.
TEST_F(Page, AGroupRowOnAClosedDeviceIsDead) {
  namespace rt = proto::routing_testing;
  auto s = testing::desk_state();
  // The device "gone" isn't in the state, so this second group row has no open port behind it,
  // unlike the row into Grp.
  s.connections.push_back(rt::to_port(16, 1, rt::port("gone", 0), proto::send::Group{}));
  now(s);
  show(1);
  shell.set_rect("button", {0, 0, 10, 10});
  std::vector<std::pair<bool, std::string>> rows;
  for (auto row : shell.query_all(".cv-group-row")) {
    const auto main = shell.children(row).front();
    const std::string cls = shell.attribute(main, "class").value_or("");
    // A button with a hint shows it in the window's tooltip on hover; one without has none.
    std::string hint;
    if (cls.find("hint") != std::string::npos) {
      vdom::wire::EventData d;
      d.pointer_type = "mouse";
      shell.dispatch(main, "pointerenter", d);
      settle();
      const auto tip = texts(".tooltip");
      hint = tip.empty() ? "<no tooltip>" : tip.front();
    }
    rows.emplace_back(cls.find("dead") != std::string::npos, hint);
  }
  // Sorting takes the order of the rows out of the test: false sorts before true, so the live row
  // comes first.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::pair<bool, std::string>>{
                      {false, ""},
                      {true, "Its device isn't open (or hasn't this channel): it plays nowhere"}}));
}

TEST_F(Page, ColumnLevelsOnAndTheirClamps) {
  show(1);
  // Types a level as a user would: a right click on the readout opens the entry, and Enter commits
  // it. The settle() after each step matters, as the entry field has to be rendered before it can
  // be queried.
  const auto typed = [&](std::size_t column, const std::string& t) {
    shell.dispatch(shell.query_all(".cv-flat-pane .cv-fader-readout").at(column), "contextmenu");
    settle();
    shell.input(".cv-fader-entry input", t);
    settle();
    vdom::wire::EventData d;
    d.key = "Enter";
    shell.dispatch(shell.query(".cv-fader-entry input").value(), "keydown", d);
    settle();
  };
  // +14 lies above the top of the range and ends at +10; −120 lies below it and ends at −90, the
  // off level.
  typed(0, "+14");
  typed(1, "-120");
  const auto set = only<cmd::SetConnection>(sent());
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(level(set[0].connection), 10.0f);
  EXPECT_EQ(level(set[1].connection), -90.0f);
  // SetConnection carries the whole connection, so a level edit has to bring along the other
  // fields of output 11's Pre send unchanged.
  EXPECT_EQ(std::get<proto::send::Pre>(std::get<proto::source::Strip>(set[1].connection.from).send)
                .follows_mute,
            true)
      << "only the level changes";
  // On sends the opposite of what it showed, twice if clicked twice before the delta.
  const auto on = [&] {
    std::vector<shell::NodeId> ons;
    for (auto b : shell.query_all(".cv-flat-pane .cv-am-strip button"))
      if (shell.text(b) == "On") ons.push_back(b);
    // The fourth On button belongs to Snare's column, a route with no port of its own. The buttons
    // are queried anew at each call, so a render between clicks can't leave a stale node.
    shell.dispatch(ons.at(3), "click");
    settle();
  };
  on();
  on();
  const auto offs = only<cmd::SetConnection>(sent());
  ASSERT_EQ(offs.size(), 2u);
  EXPECT_FALSE(offs[0].connection.on);
  EXPECT_FALSE(offs[1].connection.on);
  EXPECT_EQ(columns()[3], "Snare POST *") << "On picks its column";
}

TEST_F(Page, AllFadersMoveEveryOutputInOneCommandPerMove) {
  show(1);
  values->modes.all_faders.set(true);
  settle();
  EXPECT_EQ(attrs(".cv-flat-pane .cv-fader-block", "class")[0], "cv-fader-block cv-follows");
  press_fader(0);  // A at 0 dB
  // Reset after the press, so that the count below covers the move alone and not the renders that
  // start the drag.
  root->reset_stats();
  mouse_to(75);  // +5 dB
  const auto first = root->stats().renders;
  mouse_to(50);  // +10 dB
  // One command per move lists the leader first, then the followers in column order. Output 11
  // starts at −10 and gets −5, then 0; connection 12 is off and stays at −90. The group send 15
  // and the feed 13 have no column fader and don't appear.
  EXPECT_EQ(
      only<cmd::SetSendLevels>(sent()),
      (std::vector<cmd::SetSendLevels>{
          {{{ConnId{10}, 5.0f}, {ConnId{11}, -5.0f}, {ConnId{14}, 5.0f}, {ConnId{12}, -90.0f}}},
          {{{ConnId{10}, 10.0f}, {ConnId{11}, 0.0f}, {ConnId{14}, 10.0f}, {ConnId{12}, -90.0f}}}}));
  EXPECT_LE(first, 3u) << "the leader's fader alone: no other column renders";
  // B touched meanwhile joins the late list and sends nothing.
  touch(1, 80, false);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(values->gestures.output.peek().held, std::vector<ConnId>{ConnId{11}});
  touch(1, 70, true);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(values->gestures.output.peek().held.empty()) << "let go";
  mouse_up();
  EXPECT_FALSE(values->gestures.output.peek().drag);
  // The next move of B leads a new gesture.
  (void)echo();
  // Column 1 is output 11, so it must now head the list where output 10 did before.
  touch(1, 80, true);
  const auto b = only<cmd::SetSendLevels>(sent());
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].levels.front().first, ConnId{11});
  // Unmounted mid-drag, the page ends its gesture.
  press_fader(0);
  // There is no mouse_up() after this move: the drag is still open when show() swaps the section,
  // so ending it is left to the unmount.
  mouse_to(90);
  EXPECT_TRUE(values->gestures.output.peek().drag);
  show(1, sec::Input{});
  EXPECT_FALSE(values->gestures.output.peek().drag);
}

TEST_F(Page, OffTheAllFadersModeAFaderMovesItsOwnOutput) {
  show(1);
  press_fader(0);
  mouse_to(75);
  mouse_up();
  // Taken once and filtered twice, because a sent() call yields what was sent since the one
  // before; a second call would find nothing to check.
  const auto all = sent();
  ASSERT_EQ(only<cmd::SetConnection>(all).size(), 1u);
  EXPECT_EQ(level(only<cmd::SetConnection>(all)[0].connection), 5.0f);
  EXPECT_TRUE(only<cmd::SetSendLevels>(all).empty());
}

TEST_F(Page, RenderCounts) {
  show(1);
  wait(std::chrono::milliseconds(400));
  // One output's level: its column, not the others (and not the page for another strip).
  const auto one_level = [&](std::uint32_t id, float db) {
    root->reset_stats();
    auto c = conn(state, id);
    std::get<proto::send::Post>(std::get<proto::source::Strip>(c.from).send).level_db = db;
    engine().send_with(cmd::SetConnection{c}, true);
    (void)echo();
    return root->stats().renders;
  };
  const auto picked = one_level(10, -1.0f);
  const auto other = one_level(12, -30.0f);
  auto s = state;
  // Six more outputs of Kick bring the page from four columns to ten, so a level change that
  // rendered its siblings would now cost more than before.
  for (std::uint32_t i = 0; i < 6; ++i)
    s.connections.push_back(proto::routing_testing::to_port(
        30 + i, 1, proto::routing_testing::port("clock", 5), proto::send::Post{-6.0f}));
  now(s);
  EXPECT_EQ(one_level(12, -20.0f), other) << "as many renders with ten columns as with four";
  EXPECT_GE(picked, other) << "the picked one renders its settings too";
  root->reset_stats();
  app::console::edit_strip(engine(), StripId{4}, [](proto::Strip& x) { x.pan = 0.5f; });
  (void)echo();
  // Read before show(1), whose own renders would otherwise be counted in.
  const auto elsewhere = root->stats().renders;
  root->reset_stats();
  show(1);
  EXPECT_EQ(elsewhere, 0u) << "a delta on another strip";
}

}  // namespace
}  // namespace ui::output_page
