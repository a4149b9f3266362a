/*
 * Checks how a described graph becomes a plan, by building small graphs by hand and comparing the
 * assembled result with values worked out in advance. Most tests fill a Graph with live, ghost and
 * old descriptions, set the rate, budget, layout or records on a Rig, and read the plan that its
 * go call returns. Order and grouping are compared as short strings from shape, the rest field by
 * field. Traces of an earlier plan are faked by writing into the assembly's indexes before the
 * call. The last two tests call the budget and ghost-carrying functions directly, without a Rig.
 */
#include "src/engine/plan/make/assemble.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "src/engine/plan/make/dump.hpp"
#include "src/engine/play/player.hpp"

namespace engine::plan {
namespace {

using strip_dsp::params::Stage;

// Descriptions built by hand: nodes by strip and version, edges between them.
struct Graph {
  Desc live;
  Desc ghosts;
  Desc old;
  // One runtime object per strip, so all versions of a strip made by one Graph, whether live,
  // ghost or old, share it.
  std::map<std::uint32_t, std::shared_ptr<StripRt>> rts;

  NodeDesc make(std::uint32_t strip, std::uint32_t version) {
    NodeDesc n;
    n.key = {strip, version};
    auto& rt = rts[strip];
    if (!rt) rt = std::make_shared<StripRt>();
    n.strip_rt = rt;
    return n;
  }
  // The tests finish setting a returned node's fields before they add another node to the same
  // list, so no reference has to outlast the list's growth.
  NodeDesc& node(std::uint32_t strip, std::uint32_t version = 1) {
    return live.nodes.emplace_back(make(strip, version));
  }
  NodeDesc& ghost(std::uint32_t strip, std::uint32_t version) {
    return ghosts.nodes.emplace_back(make(strip, version));
  }
  // The id is part of the key, which lets a test lay several parallel edges between the same two
  // nodes.
  static EdgeDesc edge(NodeKey from, NodeKey to, std::uint32_t id, std::uint8_t tap = 2,
                       std::uint8_t param = 0) {
    EdgeKey k;
    k.from_node = true;
    k.from = from;
    k.to = to;
    k.tap = tap;
    k.tap_param = param;
    k.kind = edge_kind::Conn{id};
    return EdgeDesc{k, std::make_shared<EdgeRt>()};
  }
  // The source is a plain 64-bit key instead of a node. The oscillator test passes an osc_key
  // through here too, so such an edge takes the same path as a hardware input.
  static EdgeDesc hw_edge(std::uint64_t key, std::uint64_t channels, EdgeEnd to, std::uint32_t id) {
    EdgeKey k;
    k.from = key;
    k.channels = channels;
    k.to = to;
    k.kind = edge_kind::Conn{id};
    return EdgeDesc{k, std::make_shared<EdgeRt>()};
  }
  void link(NodeKey from, NodeKey to, std::uint32_t id, std::uint8_t tap = 2) {
    live.edges.push_back(edge(from, to, id, tap));
  }
};

// The assembly lives as long as the rig, so a second go call starts from the indexes the first one
// left behind. Tests that need a clean start make a new rig for each case.
struct Rig {
  Records records;
  Layout layout;
  Assembly assembly;
  std::uint32_t rate = 48000;
  std::uint32_t budget = 0;
  std::unique_ptr<Plan> go(const Graph& g) {
    return assemble(assembly, AssemblyInput{records, layout, g.ghosts, rate, budget}, g.live,
                    g.old);
  }
};

// "1/1 2/1g | 0-1 1-2 | 0-1 1-2": nodes (strip/version, g for a ghost), units, levels.
std::string shape(const Plan& p) {
  std::string out;
  for (const auto& n : p.nodes)
    out +=
        std::to_string(n.key.strip) + "/" + std::to_string(n.key.version) + (n.quiet ? "g " : " ");
  out += "|";
  for (const auto& [a, b] : p.units) out += " " + std::to_string(a) + "-" + std::to_string(b);
  out += " |";
  for (const auto& [a, b] : p.levels) out += " " + std::to_string(a) + "-" + std::to_string(b);
  return out;
}

TEST(AssembleOrder, UnitsAndLevels) {
  struct Case {
    const char* name;
    void (*build)(Graph&);
    const char* shape;
  };
  const std::vector<Case> cases{
      {"chain",
       [](Graph& g) {
         g.node(1), g.node(2), g.node(3);
         // Each strip waits for the one before it, so three levels of one unit each come out.
         g.link({1, 1}, {2, 1}, 1), g.link({2, 1}, {3, 1}, 2);
       },
       "1/1 2/1 3/1 | 0-1 1-2 2-3 | 0-1 1-2 2-3"},
      {"fan-out: more incoming edges first",
       [](Graph& g) {
         g.node(1), g.node(2), g.node(3);
         g.link({1, 1}, {2, 1}, 1), g.link({1, 1}, {3, 1}, 2);
         // A hardware edge makes no node wait, but it does count as incoming: strip 3 has two
         // edges against one for strip 2 and goes first within level 1.
         g.live.edges.push_back(Graph::hw_edge(hw_key("C", 0), 1, NodeKey{3, 1}, 3));
       },
       "1/1 3/1 2/1 | 0-1 1-2 2-3 | 0-1 1-3"},
      {"fan-out: a tie goes by topological position",
       [](Graph& g) {
         g.node(1), g.node(2), g.node(3);
         // Strips 2 and 3 have one incoming edge each. Taking node 1 pushes 2 and then 3, and the
         // walk takes the last one pushed, so strip 3 has the earlier position.
         g.link({1, 1}, {2, 1}, 1), g.link({1, 1}, {3, 1}, 2);
       },
       "1/1 3/1 2/1 | 0-1 1-2 2-3 | 0-1 1-3"},
      {"side chain without an audio edge",
       [](Graph& g) {
         // The keyed node is listed before its source, so only the key dependency can put strip 1
         // first, both in the walk and in the levels.
         g.node(2).key_source = KeySource{1, 0, 0};
         g.node(1);
       },
       "1/1 2/1 | 0-1 1-2 | 0-1 1-2"},
      {"a ghost shares its strip's unit, live first",
       [](Graph& g) {
         g.ghost(1, 1);
         g.node(1, 2);
         g.node(2);
         g.link({1, 2}, {2, 1}, 1);
         // The walk reaches the ghost 1/1 before the live 1/2, as it was pushed later. The live
         // node still comes first in the unit because the ghost flag is compared before the
         // position.
         g.ghosts.edges.push_back(Graph::edge({1, 1}, {2, 1}, 1));
       },
       "1/2 1/1g 2/1 | 0-2 2-3 | 0-1 1-2"},
      {"a cycle closed by a ghost edge",
       [](Graph& g) {
         g.node(1), g.node(2);
         g.link({1, 1}, {2, 1}, 1);
         // The first walk places neither node, since each waits for the other. Erasing this ghost
         // edge frees node 1, and the second walk places both.
         g.ghosts.edges.push_back(Graph::edge({2, 1}, {1, 1}, 2));
       },
       "1/1 2/1 | 0-1 1-2 | 0-1 1-2"},
      {"strips keying each other are left out",
       [](Graph& g) {
         g.node(1).key_source = KeySource{2, 0, 0};
         // The two key sources make strips 1 and 2 wait for each other. There is no ghost edge to
         // give up, so both nodes are dropped and strip 3 alone remains.
         g.node(2).comp_key_source = KeySource{1, 1, 0};
         g.node(3);
       },
       "3/1 | 0-1 | 0-1"},
      {"a live edge cycle is left out",
       [](Graph& g) {
         g.node(1), g.node(2), g.node(3);
         // The edge from 3 to 1 is not in the cycle and outlives node 1 in the edge list. Strip 3
         // must still get its level, so an edge to a strip without nodes has to be passed over.
         g.link({1, 1}, {2, 1}, 1), g.link({2, 1}, {1, 1}, 2), g.link({3, 1}, {1, 1}, 3);
       },
       "3/1 | 0-1 | 0-1"},
      {"an edge within one strip gives no levels",
       [](Graph& g) {
         g.node(1, 2);
         g.ghost(1, 1);
         g.node(2);
         // The nodes can be ordered as 2/1, 1/1, 1/2, but this edge makes strip 1 depend on
         // itself. The strips therefore have no levels, and the plan keeps the topological order
         // with no units.
         g.ghosts.edges.push_back(Graph::edge({1, 1}, {1, 2}, 1));
         g.link({2, 1}, {1, 1}, 2);
       },
       "2/1 1/1g 1/2 | |"},
  };
  for (const auto& c : cases) {
    Graph g;
    c.build(g);
    Rig r;
    const auto plan = r.go(g);
    EXPECT_EQ(shape(*plan), c.shape) << c.name;
    EXPECT_EQ(plan->level_ns.size(), plan->levels.size()) << c.name;
  }
}

TEST(AssemblePlan, FixedValues) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t fade, ramp;
    std::uint64_t node_ring;
  };
  // The fade is 20 ms and the ramp 50 ms: 960 and 2400 frames at 48000. At a rate of 8 these would
  // be 0.16 and 0.4 of a frame, and both are held at one.
  for (const auto& c : std::vector<Case>{{48000, 960, 2400, 32768},
                                         {44100, 882, 2205, 32768},
                                         {96000, 1920, 4800, 65536},
                                         {8, 1, 1, 2048}}) {
    Graph g;
    Rig r;
    r.rate = c.rate;
    const auto p = r.go(g);
    EXPECT_EQ(p->fade_frames, c.fade) << c.rate;
    EXPECT_EQ(p->ramp_frames, c.ramp) << c.rate;
    EXPECT_EQ(p->node_ring_len, c.node_ring) << c.rate;
    EXPECT_EQ(p->ring_len, 1024u) << c.rate;
    // A graph without nodes still gives a complete plan, with empty lists and the fixed values
    // filled in.
    EXPECT_TRUE(p->nodes.empty() && p->units.empty() && p->levels.empty() && p->level_ns.empty());
    EXPECT_EQ(p->scratch.spare.size(), kBlock);
    EXPECT_EQ(p->ctx.info.pan_law_was, 255);
    EXPECT_FLOAT_EQ(p->pole_5ms, static_cast<float>(std::exp(-1.0 / (c.rate * 0.005))));
    EXPECT_FALSE(p->rec);
    EXPECT_FALSE(p->player);
    // The rig is new for each row, so every plan here is the first of its assembly.
    EXPECT_EQ(p->generation, 1u);
  }
}

