#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/engine/plan/desc.hpp"
#include "src/engine/plan/testing/plan.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/proto/testing/routing_testing.hpp"

namespace engine::plan {
namespace {

using namespace proto::routing_testing;
using proto::MixerState;
using proto::Strip;
using strip_dsp::params::Stage;

Strip with_delay(std::uint32_t id, std::uint32_t frames) {
  Strip s = channel(id);
  s.inserts.push_back(proto::InsertKind{proto::insert::TestDelay{frames}});
  return s;
}

const NodeDesc* node_of(const Desc& d, std::uint32_t strip) {
  for (const auto& n : d.nodes)
    if (n.key.strip == strip) return &n;
  return nullptr;
}

const EdgeDesc* route_of(const Desc& d, std::uint32_t id) {
  for (const auto& e : d.edges)
    if (const auto* c = std::get_if<edge_kind::Conn>(&e.key.kind); c && c->id == id) return &e;
  return nullptr;
}

using Lines = engine::test::LogCapture;

TEST(Describe, NodeValues) {
  struct Case {
    const char* name;
    Strip strip;
    std::uint32_t reported;  // the running chain's latency, when reported
    std::uint32_t latency;
    std::uint32_t delay;
    bool held;
  };
  Strip meters = channel(1);
  meters.delay = proto::delay::Meters{3.431f};
  Strip far = channel(1);
  far.delay = proto::delay::Ms{900.0f};
  Strip negative = channel(1);
  negative.delay = proto::delay::Ms{-3.0f};
  Strip stereo = channel(1);
  stereo.width = proto::Width::Stereo;
  const std::vector<Case> cases{
      // The host adds 64 frames: 47900 + 64 stays within a second.
      {"a chain within a second", with_delay(1, 47900), 47900, 47964, 0, true},
      // 47937 + 64 is just above it: the strip plays late with its host latency only.
      {"a chain above a second plays late", with_delay(1, 47937), 47937, 64, 0, true},
      {"no report: the host pipeline", with_delay(1, 48000), 0, 64, 0, true},
      {"3.431 m at 20 degrees", meters, 0, 0, 480, false},
      {"input delay capped at half a second", far, 0, 0, 24000, false},
      {"negative delay is none", negative, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    MixerState s;
    test::open_clock(s, "C", 2, 2);
    s.strips = {c.strip};
    if (c.reported)
      s.chains = {{proto::StripId{1}, proto::ChainInfo{c.reported, {c.reported}, 64}}};
    Records r;
    const Desc d = describe(r, s);
    ASSERT_EQ(d.nodes.size(), 1u) << c.name;
    EXPECT_EQ(d.nodes[0].latency, c.latency) << c.name;
    EXPECT_EQ(d.nodes[0].delay, c.delay) << c.name;
    EXPECT_EQ(d.nodes[0].held, c.held) << c.name;
  }
}

TEST(Describe, NodeKeysFollowWhatForcesAFreshNode) {
  MixerState s;
  Strip a = channel(1);
  a.width = proto::Width::Stereo;
  Strip b = channel(2);
  b.width = proto::Width::Stereo;
  s.strips = {a, b, channel(3)};
  Records r;
  const Desc d1 = describe(r, s);
  EXPECT_NE(node_of(d1, 1)->key, node_of(d1, 2)->key);
  EXPECT_NE(node_of(d1, 1)->key.version, node_of(d1, 2)->key.version);
  // Same state, same versions; a name, fader or EQ change is no new node.
  s.strips[2].name = "renamed";
  s.strips[2].fader_db = -10.0f;
  s.strips[2].section.eq.gain_db = 3.0f;
  const Desc d2 = describe(r, s);
  EXPECT_EQ(node_of(d2, 3)->key, node_of(d1, 3)->key);
  s.strips[2].width = proto::Width::Stereo;
  const Desc d3 = describe(r, s);
  EXPECT_NE(node_of(d3, 3)->key, node_of(d1, 3)->key);
  EXPECT_EQ(node_of(d3, 1)->key, node_of(d1, 1)->key);
  // A removed strip's version entry is pruned.
  s.strips.pop_back();
  describe(r, s);
  EXPECT_FALSE(r.versions.contains(proto::StripId{3}));
}

// A strip whose inserts all went keeps its host while the old chain still counts; once the host
// reports the empty chain, which counts no latency, the node leaves the host at once, and the
// pool letting the member go afterwards makes no new node.
TEST(Describe, AStripWithoutInsertsPlaysThroughItsHostOnlyWhileItsChainCounts) {
  struct Case {
    const char* name;
    std::optional<proto::ChainInfo> report;
    bool through_host;
  };
  const std::vector<Case> cases{
      {"the old chain still reported", proto::ChainInfo{0, {0}, 64}, true},
      {"the empty chain reported", proto::ChainInfo{0, {}, 64}, false},
      {"no report", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixerState s;
    test::open_clock(s, "C", 2, 2);
    s.strips = {channel(1)};
    if (c.report) s.chains = {{proto::StripId{1}, *c.report}};
    Records r;
    r.handles[proto::StripId{1}] =
        sandbox::Handle{std::make_shared<sandbox::SandboxRt>(), 5, 0, 0, 1, 9};
    const Desc d = describe(r, s);
    ASSERT_EQ(d.nodes.size(), 1u);
    const NodeDesc& n = d.nodes[0];
    EXPECT_EQ(n.sandbox != nullptr, c.through_host);
    EXPECT_EQ(n.lane_a, c.through_host ? 5u : 0u);
    EXPECT_EQ(n.latency, c.through_host ? 64u : 0u);
    r.handles.clear();
    const Desc later = describe(r, s);
    EXPECT_EQ(later.nodes[0].key == n.key, !c.through_host);
  }
}

TEST(Describe, EdgeKeys) {
  MixerState s;
  test::open_clock(s, "C", 2, 4);
  s.strips = {channel(1), channel(2)};
  Strip& one = s.strips[0];
  one.order = {Stage::Gate,    Stage::Comp, Stage::DeEsser, Stage::Sat,
               Stage::Inserts, Stage::Eq,   Stage::Fader};
  s.connections = {route(1, 1, 2, pre(proto::tap::PreFader{})), to_port(2, 1, port("C", 0))};
  Records r;
  const Desc d1 = describe(r, s);
  ASSERT_TRUE(route_of(d1, 1));
  EXPECT_EQ(route_of(d1, 1)->key.tap, tap_kind::kFaderPoint);
  // After Eq, with the fader right after it, is the fader point: the same path.
  s.connections[0] = route(1, 1, 2, pre(proto::tap::AfterStage{Stage::Eq}));
  const Desc d2 = describe(r, s);
  EXPECT_EQ(route_of(d2, 1)->key, route_of(d1, 1)->key);
  // Only the alignment delay changes with the budget: a new edge, the nodes stay.
  s.budget = proto::BudgetMs{s.budget.ms + 1.0f};
  const Desc d3 = describe(r, s);
  EXPECT_NE(route_of(d3, 2)->key.delay, route_of(d2, 2)->key.delay);
  EXPECT_NE(route_of(d3, 2)->key, route_of(d2, 2)->key);
  EXPECT_EQ(node_of(d3, 1)->key, node_of(d2, 1)->key);
  EXPECT_EQ(route_of(d3, 1)->key, route_of(d2, 1)->key);
}

TEST(Describe, UnresolvedEndsAreLeftOut) {
  MixerState s;
  test::open_clock(s, "C", 2, 2);
  test::follower(s, "A", true, 2, 2);  // so that C's channels are counted
  s.solo_buses.resize(7);
  s.strips = {channel(1), control(2, proto::Group{})};
  s.oscs.push_back(proto::Osc{});
  s.connections = {
      from_solo(1, 8, proto::dest::Strip{proto::StripId{1}}),  // bus 8 of 7
      from_solo(2, 7, proto::dest::Strip{proto::StripId{1}}),  // bus 7
      route(3, 1, 2),                                          // a control strip
      route(4, 1, 9),                                          // no such strip
      to_port(5, 1, port("C", 1, proto::Width::Stereo)),       // past the outputs
      to_port(6, 1, port("D", 0)),                             // not laid out
      from_port(7, port("C", 1), 1),
      from_osc(8, 1, proto::dest::Strip{proto::StripId{1}}),  // one oscillator only
      from_osc(9, 0, proto::dest::Hw{port("C", 0)}),
  };
  Records r;
  const Desc d = describe(r, s);
  std::vector<std::uint32_t> routes;
  for (const auto& e : d.edges)
    if (const auto* c = std::get_if<edge_kind::Conn>(&e.key.kind)) routes.push_back(c->id);
  EXPECT_EQ(routes, (std::vector<std::uint32_t>{2, 7, 9}));
  EXPECT_TRUE(node_of(d, ~7u));
  EXPECT_FALSE(node_of(d, ~8u));
  EXPECT_FALSE(node_of(d, 2));
  EXPECT_EQ(std::get<std::uint64_t>(route_of(d, 9)->key.from), osc_key(0));
}

TEST(Describe, SideChainDelays) {
  struct Case {
    const char* name;
    std::uint32_t keyed_late;   // frames the keyed strip's input arrives late
    std::uint32_t source_late;  // and the key source's
    bool post_fader;
    std::uint8_t mode;
    std::uint32_t delay;
  };
  const std::vector<Case> cases{
      {"source earlier: waits for the keyed stage", 64, 0, false, 0, 64},
      {"source 64 frames later: no negative delay", 0, 64, false, 0, 0},
      {"post-fader key", 64, 0, true, 1, 64},
  };
  for (const auto& c : cases) {
    MixerState s;
    // Strips 3 and 4 only delay what reaches 1 and 2.
    s.strips = {channel(1), channel(2), with_delay(3, c.keyed_late), with_delay(4, c.source_late)};
    s.strips[0].key = proto::Key{proto::StripId{2}, c.post_fader};
    s.strips[0].comp_key = proto::Key{proto::StripId{77}, false};
    s.connections = {route(1, 3, 1), route(2, 4, 2)};
    Records r;
    const Desc d = describe(r, s);
    const NodeDesc* n = node_of(d, 1);
    EXPECT_EQ(n->key_source.mode, c.mode) << c.name;
    EXPECT_EQ(n->key_source.delay, c.delay) << c.name;
    EXPECT_EQ(n->comp_key_source.mode, 2) << c.name;  // a missing strip is no key
    EXPECT_EQ(node_of(d, 2)->key_source.mode, 2) << c.name;
  }
}

TEST(Describe, SoloListenFollowAndRecorderEdges) {
  MixerState s;
  s.strips = {channel(1), channel(2), channel(3)};
  s.strips[0].section.deess.listen = true;
  s.strips[0].section.eq.listen = 2;
  s.strips[1].solo_to = {};
  s.solo.follow = proto::StripId{2};
  s.solo.mode = proto::SoloMode::Afl;
  // Strip 3 is fed by the bus: no sends from it, no listening.
  s.connections = {from_solo(1, 0, proto::dest::Strip{proto::StripId{3}})};
  s.strips[2].section.comp.listen = true;
  Records r;
  RecWant want;
  want.strips = {{proto::StripId{2}, 1}, {proto::StripId{9}, 2}};
  want.rate = 48000;
  r.recorder = want;
  const Desc d = describe(r, s);
  std::vector<std::string> kinds;
  for (const auto& e : d.edges)
    kinds.push_back(std::to_string(e.key.kind.index()) + ":" +
                    std::to_string(e.key.from_key() ? e.key.from_key()->strip : 0) + ":" +
                    std::to_string(e.key.tap) + "/" + std::to_string(e.key.tap_param));
  // route, solo send of 1 (AFL: output), listen de-esser then EQ, follow of 2, record 2.
  EXPECT_EQ(kinds, (std::vector<std::string>{"0:4294967295:2/0", "1:1:2/0", "3:1:6/3", "3:1:6/1",
                                             "2:2:2/0", "4:2:2/0"}));
  EXPECT_EQ(d.edges[2].edge_rt, d.edges[5].edge_rt);  // the shared unity record
  r.recorder_detached = true;
  EXPECT_EQ(describe(r, s).edges.size(), 5u);
}

TEST(Describe, BudgetWarningOncePerEntry) {
  Lines lines;
  MixerState s;
  test::open_clock(s, "C", 2, 2);
  s.strips = {with_delay(1, 2000)};  // 64 frames in the host, unreported
  s.connections = {to_port(1, 1, port("C", 0))};
  Records r;
  const std::string text = "graph over a latency budget: plays late, paths not aligned";
  const std::vector<std::pair<float, int>> steps{{1.0f, 1}, {1.0f, 1}, {100.0f, 1}, {0.5f, 2}};
  for (const auto& [budget, logged] : steps) {
    s.budget = proto::BudgetMs{budget};
    describe(r, s);
    EXPECT_EQ(lines.count(text), logged) << budget;
  }
  EXPECT_TRUE(r.over_budget);
}

}  // namespace
}  // namespace engine::plan
