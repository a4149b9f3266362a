// Sends on the faders on the fake page against the mirror: the cell's cases, a send's moves
// alone and in all-faders gestures, a control strip's relative fader and the add question.
#include "src/ui/console/send_fader.hpp"

#include <gtest/gtest.h>

#include "src/proto/rules/gang.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/app/console/gestures.hpp"
#include "src/ui/console/testing/column_desk.hpp"

namespace ui::console {
namespace {

using namespace proto;
using proto::check_testing::route;
using proto::check_testing::strip;
using proto::routing_testing::control;
namespace cmd = proto::cmd;
using Sends = std::vector<std::pair<ConnId, float>>;

// BUS and SA, SB, SC must match the ids in sends_state: strip 20, and the sends 101, 102 and 103
// that strips 1, 2 and 3 make into it.
const StripId BUS{20};
const ConnId SA{101}, SB{102}, SC{103};

Connection post(std::uint32_t id, std::uint32_t from, std::uint32_t to, float db) {
  return route(id, from, to, send::Post{db});
}

// A, B, C send into the bus at −10, −20, −90; D's first route there is a group route; the bus
// feeds E; F has no route; the control strip 9 has five members, three with sends.
MixerState sends_state() {
  auto m = check_testing::fresh();
  m.strips = {strip(1, "A"),
              strip(2, "B"),
              strip(3, "C"),
              strip(4, "D"),
              strip(5, "E"),
              strip(6, "<img src=x onerror=alert(1)>"),
              control(9, Group{}, "VCA"),
              strip(20, "Bus")};
  // Index 7 is the bus. The members are pushed after it, so the tests can go on reaching the bus
  // as strips[7] and strip 6 as strips[5].
  m.strips[7].takes = SendKind::Post;
  for (std::uint32_t id = 10; id < 15; ++id) {
    auto s = strip(id, "M" + std::to_string(id));
    s.groups = {StripId{9}};
    m.strips.push_back(s);
  }
  // Order matters here: D's group route 104 stands before its post 105, and the cell shows the
  // first one. Members 12 and 14 get no send, which is what makes control strip 9 read "3 of 5".
  m.connections = {post(101, 1, 20, -10),  post(102, 2, 20, -20),
                   post(103, 3, 20, -90),  route(104, 4, 20, send::Group{}),
                   post(105, 4, 20, -3),   post(106, 20, 5, 0),
                   post(110, 10, 20, -12), post(111, 11, 20, -90),
                   post(113, 13, 20, 0)};
  m.layers[0].slots = {StripId{1}, StripId{2}, StripId{3}, StripId{4},
                       StripId{5}, StripId{6}, StripId{9}};
  // Both counters start above the highest ids in use, strip 20 and connection 113, so what a test
  // adds can't collide.
  m.next_id = 30;
  m.next_conn = 200;
  return m;
}

struct SendFaders : testing::ColumnDesk {
  void SetUp() override {
    ColumnDesk::SetUp();
    open_page(sends_state(), {1, 2, 3, 4, 5, 6, 9});
    // Choosing the bus here turns the columns' faders into sends. It has to come after open_page,
    // and settle lets the page draw the change before a test queries it.
    values->modes.strip_send.set(BUS);
    settle();
  }
  // Calls the gesture directly, without a pointer drag, so a test can give exact levels. The
  // gesture stays open until all_outputs_end is called or the column goes away.
  void move(ConnId c, float v) {
    app::console::send_fader_move(engine(), values->settings, values->modes, values->gestures, BUS,
                                  c, v, 0);
  }
  // The levels of the one SetSendLevels command just sent. Anything else gives an empty list, so
  // the caller's comparison fails instead of std::get throwing.
  Sends levels() {
    const auto c = echo();
    EXPECT_EQ(c.size(), 1u);
    const auto* s = c.empty() ? nullptr : std::get_if<cmd::SetSendLevels>(&c.front());
    return s ? s->levels : Sends{};
  }
  // Types a level as a user would: the context menu opens the entry field, and Enter commits the
  // text.
  void type(const std::string& selector, const std::string& typed) {
    side.dispatch(at(selector), "contextmenu");
    settle();
    side.input(".cv-fader-entry input", typed);
    vdom::wire::EventData enter;
    enter.key = "Enter";
    side.dispatch(at(".cv-fader-entry input"), "keydown", enter);
    settle();
  }
};

TEST_F(SendFaders, TheCellShowsTheSendOrWhyThereIsNone) {
  EXPECT_EQ(txt(col(1) + ".cv-fader-readout"), "\u221210.0");
  EXPECT_EQ(side.query_all(col(1) + ".cv-fader").size(), 1u);
  EXPECT_EQ(txt(col(4) + ".cv-tile-caption"), "Group") << "its first route is a group route";
  EXPECT_EQ(txt(col(5) + ".cv-tile-caption"), "No output");
  EXPECT_EQ(side.query_all(col(4) + ".cv-add-send").size(), 0u);
  EXPECT_EQ(side.query_all(col(5) + ".cv-add-send").size(), 0u) << "the bus feeds E";
  EXPECT_EQ(txt(col(6) + ".cv-tile-caption"), "No output");
  EXPECT_EQ(txt(col(6) + ".cv-add-send button"), "+ Post");
  EXPECT_EQ(cls(col(6) + ".cv-fader-meter"), "cv-fader-meter cv-no-send");
  EXPECT_EQ(txt(col(9) + ".cv-tile-caption"), "3 of 5");
  // The bus's own column shows its own fader.
  show({20});
  EXPECT_EQ(txt(col(20) + ".cv-fader-readout"), "0.0");
  EXPECT_EQ(side.query_all(col(20) + ".cv-tile-caption").size(), 0u);
}

// The levels follow from each other, since each echo goes back into the mirror: A first goes to
// 10, then all-faders mode moves the whole row from there.
TEST_F(SendFaders, MovesAloneAndInAllFadersMode) {
  move(SA, 12);
  EXPECT_EQ(echo(), std::vector<Command>{(cmd::SetSendLevel{SA, 10})}) << "clamped, alone";
  values->modes.all_faders.set(true);
  move(SA, -100);
  EXPECT_EQ(levels(), (Sends{{SA, -90}, {SB, -90}, {SC, -90}}));
  // Ending the gesture drops its snapshot. Without this the next move would still count from the
  // levels the first one began with.
  app::console::all_outputs_end(values->gestures, SA);
  auto m = sends_state();
  state = m;
  push(m);
  move(SA, -4);
  // A rises 6, from −10 to −4, so B goes from −20 to −14. C sits at −90 but counts as −60, so it
  // lands on −54.
  EXPECT_EQ(levels(), (Sends{{SA, -4}, {SB, -14}, {SC, -54}})) << "C comes up from −60";
  move(SB, 0);
  EXPECT_TRUE(sent().empty()) << "B is held while A leads";
  EXPECT_EQ(values->gestures.output.peek().held, std::vector<ConnId>{SB});
  app::console::all_outputs_end(values->gestures, SA);
  app::console::all_outputs_end(values->gestures, SB);
  // Ending the leader and the held follower must leave nothing behind, or the next gesture would
  // start with a stale hold.
  EXPECT_EQ(values->gestures.output.peek(), app::console::AllGesture<ConnId>{});

  // From −70 the followers move by the offset from −60.
  m = sends_state();
  // A's start also counts as −60, so going to −50 is an offset of 10, not 20: B goes from −20 to
  // −10 and C from −60 to −50.
  m.connections[0] = post(101, 1, 20, -70);
  state = m;
  push(m);
  move(SA, -50);
  EXPECT_EQ(levels(), (Sends{{SA, -50}, {SB, -10}, {SC, -50}}));
  // A column going away mid-gesture ends it.
  show({2, 3});
  EXPECT_EQ(values->gestures.output.peek(), app::console::AllGesture<ConnId>{});
}

// All-faders mode is on, yet the typed value must go out as a single SetSendLevel for A, with +12
// cut to 10.
TEST_F(SendFaders, ATypedLevelIsClampedAndSentAlone) {
  values->modes.all_faders.set(true);
  type(col(1) + ".cv-fader-readout", "+12");
  EXPECT_EQ(echo(), std::vector<Command>{(cmd::SetSendLevel{SA, 10})});
}

TEST_F(SendFaders, AControlStripMovesItsMembersSendsFromWhereTheDragBegan) {
  // The levels of the members' sends when the drag starts, in the order of the connections, which
  // is the order the command lists them in.
  const Sends base{{ConnId{110}, -12}, {ConnId{111}, -90}, {ConnId{113}, 0}};
  side.dispatch(at(col(9) + ".cv-fader"), "mousedown", mouse(100));
  settle();
  // A smaller y is higher on the page, so both steps raise the fader. The echo changes the mirror
  // between them, and the second step would drift if it counted from there.
  for (double y : {70.0, 60.0}) {
    side.dispatch(at(".cv-drag-overlay"), "mousemove", mouse(y));
    settle();
    const auto c = echo();
    ASSERT_EQ(c.size(), 1u);
    const auto& l = std::get<cmd::SetSendLevels>(c[0]).levels;
    // The offset is read back from the first member, so the check doesn't depend on how many
    // pixels make a decibel, only on the other members following by the same offset.
    const float d = l[0].second - base[0].second;
    EXPECT_GT(d, 0.0f);
    EXPECT_EQ(l, proto::relative_targets<ConnId>(base, true, d))
        << "from the snapshot, not the echo";
  }
  mouse_up(60);
  EXPECT_TRUE(sent().empty());
  // The next drag takes a fresh snapshot.
  side.dispatch(at(col(9) + ".cv-fader"), "mousedown", mouse(100));
  settle();
  side.dispatch(at(".cv-drag-overlay"), "mousemove", mouse(130));
  settle();
  const auto c = echo();
  ASSERT_EQ(c.size(), 1u);
  const auto& l = std::get<cmd::SetSendLevels>(c[0]).levels;
  // The first drag rose 40 pixels and this one falls 30, so the level is still above −12. Counted
  // from the old snapshot it would have ended below.
  EXPECT_GT(l[0].second, -12.0f) << "from the levels the first drag left";
  mouse_up(130);
}

TEST_F(SendFaders, TheAddQuestionAsksThenConnects) {
  struct Case {
    SendKind takes;
    const char* title;
    std::optional<std::string> content;
    const char* yes;
    Send send;
  };
  // Only the Pre case expects this tap in its Connect; the Post and Group sends carry none.
  Tap tap = tap::AfterInsert{2};
  for (const auto& c : std::vector<Case>{
           {SendKind::Post, "Add a Post output from <img src=x onerror=alert(1)> into Bus?",
            "It starts at \u2212\u221e.", "Add Post", send::Post{-90}},
           {SendKind::Pre, "Add a Pre output from <img src=x onerror=alert(1)> into Bus?",
            "It starts at \u2212\u221e.", "Add Pre", send::Pre{tap, -90, true, true}},
           {SendKind::Group, "Add a Group output from <img src=x onerror=alert(1)> into Bus?",
            std::nullopt, "Add Group", send::Group{}},
       }) {
    SCOPED_TRACE(c.yes);
    // Each case starts from a new state, because the case before it connected strip 6 and its add
    // button is gone.
    auto m = sends_state();
    m.strips[7].takes = c.takes;
    m.strips[5].send_tap = tap;
    state = m;
    push(m);
    click(col(6) + ".cv-add-send button");
    const auto a = shown_alert();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->title, c.title);
    EXPECT_EQ(a->content, c.content);
    EXPECT_EQ(a->yes, c.yes);
    EXPECT_FALSE(a->no);
    EXPECT_TRUE(a->cancel);
    // Strip 6's name is markup, and the question must show it as text and not create the image.
    expect_no_injected_image();
    answer(alert::AlertResult::Cancel);
    EXPECT_TRUE(sent().empty()) << "cancel connects nothing";
    click(col(6) + ".cv-add-send button");
    answer(alert::AlertResult::Yes);
    EXPECT_EQ(echo(), std::vector<Command>{
                          (cmd::Connect{source::Strip{StripId{6}, c.send}, dest::Strip{BUS}})});
    EXPECT_EQ(side.query_all(col(6) + ".cv-add-send").size(), 0u) << "the send shows at once";
  }
  // Several strips; one of them routed in meanwhile is left alone.
  ask_add_send(engine(), BUS, {StripId{12}, StripId{1}});
  ASSERT_TRUE(shown_alert());
  // The bus still takes Group from the last case. The question counts and names both strips, but A
  // already has send 101, so only M12 is connected.
  EXPECT_EQ(shown_alert()->title, "Add Group outputs from 2 strips into Bus?");
  EXPECT_EQ(shown_alert()->content, std::optional<std::string>("M12, A"));
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), std::vector<Command>{(cmd::Connect{source::Strip{StripId{12}, send::Group{}},
                                                       dest::Strip{BUS}})});
}

}  // namespace
}  // namespace ui::console