TEST(AssemblePlan, TapRingLengthCoversTheLargestDelay) {
  // These values fit the delay plus 1024 rounded up to a power of two: 0 gives 1024 exactly, 1
  // needs 1025 and so 2048, and 48000 needs 49024 and so 65536.
  EXPECT_EQ(tap_ring_len(0), 1024u);
  EXPECT_EQ(tap_ring_len(1), 2048u);
  EXPECT_EQ(tap_ring_len(48000), 65536u);  // one strip at a second: every ring 64 Ki floats
  Graph g;
  g.node(1).latency = 3000;
  g.node(2).key_source = KeySource{1, 0, 5000};
  Rig r;
  r.budget = 100;
  // The key's 5000 decides the length: with 1024 added it is 6024, which rounds up to 8192. The
  // latency of 3000 alone would need only 4096.
  EXPECT_EQ(r.go(g)->ring_len, 8192u);
}

TEST(AssembleNodes, TapsRingsAndKeys) {
  Graph g;
  NodeDesc& a = g.node(1);
  a.channels = 2;
  a.latency = 500;
  a.host_latency = 64;
  a.after = {10, 20};
  g.node(2).key_source = KeySource{1, 1, 7};
  // The reference to strip 2's node was not kept, so it is reached again as the last in the list.
  g.live.nodes.back().comp_key_source = KeySource{9, 0, 0};  // no live node of strip 9
  g.live.edges.push_back(Graph::edge({1, 1}, {2, 1}, 1, tap_kind::kAfterInsert, 1));
  // Same tap and same point as the edge before, so the two share one entry. Three after-insert
  // edges therefore give two after_taps, for points 1 and 5.
  g.live.edges.push_back(Graph::edge({1, 1}, {2, 1}, 2, tap_kind::kAfterInsert, 1));
  g.live.edges.push_back(Graph::edge({1, 1}, {2, 1}, 3, tap_kind::kAfterInsert, 5));
  g.live.edges.push_back(Graph::edge({1, 1}, {2, 1}, 4, tap_kind::kAfterStage, 2));
  g.live.edges.push_back(Graph::edge({1, 1}, {2, 1}, 5, tap_kind::kListen, 1));
  g.live.edges.push_back(Graph::edge({1, 1}, {2, 1}, 6, tap_kind::kAfterAutomix));
  Rig r;
  const auto p = r.go(g);
  const Node& n = p->nodes[0];
  ASSERT_EQ(n.after_taps.size(), 2u);
  EXPECT_EQ(n.after_taps[0].point, 1);
  // 64 of host latency plus the second entry of after, 20, makes 84.
  EXPECT_EQ(n.after_taps[0].latency, 84u);  // host + after[1]
  EXPECT_EQ(n.after_taps[1].point, 5);
  EXPECT_EQ(n.after_taps[1].latency, 500u);  // past the list: the node's latency
  EXPECT_EQ(n.after_taps[0].rings.size(), 2u);
  ASSERT_EQ(n.carried->stage_rings.size(), 1u);
  EXPECT_EQ(n.carried->stage_rings[0].second.size(), 2u);
  ASSERT_EQ(n.carried->listen_rings.size(), 1u);
  // The listen tap has one ring although the node has two channels, while the other taps have one
  // for each channel.
  EXPECT_EQ(n.carried->listen_rings[0].second.size(), 1u);
  EXPECT_EQ(n.carried->automix_rings.size(), 2u);
  EXPECT_EQ(n.carried->latency_rings.size(), 2u);
  EXPECT_EQ(n.carried->delay_rings[0].length(), 2048u);    // no delay: a block of room
  // 500 plus 1024 is 1524, which rounds up to 2048.
  EXPECT_EQ(n.carried->latency_rings[0].length(), 2048u);  // read at the latency, 500
  EXPECT_EQ(n.carried->input_rings[1].length(), 1024u);    // no edge reads it
  EXPECT_TRUE(n.key_bufs[0].empty() && n.key_bufs[1].empty());
  const Node& k = p->nodes[1];
  EXPECT_TRUE(k.after_taps.empty());
  EXPECT_TRUE(k.carried->latency_rings.empty());
  EXPECT_EQ(k.key1_kind, 2);
  EXPECT_EQ(k.key1_node, 0u);
  EXPECT_EQ(k.key1_value, 7u);
  EXPECT_EQ(k.key_bufs[0].size(), kBlock);
  // The second key names a strip that has no live node, so it gets no source. Its buffer is there
  // all the same, while node 1, which names no key at all, has none.
  EXPECT_EQ(k.key2_kind, 255);
  EXPECT_EQ(k.key_bufs[1].size(), kBlock);
  EXPECT_FALSE(k.old_index);
}

