// The fader block on the fake page against the mirror: its classes and hints, Solo and Mute,
// and what a fader move sends alone and in all-faders gestures.
#include "src/ui/console/fader_block.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/app/console/gestures.hpp"
#include "src/ui/console/testing/column_desk.hpp"

namespace ui::console {
namespace {

using namespace proto;
using proto::check_testing::strip;
using proto::routing_testing::control;
namespace cmd = proto::cmd;
using Levels = std::vector<std::pair<StripId, float>>;

// The same numbers as in desk_state, so A is the strip in col(1), B the one in col(2), and so on.
const StripId A{1}, B{2}, C{3}, D{4};

Strip at(std::uint32_t id, const char* name, float db) {
  auto s = strip(id, name);
  s.fader_db = db;
  return s;
}

// A 0, B −10, C −90, D +5 on layer 0's first four slots, a control strip and a bus.
MixerState desk_state() {
  auto m = check_testing::fresh();
  m.strips = {
      at(1, "A", 0),   at(2, "B", -10), at(3, "C", -90), at(4, "D", 5), control(9, Group{}, "VCA"),
      strip(20, "Bus")};
  // Only A is a member of control strip 9; the other three have no group.
  m.strips[0].groups = {StripId{9}};
  m.layers[0].slots = {A, B, C, D, StripId{9}};
  // One above the highest id in use, the bus at 20.
  m.next_id = 21;
  return m;
}

// Lets a test drive the faders in two ways: move() calls the gesture code directly, while the
// widget tests send pointer events to the rendered page. Both end up in values->gestures, so the
// same checks serve for either.
struct Faders : testing::ColumnDesk {
  void SetUp() override {
    ColumnDesk::SetUp();
    // Bus 20 is in the state but gets no column here.
    open_page(desk_state(), {1, 2, 3, 4, 9});
  }
  // Makes the call the fader's onchange makes, with layer 0. It does not end the gesture, so
  // successive moves belong to one drag until all_faders_end is called.
  void move(StripId s, float v, bool alone = false) {
    app::console::strip_fader_move(engine(), values->settings, values->modes, values->gestures, s,
                                   v, 0, alone);
  }
  // The one SetFaderLevels sent since the last look.
  Levels levels() {
    const auto c = echo();
    // EXPECT does not stop the test, so an empty result has to be handled below. No command, or
    // one of another type, returns an empty list, and the caller's comparison then fails too.
    EXPECT_EQ(c.size(), 1u);
    const auto* f = c.empty() ? nullptr : std::get_if<cmd::SetFaderLevels>(&c.front());
    if (!f) return {};
    return f->levels;
  }
  int writes = 0;
  rx::Scope watch;
  // The effect runs once when it is set up, and reading the signal there is what subscribes it.
  // Flushing and then zeroing the counter leaves only the writes made after this call.
  void count_writes() {
    rx::effect(watch, [this] {
      (void)values->gestures.fader.get();
      ++writes;
    });
    rx::flush_effects();
    writes = 0;
  }
  // The cap's inline style stands for its position, so two calls can be compared without knowing
  // how dB map to pixels.
  std::string cap(std::uint32_t id) {
    return side.attribute(at(col(id) + ".cv-fader-cap"), "style").value_or("");
  }
};

TEST_F(Faders, TheWorkedExampleMovesEveryFollowerFromItsStart) {
  values->modes.all_faders.set(true);
  count_writes();
  // A goes from 0 to 3, an offset of +3: B −10 becomes −7 and D 5 becomes 8. C is off and stays at
  // −90.
  move(A, 3);
  EXPECT_EQ(levels(), (Levels{{A, 3}, {B, -7}, {C, -90}, {D, 8}}));
  // The offset is taken from the start of the drag, not from the last move: +8 puts B at −2, and D
  // would reach 13 but stops at 10.
  move(A, 8);
  EXPECT_EQ(levels(), (Levels{{A, 8}, {B, -2}, {C, -90}, {D, 10}}));
  // Adding −8 to D's clipped 10 would give 2; the expected 5 proves that its start level was kept.
  move(A, 0);
  EXPECT_EQ(levels(), (Levels{{A, 0}, {B, -10}, {C, -90}, {D, 5}}))
      << "D clipped at +10 comes back";
  EXPECT_EQ(writes, 1) << "the gesture is written when it starts, not on every move";
  app::console::all_faders_end(values->gestures, A);
  EXPECT_TRUE(sent().empty()) << "the end sends nothing";
  EXPECT_EQ(values->gestures.fader.peek(), app::console::AllGesture<StripId>{});
  EXPECT_EQ(writes, 2);

  // From −70 the offset is measured from −60.
  auto m = desk_state();
  m.strips[0].fader_db = -70;
  state = m;
  push(m);
  // −50 measured from −60 is +10, so B reaches 0 and D is clipped at 10. At −80 the target counts
  // as −60 as well, which makes the offset 0 and leaves B and D at their starts.
  move(A, -50);
  EXPECT_EQ(levels(), (Levels{{A, -50}, {B, 0}, {C, -90}, {D, 10}}));
  move(A, -80);
  EXPECT_EQ(levels(), (Levels{{A, -80}, {B, -10}, {C, -90}, {D, 5}}));
}

TEST_F(Faders, AHeldFaderSendsNothingAndTheDragOutlivesTheMode) {
  values->modes.all_faders.set(true);
  move(A, 2);
  (void)levels();
  // A's gesture is still open, so a second fader cannot start one of its own; it is only noted in
  // held.
  move(B, -3);
  EXPECT_TRUE(sent().empty()) << "B is held while A leads";
  EXPECT_EQ(values->gestures.fader.peek().held, std::vector<StripId>{B});
  values->modes.all_faders.set(false);
  // The offset is +4 from A's start, giving B −6 and D 9. B's attempt at −3 has left no trace in
  // its start level.
  move(A, 4);
  EXPECT_EQ(levels(), (Levels{{A, 4}, {B, -6}, {C, -90}, {D, 9}}))
      << "switching the mode off keeps the drag";
  app::console::all_faders_end(values->gestures, B);
  EXPECT_TRUE(values->gestures.fader.peek().held.empty());
  EXPECT_TRUE(values->gestures.fader.peek().drag) << "B's end leaves A's drag";
  app::console::all_faders_end(values->gestures, A);
  move(B, -3);
  EXPECT_EQ(echo(), std::vector<Command>{(cmd::SetLevels{B, -3.0f, {}, {}})})
      << "the mode is off now";
}

// All-faders mode is on for the whole table, so a single SetLevels and an untouched gesture show
// that the case itself kept the move alone.
TEST_F(Faders, SomeFadersAlwaysMoveAlone) {
  values->modes.all_faders.set(true);
  struct Case {
    const char* name;
    std::function<void()> set;
    StripId strip;
    bool alone;
  };
  for (const auto& c : std::vector<Case>{
           {"sends on the faders", [this] { values->modes.strip_send.set(StripId{20}); }, A, false},
           {"a control strip", [] {}, StripId{9}, true},
           {"an edit page", [] {}, B, true},
       }) {
    SCOPED_TRACE(c.name);
    c.set();
    move(c.strip, -1, c.alone);
    EXPECT_EQ(echo(), std::vector<Command>{(cmd::SetLevels{c.strip, -1.0f, {}, {}})});
    EXPECT_EQ(values->gestures.fader.peek(), app::console::AllGesture<StripId>{});
    // Cleared after each case, or the bus from the first one would also explain the results of the
    // next two.
    values->modes.strip_send.set(std::nullopt);
  }
  values->modes.all_faders.set(false);
  // With the mode off, C leaves −90 like any other strip, and 12 is cut to the top of 10.
  move(C, 12);
  EXPECT_EQ(echo(), std::vector<Command>{(cmd::SetLevels{C, 10.0f, {}, {}})}) << "clamped";
}

TEST_F(Faders, ADragThroughTheWidgetsAndASecondFingerThatIsHeld) {
  values->modes.all_faders.set(true);
  settle();
  // A mouse drag of A: one SetFaderLevels for each move the fader reports.
  mouse_drag(col(1) + ".cv-fader", 100, {90, 80}, true);
  // The drag's last argument leaves the button down, so A's gesture stays open until mouse_up
  // below.
  const auto moves = echo();
  ASSERT_EQ(moves.size(), 2u);
  for (const auto& c : moves) {
    const auto& l = std::get<cmd::SetFaderLevels>(c).levels;
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0].first, A);
    // The dB value of a pixel step is not spelled out. A starts at 0, so its new level is also the
    // offset, and B must be −10 plus that.
    EXPECT_EQ(l[1], (std::pair{B, -10 + l[0].second}));
    EXPECT_EQ(l[2], (std::pair{C, -90.0f}));
  }
  // A touch on D meanwhile moves nothing and, let go, shows D's own level again.
  const auto before = cap(4);
  // Pointer 5 is a second pointer; the mouse still holds A.
  side.dispatch(at(col(4) + ".cv-fader"), "pointerdown", touch(5, 100));
  settle();
  side.dispatch(at(col(4) + ".cv-fader"), "pointermove", touch(5, 60));
  settle();
  EXPECT_NE(cap(4), before) << "the cap follows the finger while it moves";
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(values->gestures.fader.peek().held, std::vector<StripId>{D});
  side.dispatch(at(col(4) + ".cv-fader"), "pointerup", touch(5, 60));
  settle();
  EXPECT_EQ(cap(4), before) << "it snaps back";
  EXPECT_TRUE(values->gestures.fader.peek().held.empty());
  mouse_up(80);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(values->gestures.fader.peek(), app::console::AllGesture<StripId>{});

