/*
 * Checks which deltas count as moving latency, whether fixes make a refused command pass, and how
 * an edit of one ganged strip reaches the others. The latency test builds one state with a
 * connection, a delay group and a link, and asks moves_latency about many small changes to it. The
 * fan-out tests compare a strip in the state with an edited copy, and the state itself is not
 * written to.
 */
#include "src/proto/check/state_ops.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// The insert lands at index 0, as a strip from the helper is taken to start with no inserts.
Strip with_insert(std::uint32_t id, InsertKind kind) {
  Strip s = strip(id);
  s.inserts.push_back(std::move(kind));
  return s;
}

TEST(StateOpsTest, WhatMovesLatency) {
  MixerState s = fresh();
  s.strips = {with_insert(1, insert::Vst3{"/a.vst3"}), strip(2)};
  // The `true` makes this send follow the send tap of strip 1. A new send tap on strip 1 therefore
  // moves latency, while one on strip 2, which has no such send, does not.
  s.connections = {route(1, 1, 2, pre(tap::PreFader{}, true)),
                   port_to_port(2, port("in", 0), port("out", 0))};
  s.groups = {DelayGroup{"G", BudgetMs{5.0f}, {{"out", 0}}, {}}};
  s.links = {LinkConfig{1, "", 2, 2, 480}};

  // Takes an index into the strips, not an id, and changes a copy, so each case differs from the
  // state in one respect only.
  const auto edit = [&](std::size_t i, auto change) {
    Strip x = s.strips[i];
    change(x);
    return Delta{delta::Strip{x}};
  };
  const auto conn = [&](std::size_t i, auto change) {
    Connection c = s.connections[i];
    change(c);
    return Delta{delta::Connected{c}};
  };
  // Two versions of the same limiter: a new ceiling changes level only, a new look-ahead changes
  // delay.
  Limiter ceiling = s.limiter;
  ceiling.ceiling_db = -3.0f;
  Limiter look = s.limiter;
  look.look_ms = 1.0f;
  std::vector<DelayGroup> limited = s.groups;
  limited[0].limiter = look;
  std::vector<DelayGroup> tighter = s.groups;
  tighter[0].budget = BudgetMs{4.0f};
  std::vector<LinkConfig> leeway = s.links;
  leeway[0].leeway = 960;

  struct Case {
    std::string what;
    Delta delta;
    bool moves;
  };
  // A delta may count as moving latency even when the value stays equal, as the budget row shows.
  // Limiter index 1 is the first delay group, and with one group index 2 names nothing, so its
  // look-ahead moves nothing. A new strip has no connections yet and moves nothing, while a new
  // route does. A batch moves latency as soon as one of its deltas does: here the budget, not the
  // tempo.
  const std::vector<Case> cases = {
      {"rename", edit(0, [](Strip& x) { x.name = "Kick"; }), false},
      {"recolour", edit(0, [](Strip& x) { x.color = 3; }), false},
      {"late Ms 0", edit(0, [](Strip& x) { x.late = late::Ms{0.0f}; }), true},
      {"plug-in gain", edit(0, [](Strip& x) { x.inserts[0]->vst3()->gain_db = 3.0f; }), false},
      {"other plug-in",
       edit(0, [](Strip& x) { x.inserts[0] = InsertKind{insert::Vst3{"/b.vst3"}}; }), true},
      {"slot added", edit(0, [](Strip& x) { x.inserts.emplace_back(); }), true},
      {"plug-in block", edit(0, [](Strip& x) { x.plugin_block = 256; }), true},
      {"order", edit(0, [](Strip& x) { std::swap(x.order[5], x.order[6]); }), true},
      {"followed send tap", edit(0, [](Strip& x) { x.send_tap = tap::Input{}; }), true},
      {"unfollowed send tap", edit(1, [](Strip& x) { x.send_tap = tap::Input{}; }), false},
      {"new strip", Delta{delta::Strip{strip(9)}}, false},
      {"new route", Delta{delta::Connected{route(7, 1, 2)}}, true},
      {"output to another output", conn(1, [](Connection& c) { c.to = dest::Hw{port("out", 3)}; }),
       false},
      {"input to another input", conn(1, [](Connection& c) { c.from = source::Hw{port("in", 3)}; }),
       false},
      {"to a strip", conn(1, [](Connection& c) { c.to = dest::Strip{StripId{2}}; }), true},
      {"another tap",
       conn(0,
            [](Connection& c) {
              c.from = source::Strip{StripId{1}, pre(tap::Input{})};
            }),
       true},
      {"level only",
       conn(0,
            [](Connection& c) {
              // The tap and the last flag match the existing send, so the level of -6 dB is the
              // only difference in timing terms.
              c.from = source::Strip{StripId{1}, send::Pre{tap::PreFader{}, -6.0f, false, true}};
            }),
       false},
      {"budget", Delta{delta::Budget{s.budget}}, true},
      {"ceiling", Delta{delta::Limiter{0, ceiling}}, false},
      {"look-ahead", Delta{delta::Limiter{1, look}}, true},
      {"look-ahead of no group", Delta{delta::Limiter{2, look}}, false},
      {"group limiter", Delta{delta::Groups{limited}}, false},
      {"group budget", Delta{delta::Groups{tighter}}, true},
      {"group added", Delta{delta::Groups{{}}}, true},
      {"leeway", Delta{delta::Links{leeway}}, true},
      {"link added", Delta{delta::Links{{s.links[0], LinkConfig{2}}}}, false},
      {"batch", Delta{delta::Batch{{delta::Tempo{90.0f}, delta::Budget{}}}}, true},
      {"tempo", Delta{delta::Tempo{90.0f}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(moves_latency(s, c.delta), c.moves) << c.what;
}

TEST(StateOpsTest, FixesAreTriedInOrderOnACopy) {
  const MixerState s = fresh();
  const cmd::MoveLayer move{0, 1};
  // A fresh state has only layer 0, so moving to layer 1 is refused until a fix adds a layer.
  EXPECT_FALSE(passes_after(s, {}, move));
  EXPECT_TRUE(passes_after(s, {}, cmd::WatchPerf{}));
  const std::vector<Command> add{cmd::SetMuteAll{false}, cmd::AddLayer{}};
  EXPECT_TRUE(passes_after(s, add, move)) << "a fix yielding nothing goes on to the next";
  // The first fix is refused because there is no layer 3. That ends the trial, although the second
  // fix alone would have made the move pass.
  const std::vector<Command> refused{cmd::MoveLayer{3, 0}, cmd::AddLayer{}};
  EXPECT_FALSE(passes_after(s, refused, move));
  EXPECT_EQ(s.layers.size(), 1u);
}

// A control strip sharing the EQ and insert slot 1 with strips 1, 2 and 3.
MixerState ganged() {
  MixerState s = fresh();
  Strip ctl = strip(10);
  ctl.group = Group{};
  ctl.group->stages[1] = true;
  ctl.group->slots[0] = true;
  s.strips = {ctl};
  for (std::uint32_t id : {1u, 2u, 3u}) {
    Strip m = with_insert(id, insert::Vst3{"/verb.vst3"});
    m.groups = {StripId{10}};
    // Each member gets its own id as its listen value, which shows later whether a fan-out
    // overwrote it.
    m.section.eq.listen = static_cast<std::uint8_t>(id);
    s.strips.push_back(m);
  }
  // Index 3 is strip 3, since the control strip comes first. It shares the slot but holds a
  // different plug-in there.
  s.strips[3].inserts[0] = InsertKind{insert::Vst3{"/other.vst3"}};
  return s;
}

TEST(StateOpsTest, SharedStagesAndSlotsFanOutToTheOtherMembers) {
  const MixerState s = ganged();
  Strip listen = s.strips[1];
  listen.section.eq.listen = 7;
  EXPECT_TRUE(fan_stages(s, s.strips[1], listen).empty()) << "a listen is each member's own";
  Strip alone = s.strips[1];
  alone.groups.clear();
  alone.section.eq.gain_db = 4.0;
  EXPECT_TRUE(fan_stages(s, s.strips[1], alone).empty()) << "it left the control strip";

  Strip louder = s.strips[1];
  louder.section.eq.gain_db = 4.0;
  // One edit touches both a shared stage and a shared slot, to see that they are merged per
  // member.
  louder.inserts[0]->vst3()->mix = 0.5f;
  const std::vector<Delta> fan = fan_stages(s, s.strips[1], louder);
  // One delta each for strips 2 and 3. Strip 2 gets the EQ gain and the mix together, and strip 3
  // appears because of the EQ alone.
  ASSERT_EQ(fan.size(), 2u);
  const Strip& two = std::get<delta::Strip>(fan[0]).strip;
  const Strip& three = std::get<delta::Strip>(fan[1]).strip;
  EXPECT_EQ(two.section.eq.gain_db, 4.0);
  EXPECT_EQ(two.section.eq.listen, std::optional<std::uint8_t>{2});
  EXPECT_EQ(two.inserts[0]->vst3()->mix, 0.5f);
  EXPECT_EQ(three.inserts[0]->vst3()->mix, 1.0f) << "another plug-in keeps its settings";
}

TEST(StateOpsTest, WithFanLeavesUngangedStripsAlone) {
  MixerState s = fresh();
  s.strips = {strip(1)};
  Strip x = s.strips[0];
  x.fader_db = -4.0f;
  const Delta d = delta::Strip{x};
  // With no control strips before or after the edit, the delta comes back as it was, not wrapped
  // in a batch.
  EXPECT_EQ(json(with_fan(s, StripId{1}, d)), json(d));
  // Strip 7 is not in the state, so the delta is returned before it is tried on a copy.
  EXPECT_EQ(json(with_fan(s, StripId{7}, d)), json(d));
}

}  // namespace
}  // namespace proto