// A changed stage order leaves the former order on a live node. A split is added only when the
// fader and the inserts have changed places, which is why swapping the EQ and the compressor gives
// none.
TEST(AssembleNodes, OrderChangesAcrossPlans) {
  using O = Order;
  const O base = strip_dsp::params::kDefaultOrder;
  const O swapped{Stage::Gate, Stage::Comp,    Stage::Eq,   Stage::DeEsser,
                  Stage::Sat,  Stage::Inserts, Stage::Fader};
  const O fader_first{Stage::Gate, Stage::Eq,    Stage::Comp,   Stage::DeEsser,
                      Stage::Sat,  Stage::Fader, Stage::Inserts};
  struct Case {
    const char* name;
    O was, now;
    bool ghost, old_order, split;
    float share, share_to;
  };
  const std::vector<Case> cases{
      {"unchanged", base, base, false, false, false, 0, 0},
      {"EQ and compressor swapped", base, swapped, false, true, false, 0, 0},
      {"fader before the inserts", base, fader_first, false, true, true, 0, 1},
      {"fader back after them", fader_first, base, false, true, true, 1, 0},
      {"a ghost gets a split only", base, fader_first, true, false, true, 0, 1},
  };
  for (const auto& c : cases) {
    Graph g;
    NodeDesc& n = c.ghost ? g.ghost(1, 1) : g.node(1);
    n.order = c.now;
    n.latency = 100;
    // The old description has the same key as the node under test, so the two orders are compared
    // with each other.
    NodeDesc& was = g.old.nodes.emplace_back(g.make(1, 1));
    was.order = c.was;
    if (c.ghost) g.node(1, 2);  // its live successor
    Rig r;
    // Pretends that the last plan held this node at index 4, which must come back as old_index.
    r.assembly.node_index[{1, 1}] = 4;
    const auto p = r.go(g);
    // With a live successor on the same strip the ghost sorts second, so it is node 1 in the plan.
    const Node& x = c.ghost ? p->nodes[1] : p->nodes[0];
    EXPECT_EQ(x.old_order != nullptr, c.old_order) << c.name;
    EXPECT_EQ(x.old_index, std::optional<std::uint64_t>(4)) << c.name;
    ASSERT_EQ(x.split != nullptr, c.split) << c.name;
    if (!c.split) continue;
    EXPECT_EQ(x.split->share, c.share) << c.name;
    EXPECT_EQ(x.split->share_to, c.share_to) << c.name;
    EXPECT_EQ(x.split->ring.length(), 2048u) << c.name;
    // A slot nothing has been played into already holds the starting share, so the ring begins
    // filled with that value and not with zero in every case.
    EXPECT_EQ(x.split->ring.at(5), c.share) << c.name;
    // The latency of 100 plus 1024 frames. The ring has to hold that many, hence the 2048 above.
    EXPECT_EQ(x.split->settle, 1124u) << c.name;
    if (c.old_order) {
      EXPECT_EQ(x.old_order->order, c.was) << c.name;
    }
  }
}