  // A's column going away mid-drag ends the drag.
  mouse_drag(col(1) + ".cv-fader", 100, {90}, true);
  (void)echo();
  // Asserted first, because the check after show() would pass without proof if no drag were
  // running.
  ASSERT_TRUE(values->gestures.fader.peek().drag);
  // No pointerup is sent: the drag has to end because A's column is gone from the page.
  show({2, 3, 4});
  EXPECT_FALSE(values->gestures.fader.peek().drag);
}

TEST_F(Faders, AnEditPageFaderAndATypedLevelMoveAlone) {
  values->modes.all_faders.set(true);
  // The last argument opens the column as an edit page, the case in which the block passes alone
  // as true.
  show({2}, HomeView::Standard, true);
  mouse_drag(col(2) + ".cv-fader", 100, {90});
  const auto c = echo();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<cmd::SetLevels>(c[0]));
  side.dispatch(at(col(2) + ".cv-fader-readout"), "contextmenu");
  settle();
  // The typed sign is U+2212, the typographic minus, not the ASCII hyphen; the entry must still
  // read it as −6.
  side.input(".cv-fader-entry input", "\u22126");
  vdom::wire::EventData enter;
  enter.key = "Enter";
  side.dispatch(at(".cv-fader-entry input"), "keydown", enter);
  settle();
  EXPECT_EQ(echo(), std::vector<Command>{(cmd::SetLevels{B, -6.0f, {}, {}})});
}

