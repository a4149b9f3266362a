// The rebuild cycle of the plan runtime: which changes build a plan, ghosts across rebuilds,
// the forced rebuild, ghost expiry and the log of slow rebuilds.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/engine/plan/audio/process.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/plan/testing/plan.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/testing/routing_testing.hpp"

namespace engine::plan {
namespace {

using namespace proto::routing_testing;
using proto::MixerState;

using Lines = engine::test::LogCapture;

// Two strips: input 0 into strip 1, strip 1 into strip 2, strip 2 out on output 0 of a
// delay group.
MixerState base() {
  MixerState s;
  test::open_clock(s, "C", 4, 4);
  s.strips = {channel(1), channel(2)};
  s.connections = {from_port(1, port("C", 0), 1), route(2, 1, 2), to_port(3, 2, port("C", 0))};
  proto::DelayGroup g;
  g.name = "Hall";
  g.budget.ms = 5.0f;
  g.outputs = {{"C", 0}};
  s.groups = {g};
  return s;
}

bool has_edge(const Desc& d, std::uint32_t conn) {
  for (const auto& e : d.edges)
    if (const auto* c = std::get_if<edge_kind::Conn>(&e.key.kind); c && c->id == conn) return true;
  return false;
}
bool has_node(const Desc& d, std::uint32_t strip) {
  for (const auto& n : d.nodes)
    if (n.key.strip == strip) return true;
  return false;
}

TEST(RtSync, TheSameStateTwiceBuildsOnePlan) {
  Rt rt;
  const MixerState s = base();
  EXPECT_TRUE(rt.sync(s));
  EXPECT_FALSE(rt.sync(s));
  EXPECT_EQ(rt.rate(), 48000u);
  EXPECT_EQ(rt.budget_max(), 240u);  // the group's 5 ms
}

TEST(RtSync, ParameterChangesBuildNoPlanAndShapeChangesDo) {
  struct Case {
    const char* name;
    std::function<void(MixerState&)> change;
    bool plan;
  };
  const std::vector<Case> cases{
      {"fader", [](MixerState& s) { s.strips[0].fader_db = -12.0f; }, false},
      {"pan", [](MixerState& s) { s.strips[0].pan = 0.5f; }, false},
      {"mute", [](MixerState& s) { s.strips[0].mute = true; }, false},
      {"name", [](MixerState& s) { s.strips[0].name = "Vox"; }, false},
      {"route on switch", [](MixerState& s) { s.connections[1].on = false; }, false},
      {"EQ gain", [](MixerState& s) { s.strips[0].section.eq.bands[2].gain_db = 4.0f; }, false},
      {"section on switch", [](MixerState& s) { s.strips[0].section.comp.on = true; }, false},
      {"group name", [](MixerState& s) { s.groups[0].name = "Foyer"; }, false},
      {"limiter release", [](MixerState& s) { s.limiter.release_ms = 300.0f; }, false},
      {"route ends", [](MixerState& s) { s.connections[2] = to_port(3, 1, port("C", 0)); }, true},
      {"added route", [](MixerState& s) { s.connections.push_back(to_port(4, 1, port("C", 1))); },
       true},
      {"insert",
       [](MixerState& s) {
         s.strips[0].inserts.push_back(proto::InsertKind{proto::insert::TestDelay{32}});
       },
       true},
      {"listen switch", [](MixerState& s) { s.strips[0].section.comp.listen = true; }, true},
      {"group budget", [](MixerState& s) { s.groups[0].budget.ms = 8.0f; }, true},
      {"console budget", [](MixerState& s) { s.budget.ms = 12.0f; }, true},
      {"limiter look-ahead", [](MixerState& s) { s.limiter.look_ms = 2.0f; }, true},
      {"added strip", [](MixerState& s) { s.strips.push_back(channel(3)); }, true},
  };
  for (const auto& c : cases) {
    Rt rt;
    MixerState s = base();
    ASSERT_TRUE(rt.sync(s)) << c.name;
    c.change(s);
    EXPECT_EQ(rt.sync(s) != nullptr, c.plan) << c.name;
    EXPECT_FALSE(rt.sync(s)) << c.name << ": again";
  }
}

TEST(RtSync, AFaderMoveReachesTheRecordsTheRunningPlanHolds) {
  Rt rt;
  MixerState s = base();
  const auto plan = rt.sync(s);
  ASSERT_TRUE(plan);
  std::shared_ptr<StripRt> held;
  for (const auto& n : plan->nodes)
    if (n.key.strip == 1) held = n.strip;
  ASSERT_TRUE(held);
  s.strips[0].fader_db = -20.0f;
  EXPECT_FALSE(rt.sync(s));
  EXPECT_FLOAT_EQ(held->fader.target.load(), 0.1f);
}

// Another session: the same state builds a plan again from fresh records, carrying nothing
// over, while the plan still playing keeps the records it holds, their marks cleared.
TEST(RtSync, ASessionResetStartsEveryStripAfreshAndLeavesThePlayingPlanItsRecords) {
  Rt rt;
  const MixerState s = base();
  const auto playing = rt.sync(s);
  ASSERT_TRUE(playing);
  std::shared_ptr<StripRt> held;
  for (const auto& n : playing->nodes)
    if (n.key.strip == 1) held = n.strip;
  ASSERT_TRUE(held);
  held->match_stage.store(3);
  held->analysed.store(2);

  rt.reset_session();
  EXPECT_EQ(held->match_stage.load(), 0) << "the audio side stops measuring into it";
  EXPECT_EQ(held->analysed.load(), 0);
  EXPECT_TRUE(rt.records().strips.empty());
  EXPECT_TRUE(rt.desc().nodes.empty());
  const auto next = rt.sync(s);
  ASSERT_TRUE(next);
  for (const auto& n : next->nodes) {
    EXPECT_FALSE(n.old_index) << "strip " << n.key.strip << " carried over";
    if (n.key.strip == 1) {
      EXPECT_NE(n.strip, held);
    }
  }
  EXPECT_FALSE(rt.sync(s));
}

TEST(RtSync, HookUpsMoveTheRebuildCounter) {
  Rt rt;
  const MixerState s = base();
  ASSERT_TRUE(rt.sync(s));
  const std::vector<proto::HwPort> outs{port("C", 2), port("C", 3)};
  rt.set_player(std::pair{std::shared_ptr<play::Player>{}, outs});
  EXPECT_TRUE(rt.sync(s));
  rt.set_player(std::pair{std::shared_ptr<play::Player>{}, outs});  // the very same ports
  EXPECT_TRUE(rt.sync(s));
  EXPECT_FALSE(rt.sync(s));
  rt.set_recorder(Rt::RecorderWish{{port("C", 0)}, {}, {}, {}, 48000});
  EXPECT_TRUE(rt.sync(s));
  ASSERT_TRUE(rt.records().recorder);
  EXPECT_EQ(rt.records().recorder->inputs, std::vector<std::uint64_t>{hw_key("C", 0)});
  rt.set_handles({});
  EXPECT_TRUE(rt.sync(s));
}

TEST(RtSync, GhostsAcrossRebuilds) {
  Rt rt;
  MixerState s = base();
  ASSERT_TRUE(rt.sync(s));

  // A removed route at the same rate: its edge fades out as a ghost, its end nodes stay live.
  MixerState no_route = s;
  no_route.connections.erase(no_route.connections.begin() + 1);
  ASSERT_TRUE(rt.sync(no_route));
  EXPECT_TRUE(has_edge(rt.ghosts(), 2));
  EXPECT_TRUE(rt.ghosts().nodes.empty());
  // Back with the same key: live again, no longer a ghost.
  ASSERT_TRUE(rt.sync(s));
  EXPECT_TRUE(rt.ghosts().empty());

  // A removed strip leaves its node and its edges.
  MixerState no_strip = s;
  no_strip.strips.pop_back();
  ASSERT_TRUE(rt.sync(no_strip));
  EXPECT_TRUE(has_node(rt.ghosts(), 2));
  EXPECT_TRUE(has_edge(rt.ghosts(), 2));
  EXPECT_TRUE(has_edge(rt.ghosts(), 3));

  // The clock device reopened at another rate: every ghost goes.
  test::open_clock(no_strip, "C", 4, 4, 96000);
  ASSERT_TRUE(rt.sync(no_strip));
  EXPECT_TRUE(rt.ghosts().empty());
  EXPECT_EQ(rt.rate(), 96000u);
}

TEST(RtSync, GhostsExpireOnceTheAudioSideHasSettled) {
  Rt rt;
  MixerState s = base();
  ASSERT_TRUE(rt.sync(s));
  EXPECT_FALSE(rt.expire_ghosts());  // nothing to expire
  s.connections.pop_back();
  ASSERT_TRUE(rt.sync(s));
  ASSERT_FALSE(rt.ghosts().empty());
  EXPECT_FALSE(rt.expire_ghosts());  // the fade has not been played yet
  rt.records().settled->store(rt.generation());
  const auto plan = rt.expire_ghosts();
  ASSERT_TRUE(plan);
  EXPECT_TRUE(rt.ghosts().empty());
  EXPECT_FALSE(plan->has_ghosts);
  EXPECT_TRUE(has_node(rt.desc(), 2));
  EXPECT_FALSE(rt.expire_ghosts());
  EXPECT_FALSE(rt.sync(s));  // the state did not change
}

TEST(RtSync, AForcedRebuildAlwaysBuildsAndCarriesNoGhosts) {
  Rt rt;
  MixerState s = base();
  ASSERT_TRUE(rt.sync(s));
  MixerState less = s;
  less.connections.pop_back();
  ASSERT_TRUE(rt.sync(less));
  ASSERT_FALSE(rt.ghosts().empty());
  const auto plan = rt.forced_rebuild(less);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(rt.ghosts().empty());
  EXPECT_FALSE(plan->has_ghosts);
  EXPECT_FALSE(rt.sync(less));
}

TEST(RtSync, ARebuildOf21MsIsLoggedAndOneOf20IsNot) {
  struct Case {
    std::uint64_t step_ns;  // each of the five clock reads of a rebuild moves the clock on
    bool logged;
  };
  for (const Case c : {Case{5'000'000, false}, Case{5'250'000, true}}) {
    Lines lines;
    rt::ManualClock clock(1'000'000'000, c.step_ns);
    Rt rt(clock);
    ASSERT_TRUE(rt.sync(base()));
    const auto got = lines.with("plan rebuild timing");
    ASSERT_EQ(got.size(), c.logged ? 1u : 0u) << c.step_ns;
    if (c.logged) {
      EXPECT_NE(got[0].find("describe_ms=5 ghosts_ms=5 lay_out_ms=5 assemble_ms=5"),
                std::string::npos)
          << got[0];
    }
    EXPECT_EQ(lines.with("plan assembled").size(), 1u);
  }
}

// Oscillator ids use all 32 bits: two whose ids differ only above the low 16 are two sources,
// each strip playing the tone it is patched from.
TEST(RtSync, OscillatorsWhoseIdsDifferAbove16BitsPlayApart) {
  MixerState s;
  test::open_clock(s, "C", 0, 2);
  s.oscs = {proto::Osc{0, true, proto::OscSignal::Sine, 300.0f, 4.0f, -26.0f},
            proto::Osc{65536, true, proto::OscSignal::Sine, 1000.0f, 4.0f, -26.0f}};
  s.strips = {channel(1), channel(2)};
  s.connections = {from_osc(1, 0, proto::dest::Strip{proto::StripId{1}}),
                   from_osc(2, 1, proto::dest::Strip{proto::StripId{2}}),
                   to_port(3, 1, port("C", 0)), to_port(4, 2, port("C", 1))};
  Rt rt;
  const auto plan = rt.sync(s);
  ASSERT_TRUE(plan);
  auto& [ins, outs] = plan->hw_bufs;
  ASSERT_EQ(outs.size(), 2u);
  // Upward zero crossings of each output over the last 9600 frames (0.2 s), past the fades.
  std::array<int, 2> ups{};
  std::array<float, 2> last{};
  for (std::uint64_t b = 0; b < 300; ++b) {
    take_inputs(*plan, ins, 64);
    ASSERT_TRUE(process_with(*plan, nullptr, ~0ull, ins, outs, 64, 64.0f / 240.0f));
    for (std::size_t o = 0; o < 2; ++o)
      for (std::uint64_t i = 0; i < 64; ++i) {
        const float x = outs[o][i];
        if (b >= 150 && last[o] < 0.0f && x >= 0.0f) ++ups[o];
        last[o] = x;
      }
  }
  EXPECT_NEAR(ups[0], 60, 1) << "300 Hz on strip 1";
  EXPECT_NEAR(ups[1], 200, 1) << "1000 Hz on strip 2";
}

TEST(Topology, HoldsOnlyTheShape) {
  MixerState a = base();
  a.strips[0].inserts.push_back(proto::InsertKind{proto::insert::Vst3{"/p.vst3"}});
  MixerState b = a;
  auto& v = *b.strips[0].inserts[0]->vst3();
  v.off = true;
  v.gain_db = -3.0f;
  v.mix = 0.5f;
  b.strips[1].section.eq.on = true;
  b.strips[1].stereo_width = 0.3f;
  b.strips[1].delay = proto::delay::Ms{3.0f};
  b.connections[1] = route(2, 1, 2, pre(proto::tap::Input{}, -6.0f));
  a.connections[1] = route(2, 1, 2, pre(proto::tap::Input{}, 0.0f));
  b.oscs = {proto::Osc{7, true, proto::OscSignal::Sine, 440.0f, 2.0f, -6.0f}};
  a.oscs = {proto::Osc{7}};
  b.air_temp.value = 30.0f;
  b.solo_buses = {proto::SoloBus{"Cue"}};
  a.solo_buses = {proto::SoloBus{"Mon"}};
  EXPECT_EQ(topology(a), topology(b));
  // A send's tap stays.
  b.connections[1] = route(2, 1, 2, pre(proto::tap::PreFader{}, -6.0f));
  EXPECT_NE(topology(a), topology(b));
}

}  // namespace
}  // namespace engine::plan