// A live node with two ghosts on its strip gets two twins, chosen by different rules: version 2
// for its equal arrival and version 3 for being the newest.
TEST(AssembleNodes, TwinsAndStartDelays) {
  Graph g;
  NodeDesc& live = g.node(1, 5);
  live.arrival = 10;
  live.delay = 300;
  NodeDesc& older = g.ghost(1, 2);
  older.arrival = 10;
  NodeDesc& moved = g.ghost(1, 3);
  moved.arrival = 99;
  g.node(2).delay = 200;
  g.ghosts.edges.push_back(Graph::edge({1, 2}, {2, 1}, 9));
  g.ghosts.edges.push_back(Graph::edge({1, 3}, {2, 1}, 8));
  g.link({1, 5}, {2, 1}, 7);
  Rig r;
  const auto p = r.go(g);
  // The ghosts were pushed as 1/2 and then 1/3, so the walk takes 1/3 first. That order holds
  // behind the live node, and the indexes below depend on it.
  ASSERT_EQ(shape(*p), "1/5 1/3g 1/2g 2/1 | 0-3 3-4 | 0-1 1-2");
  const Node& n = p->nodes[0];
  ASSERT_TRUE(n.twin_a && n.twin_b);
  EXPECT_EQ(p->nodes[*n.twin_a].key.version, 2u);  // same arrival
  EXPECT_EQ(p->nodes[*n.twin_b].key.version, 3u);  // the newest, arrival aside
  EXPECT_TRUE(n.carried->has_replaced);
  EXPECT_EQ(p->nodes[1].live_twin, std::optional<std::uint64_t>(0));
  EXPECT_FALSE(p->nodes[1].twin_a);
  // Strip 1 takes over its ghost's delay lines, so it starts at once; strip 2 is new with
  // no ghost: its own input delay is its start, and the new route from 1 needs no fade.
  EXPECT_EQ(p->nodes[3].in_edges[0].fade, 0);
  // Live edges come before ghost edges in the list, so the first entry is the live route and the
  // second a ghost route that fades out.
  EXPECT_EQ(p->nodes[3].in_edges[1].fade, 2);
  EXPECT_FALSE(p->nodes[3].twin_a);
}