TEST_F(Faders, SoloAndMuteClassesHintsAndCommands) {
  auto m = state;
  Group mutes;
  // Mute stays on by default, so this control silences its members but has no fader of its own.
  mutes.fader = false;
  // The name is written as markup on purpose: the hint must show it letter for letter, and the
  // loop over img elements below checks that none was made from it.
  auto drums = control(11, mutes, "<img src=x onerror=alert(1)>");
  drums.mute = true;
  drums.color = 4;
  m.strips.push_back(drums);
  m.strips[1].groups = {StripId{11}};  // B: silenced by the group
  m.strips[2].mute = true;             // C: its own mute
  m.strips[3].solo_to = {};            // D: cannot solo
  // A starts soloed, so the first Solo click must turn it off, while the same click on B turns
  // solo on.
  m.solos = {A};
  state = m;
  push(m);
  show({1, 2, 3, 4, 9, 11});
  EXPECT_EQ(cls(col(1) + ".cv-solo"), "cv-solo");
  EXPECT_EQ(cls(col(4) + ".cv-solo"), "cv-solo refused");
  EXPECT_EQ(side.attribute(at(col(4) + ".cv-solo button"), "title"),
            std::optional<std::string>("sends to no solo bus: pick one in Edit \u203a Input"));
  EXPECT_EQ(cls(col(2) + ".cv-mute"), "cv-mute held group-color-4");
  EXPECT_EQ(side.attribute(at(col(2) + ".cv-mute button"), "title"),
            std::optional<std::string>("Muted by <img src=x onerror=alert(1)>"));
  EXPECT_EQ(cls(col(3) + ".cv-mute"), "cv-mute mode-off");
  EXPECT_EQ(cls(col(1) + ".cv-mute"), "cv-mute");
  // A control strip: no Solo; Mute only when it is a mute group; a fader only when it moves them.
  EXPECT_EQ(side.query_all(col(9) + ".cv-solo").size(), 0u);
  EXPECT_EQ(side.query_all(col(9) + ".cv-mute").size(), 1u);
  EXPECT_EQ(side.query_all(col(11) + ".cv-fader").size(), 0u);
  // The box is there but empty, with no fader inside.
  EXPECT_EQ(side.query_all(col(11) + ".cv-fader-meter").size(), 1u);
  for (auto n : side.query_all("img"))
    EXPECT_NE(side.attribute(n, "src"), std::optional<std::string>("x"));

  click(col(1) + ".cv-solo button");
  EXPECT_EQ(echo(), std::vector<Command>{(cmd::Solo{A, false})}) << "soloed: off";
  click(col(2) + ".cv-solo button");
  EXPECT_EQ(echo(), std::vector<Command>{(cmd::Solo{B, true})});
  // B is silent only through its group and its own mute is off, so the click sends true.
  // Afterwards the class changes from held to mode-off, as the strip's own mute takes precedence.
  click(col(2) + ".cv-mute button");
  EXPECT_EQ(echo(), std::vector<Command>{(cmd::SetLevels{B, {}, true, {}})});
  EXPECT_EQ(cls(col(2) + ".cv-mute"), "cv-mute mode-off");

  for (const auto view : {HomeView::Outputs, HomeView::Stock}) {
    show({1}, view);
    EXPECT_EQ(side.query_all(col(1) + ".cv-solo-mute").size(), 1u);
    EXPECT_EQ(side.query_all(col(1) + ".cv-strip-values").size(), 0u);
    EXPECT_EQ(side.query_all(col(1) + ".cv-fader-meter").size(), 0u);
    EXPECT_EQ(side.query_all(col(1) + ".cv-fader-readout").size(), 0u);
  }
}