// Hand-over of a plug-in host between a ghost and the node that replaces it, and the
// plain rule that one lane is driven by one node.
TEST(AssembleNodes, SandboxModes) {
  const auto host = std::make_shared<sandbox::SandboxRt>();
  // All nodes in this test that name a host name this one, so the modes show which of them gets to
  // drive it.
  host->defer_wake = true;
  struct Case {
    const char* name;
    std::uint32_t ghost_lane_a;
    std::uint32_t ghost_arrival;
    std::vector<std::uint32_t> modes;  // live, ghost, other
    // Whether the ghost node still holds a pointer to the host in the finished plan.
    bool ghost_keeps;
  };
  const std::vector<Case> cases{
      {"matching ghost hands over", 7, 10, {3, 2, 0}, true},
      // Same lane byte, another lane_a, same arrival: the ghost keeps its host.
      {"other lane_a: no hand-over, the ghost keeps the host", 8, 10, {1, 0, 0}, true},
      {"same lane_a, other arrival: the ghost loses it", 7, 11, {1, 0, 0}, false},
  };
  for (const auto& c : cases) {
    Graph g;
    NodeDesc& live = g.node(1, 2);
    live.sandbox = host, live.lane_a = 7, live.arrival = 10, live.latency = 100;
    NodeDesc& gh = g.ghost(1, 1);
    gh.sandbox = host, gh.lane_a = c.ghost_lane_a, gh.arrival = c.ghost_arrival, gh.latency = 100;
    NodeDesc& other = g.node(2);
    other.sandbox = host;  // the same lane byte as strip 1's
    other.lane_a = 9;
    other.arrival = 10;
    // This edge makes strip 2 depend on strip 1, which puts it on the second level and fixes the
    // node order that the modes are listed in.
    g.ghosts.edges.push_back(Graph::edge({1, 1}, {2, 1}, 1));
    Rig r;
    r.budget = 480;
    const auto p = r.go(g);
    ASSERT_EQ(shape(*p), "1/2 1/1g 2/1 | 0-2 2-3 | 0-1 1-2") << c.name;
    std::vector<std::uint32_t> modes;
    for (const auto& n : p->nodes) modes.push_back(n.sandbox_mode);
    EXPECT_EQ(modes, c.modes) << c.name;
    EXPECT_EQ(p->nodes[1].sandbox != nullptr, c.ghost_keeps) << c.name;
    if (c.modes[0] == 3) {
      // H = start 0 + max(10 + 100, 480) - (100 + 0) = 380; the live side holds 20 ms more.
      EXPECT_EQ(p->nodes[1].sandbox_hold, 380u) << c.name;
      // At 48000 the fade is 960 frames, so the live side holds 1340.
      EXPECT_EQ(p->nodes[0].sandbox_hold, 380u + p->fade_frames) << c.name;
    }
    // Three described nodes name the host, yet the plan lists it once.
    ASSERT_EQ(p->sandboxes.size(), 1u) << c.name;
  }
}

TEST(AssembleEdges, PlacementAndDestinations) {
  Graph g;
  g.node(1).channels = 2;
  // C has 2 inputs and 2 outputs, A follows with 1 and 1.
  Rig r;
  // A's first input sits at flat index 2, right where a third channel of C would fall. An edge
  // that simply counted on from C:1 would read A instead.
  r.layout.hw_at.inputs = {{hw_key("C", 0), 0}, {hw_key("C", 1), 1}, {hw_key("A", 0), 2}};
  r.layout.hw_at.outputs = {{hw_key("C", 0), 0}, {hw_key("C", 1), 1}, {hw_key("A", 0), 2}};
  r.layout.total_inputs = 3;
  r.layout.total_outputs = 3;
  // A pair from C's last input: its second channel is not laid out.
  g.live.edges.push_back(Graph::hw_edge(hw_key("C", 1), 2, NodeKey{1, 1}, 1));
  g.live.edges.push_back(Graph::hw_edge(hw_key("C", 0), 1, NodeKey{1, 1}, 2));
  EdgeDesc out = Graph::edge({1, 1}, {}, 3);
  out.key.to = edge_end::HwOut{hw_key("C", 0), 2};
  g.live.edges.push_back(out);
  out.key.to = edge_end::HwOut{hw_key("C", 1), 2};  // C:1 and C:2 are not neighbours
  // Another id keeps this edge's key apart from the one pushed before, as both are built from the
  // same variable.
  out.key.kind = edge_kind::Conn{4};
  g.live.edges.push_back(out);
  EdgeDesc rec = Graph::edge({1, 1}, {}, 0);
  rec.key.channels = 2;
  rec.key.kind = edge_kind::Record{1};
  rec.key.to = edge_end::RecTrack{1, 2};
  g.live.edges.push_back(rec);
  RecWant want;
  want.strips = {{proto::StripId{5}, 1}, {proto::StripId{1}, 1}};
  want.rate = 48000;
  // The second key is not in the layout. It must keep its slot with kNone, so that the inputs
  // still match the wish by position.
  want.inputs = {hw_key("A", 0), hw_key("Z", 0)};
  r.records.recorder = want;
  const auto p = r.go(g);
  ASSERT_EQ(p->hw_ins.size(), 3u);  // C:0, C:1, C:2
  EXPECT_EQ(p->hw_ins[0].flat, 0u);
  EXPECT_EQ(p->hw_ins[2].flat, kNone);
  EXPECT_FALSE(p->hw_ins[0].osc);  // no oscillators
  const auto& in = p->nodes[0].in_edges;
  ASSERT_EQ(in.size(), 2u);
  // The range refers to hw_ins, which is ordered by channel and not by edge: this edge was added
  // first, but its channels C:1 and C:2 are entries 1 and 2.
  EXPECT_EQ(in[0].src, 1u);
  EXPECT_EQ(in[0].src_end, 2u);
  ASSERT_EQ(p->out_edges.size(), 3u);
  EXPECT_EQ(p->out_edges[0].dest, 0u);
  EXPECT_EQ(p->out_edges[1].dest, kNone);
  EXPECT_EQ(p->out_edges[2].dest, kNone);  // the recorder lists strip 1 as mono
  ASSERT_TRUE(p->rec);
  EXPECT_EQ(p->rec->inputs, (std::vector<std::uint64_t>{2, kNone}));
  EXPECT_EQ(p->rec->taps.size(), 2u);
  // Where everything sat, for the next plan.
  EXPECT_EQ(r.assembly.edge_index.at(g.live.edges[3].key),
            (std::pair<std::uint64_t, std::uint64_t>{kNone, 1}));
  EXPECT_EQ(r.assembly.node_index.at(NodeKey{1, 1}), 0u);
  // The rig runs at 48000, so a recorder wish at 44100 is left out of the next plan.
  r.records.recorder->rate = 44100;
  EXPECT_FALSE(r.go(g)->rec);
}

// Mended: a lone device resolves any channel number, and a recorder wish at another rate has
// no tap buffers; neither may give an index past what the plan holds.
TEST(AssembleEdges, NothingPointsPastThePlansBuffers) {
  Graph g;
  g.node(1);
  Rig r;
  // With a single device, a key can resolve to its bare channel number without a lookup, so
  // channel 5 has to be checked against the two inputs the plan has.
  r.layout.hw_at.single = hw_key("C", 0);
  r.layout.total_inputs = 2;
  r.layout.total_outputs = 2;
  g.live.edges.push_back(Graph::hw_edge(hw_key("C", 5), 1, NodeKey{1, 1}, 1));
  g.live.edges.push_back(Graph::hw_edge(hw_key("C", 1), 1, NodeKey{1, 1}, 2));
  EdgeDesc out = Graph::edge({1, 1}, {}, 3);
  out.key.to = edge_end::HwOut{hw_key("C", 1), 2};
  g.live.edges.push_back(out);
  out.key.to = edge_end::HwOut{hw_key("C", 0), 2};
  out.key.kind = edge_kind::Conn{4};
  g.live.edges.push_back(out);
  EdgeDesc rec = Graph::edge({1, 1}, {}, 0);
  rec.key.kind = edge_kind::Record{1};
  rec.key.to = edge_end::RecTrack{1, 1};
  g.live.edges.push_back(rec);
  RecWant want;
  want.strips = {{proto::StripId{1}, 1}};
  want.inputs = {hw_key("C", 7)};
  want.rate = 44100;
  r.records.recorder = want;
  auto p = r.go(g);
  ASSERT_EQ(p->hw_ins.size(), 2u);
  // Channel 1 comes before channel 5 although its edge was added second.
  EXPECT_EQ(p->hw_ins[0].flat, 1u);
  EXPECT_EQ(p->hw_ins[1].flat, kNone);  // channel 5 of a 2-input device
  ASSERT_EQ(p->out_edges.size(), 3u);
  EXPECT_EQ(p->out_edges[0].dest, kNone);  // the pair 1-2 of 2 outputs
  EXPECT_EQ(p->out_edges[1].dest, 0u);
  EXPECT_EQ(p->out_edges[2].dest, kNone);  // no recorder tap at this rate
  EXPECT_FALSE(p->rec);
  // Only the recorder's rate changes between the two calls, so the same record edge now finds its
  // tap at index 0.
  r.records.recorder->rate = 48000;
  p = r.go(g);
  EXPECT_EQ(p->out_edges[2].dest, 0u);
  ASSERT_TRUE(p->rec);
  // The wish names channel 7 of a device with two inputs, so its slot stays and holds kNone.
  EXPECT_EQ(p->rec->inputs, (std::vector<std::uint64_t>{kNone}));
}