TEST_F(Faders, ThePressSelectsAColumnThatIsNotLit) {
  // The event goes to the meter box itself, which carries the handler that selects.
  side.dispatch(at(col(2) + ".cv-fader-meter"), "pointerdown", mouse(10));
  settle();
  EXPECT_EQ(values->settings.field<&settings::Settings::selected_strip>().peek(), std::optional{B});
}

TEST(PlayedScale, TheMarkWhereControlStripsMoveTheMember) {
  struct Case {
    float own;
    std::vector<std::pair<float, bool>> controls;  // level, moves faders
    std::optional<float> plays;
  };
  // In order: −10 − 6 is −16; +4 and −4 cancel; 5 + 8 = 13 stops at 10; −60 − 40 = −100 stops at
  // −90; an off strip stays off; a control that moves no faders is ignored; 0.04 lies under the
  // 0.05 threshold; 0.1 lies over it.
  for (const auto& c : std::vector<Case>{
           {-10, {{-6, true}}, -16.0f},
           {-10, {{4, true}, {-4, true}}, std::nullopt},
           {5, {{8, true}}, 10.0f},
           {-60, {{-40, true}}, -90.0f},
           {-90, {{6, true}}, std::nullopt},
           {-10, {{-6, false}}, std::nullopt},
           {-10, {{0.04f, true}}, std::nullopt},
           {-10, {{0.1f, true}}, -9.9f},
       }) {
    auto m = check_testing::fresh();
    auto member = at(1, "M", c.own);
    for (std::size_t i = 0; i < c.controls.size(); ++i) {
      Group g;
      g.fader = c.controls[i].second;
      // Controls are numbered from 10 up, clear of the member's id 1.
      auto ctl = control(static_cast<std::uint32_t>(10 + i), g);
      ctl.fader_db = c.controls[i].first;
      m.strips.push_back(ctl);
      member.groups.push_back(ctl.id);
    }
    member.groups.push_back(StripId{77});  // names no strip
    m.strips.push_back(member);
    EXPECT_EQ(played_level(m, StripId{1}), c.plays) << c.own;
  }
}

}  // namespace
}  // namespace ui::console