TEST(AssembleEdges, Fades) {
  Graph g;
  g.node(1), g.node(2);
  const EdgeDesc kept = Graph::edge({1, 1}, {2, 1}, 1);
  g.live.edges.push_back(kept);
  // Both nodes are in the old description as well, so neither is new. That matters for the third
  // route: a new edge between nodes that were already there fades in, while one into a new node
  // starts without a fade.
  g.old.nodes = g.live.nodes;
  g.old.edges = {kept};
  g.ghosts.edges.push_back(Graph::edge({1, 1}, {2, 1}, 2));  // a removed route
  g.live.edges.push_back(Graph::edge({1, 1}, {2, 1}, 3));    // a new route
  Rig r;
  // Pretends that the last plan had this edge as entry 3 of node 7, which the kept route must
  // report as old_at.
  r.assembly.edge_index[kept.key] = {7, 3};
  r.budget = 100;
  const auto p = r.go(g);
  const auto& in = p->nodes[1].in_edges;
  ASSERT_EQ(in.size(), 3u);
  EXPECT_EQ(in[0].fade, 0);
  EXPECT_EQ(in[0].old_at, (std::pair<std::uint64_t, std::uint64_t>{7, 3}));
  EXPECT_EQ(in[1].fade, 1);
  EXPECT_FALSE(in[1].old_at);
  EXPECT_EQ(in[2].fade, 2);
  EXPECT_TRUE(in[2].ghost);
  // The rig's budget of 100 frames turns up here as the place where the removed route's fade
  // begins.
  EXPECT_EQ(in[2].fade_at, 100u);
  EXPECT_TRUE(p->has_ghosts);
}

TEST(AssemblePlan, TapsLimitersAndOscillators) {
  Graph g;
  Rig r;
  auto osc = std::make_shared<OscRt>();
  // A NaN frequency falls back to 1000 Hz and the signal value 7 to kind 1, as checked below.
  osc->hz.store(std::numeric_limits<float>::quiet_NaN());
  osc->signal.store(7);
  r.records.oscs = {{3, osc}};
  r.records.limiters = {std::make_shared<LimiterRt>(), std::make_shared<LimiterRt>()};
  // The third output has an empty entry, so it gets a place in out_limits but no partner.
  r.layout.output_limits = {{hw_key("C", 0), 1, 1, 30}, {hw_key("C", 1), 1, 0, 30}, {}};
  r.layout.total_outputs = 3;
  r.assembly.limit_index[hw_key("C", 1)] = 0;
  g.node(1);
  g.live.edges.push_back(Graph::hw_edge(osc_key(3), 1, NodeKey{1, 1}, 1));
  auto player = std::make_shared<play::Player>(48000, 2, 16, 0);
  r.records.player = {{player, {hw_key("C", 0)}}};
  const auto p = r.go(g);
  ASSERT_EQ(p->osc_taps.size(), 1u);
  EXPECT_EQ(p->osc_taps[0].hz, 1000.0f);
  EXPECT_EQ(p->osc_taps[0].kind, 1);
  // The step covers the whole change in 144 frames, which is 3 ms at 48000.
  EXPECT_EQ(p->osc_taps[0].switch_step, 1.0f / 144.0f);
  ASSERT_EQ(p->hw_ins.size(), 1u);
  // The hardware input points at its oscillator by index in osc_taps.
  EXPECT_EQ(p->hw_ins[0].osc, std::optional<std::uint64_t>(0));
  ASSERT_EQ(p->out_limits.size(), 3u);
  EXPECT_EQ(p->out_limits[0].partner, 1u);
  EXPECT_EQ(p->out_limits[2].partner, kNone);
  EXPECT_EQ(p->out_limits[0].limiter->look, 30u);
  EXPECT_EQ(p->out_limits[1].old_index, std::optional<std::uint64_t>(0));
  EXPECT_EQ(p->limiter_state.size(), 2u);
  // Sized by the layout's three outputs, not by the two that have a limiter.
  EXPECT_EQ(p->hw_bufs.second.size(), 3u);
  ASSERT_TRUE(p->player);
  EXPECT_EQ(p->player->inputs, (std::vector<std::uint64_t>{kNone}));  // no inputs laid out
  r.records.player = {{std::make_shared<play::Player>(44100, 1, 16, 0), {}}};
  EXPECT_FALSE(r.go(g)->player);  // a take at another rate is not attached
}

}  // namespace
}  // namespace engine::plan

namespace engine::plan {
namespace {

// Mended: the budget in frames saturates, and a NaN or negative budget gives 0.
TEST(BudgetMax, LargestBudgetInFrames) {
  struct Case {
    const char* name;
    float console_ms;
    std::vector<float> groups_ms;
    std::uint32_t rate;
    std::uint32_t frames;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases{
      {"console only", 5.0f, {}, 48000, 240},
      {"a group's is larger", 5.0f, {10.0f, 2.0f}, 48000, 480},
      {"halves away from zero", 2.5f, {}, 1000, 3},
      {"NaN gives 0", nan, {}, 48000, 0},
      {"negative gives 0", -4.0f, {}, 48000, 0},
      {"held at the largest count", 1e12f, {}, 48000, 4294967295u},
  };
  for (const auto& c : cases) {
    proto::MixerState s;
    s.budget = proto::BudgetMs{c.console_ms};
    for (float g : c.groups_ms)
      s.groups.push_back(proto::DelayGroup{"G", proto::BudgetMs{g}, {}, {}});
    EXPECT_EQ(budget_max(s, c.rate), c.frames) << c.name;
  }
}

// One ghost list runs through all the calls, so each step builds on what the one before left in
// it, and the order of the calls matters.
TEST(CarryGhosts, WhatLeavesFadesAndWhatComesBackIsLive) {
  const auto node = [](std::uint32_t strip) {
    NodeDesc n;
    // The strip number doubles as the version, and the edge helper below builds its ends in the
    // same way, so edges and nodes agree on their keys.
    n.key = {strip, strip};
    return n;
  };
  const auto edge = [](std::uint32_t from, std::uint32_t to, std::uint32_t id) {
    EdgeKey k;
    k.from_node = true;
    k.from = NodeKey{from, from};
    k.to = NodeKey{to, to};
    k.kind = edge_kind::Conn{id};
    // Carrying ghosts is tested by keys alone, so the edges need no runtime object.
    return EdgeDesc{k, nullptr};
  };
  const auto keys = [](const Desc& d) {
    std::string out;
    for (const auto& n : d.nodes) out += "n" + std::to_string(n.key.strip) + " ";
    for (const auto& e : d.edges)
      out += "e" + std::to_string(std::get<edge_kind::Conn>(e.key.kind).id) + " ";
    return out;
  };
  Desc ghosts;
  const Desc a{{node(1), node(2), node(3)}, {edge(1, 2, 1), edge(2, 3, 2)}};
  const Desc b{{node(1), node(2), node(3)}, {edge(1, 2, 1)}};  // route 2 removed
  carry_ghosts(ghosts, a, b);
  EXPECT_EQ(keys(ghosts), "e2 ");  // its end nodes are live
  carry_ghosts(ghosts, b, a);      // and it comes back
  EXPECT_EQ(keys(ghosts), "");
  const Desc c{{node(1), node(2)}, {edge(1, 2, 1)}};  // strip 3 removed
  carry_ghosts(ghosts, a, c);
  // Strip 3 leaves together with the route into it, so both the node and the edge become ghosts.
  EXPECT_EQ(keys(ghosts), "n3 e2 ");
  const Desc d{{node(1)}, {}};  // strip 2 removed too, with route 1
  carry_ghosts(ghosts, c, d);
  // Ghosts from earlier steps stay in front and new ones are added behind them, nodes and edges
  // each in their own list.
  EXPECT_EQ(keys(ghosts), "n3 n2 e2 e1 ");
  // Once the route into 3 comes back live, its ghost node has no ghost edge left at 3.
  const Desc e{{node(1), node(2)}, {edge(1, 2, 1), edge(2, 3, 2)}};
  carry_ghosts(ghosts, d, e);
  EXPECT_EQ(keys(ghosts), "");
}

}  // namespace
}  // namespace engine::plan
