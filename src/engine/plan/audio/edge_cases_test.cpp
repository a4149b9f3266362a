// Edge cases of edges, nodes, the block cycle, adoption and the taps.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/engine/plan/audio/process.hpp"
#include "src/engine/plan/testing/process.hpp"
#include "src/engine/play/player.hpp"
#include "src/engine/record/slab.hpp"

namespace engine::plan {
namespace {

using test::Graph;
using test::Rig;
using test::set_now;

// ----- edges -----

// A hardware ring of 2048 whose sample at position p is p + 1, written up to 4096.
struct EdgeRig {
  std::vector<HwIn> hw;
  std::vector<Node> nodes;
  Scratch scratch;
  std::array<Buf, 2> dest{buffer(), buffer()};
  float* d[2] = {dest[0].data(), dest[1].data()};

  EdgeRig() {
    hw.emplace_back();
    hw[0].ring = Ring(2048);
    for (std::uint64_t p = 0; p < 4096; ++p) hw[0].ring.at(p) = static_cast<float>(p + 1);
    hw[0].ring.pos = 4096;
  }
  static PEdge hw_edge(std::uint64_t channels = 1) {
    PEdge e;
    e.rt = std::make_shared<EdgeRt>();
    e.key.channels = channels;
    return e;
  }
  // A node source whose post rings hold `left` and `right` for the last 64 frames.
  PEdge node_edge(float left, float right, std::uint64_t channels) {
    Node& n = nodes.emplace_back();
    n.channels = channels;
    for (std::uint64_t c = 0; c < channels; ++c) {
      n.carried->post_rings.emplace_back(2048);
      std::vector<float> v(64, c == 0 ? left : right);
      n.carried->post_rings.back().write(v);
    }
    PEdge e = hw_edge(channels);
    e.from_node = true;
    e.tap_kind = 2;
    e.src = nodes.size() - 1;
    return e;
  }
  void run(PEdge& e, std::uint64_t dest_channels, std::uint32_t frames = 64,
           std::uint8_t law_was = 0, std::uint8_t law = 0) {
    run_edge(e, hw, nodes, scratch, scratch.spare, 64.0f / 240.0f,
             std::span<float* const>(d, dest_channels), frames, 960, law_was, law);
  }
};

TEST(Edge, SoloSendAtZeroGainIsSkippedButItsFadeRuns) {
  for (const bool solo : {true, false}) {
    EdgeRig r;
    PEdge e = EdgeRig::hw_edge();
    if (solo) e.key.kind = edge_kind::SoloSend{1, 1};
    set_now(e.rt->gain, 0.0f);
    e.fade = 1;
    r.run(e, 1);
    EXPECT_EQ(e.progress, 64u);
    EXPECT_EQ(r.dest[0][5], 0.0f);
    // A connection at gain 0 is still read and metered.
    EXPECT_EQ(e.rt->peaks[0].peek(), solo ? 0.0f : 4096.0f) << solo;
  }
}

TEST(Edge, FadeEnvelopes) {
  struct Case {
    const char* name;
    std::uint8_t fade;
    std::uint32_t progress, fade_at;
    float first, last;  // gains of frames 0 and 63 (source 4033 .. 4096)
  };
  const Case cases[] = {
      {"finished fade-out adds silence", 2, 2000, 0, 0.0f, 0.0f},
      {"before fade_at, fading in", 1, 0, 100, 0.0f, 0.0f},
      {"before fade_at, fading out", 2, 0, 100, 1.0f, 1.0f},
      {"fading in from the start", 1, 0, 0, 0.0f, 63.0f / 960.0f},
      {"finished fade-in", 1, 960, 0, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    EdgeRig r;
    PEdge e = EdgeRig::hw_edge();
    e.fade = c.fade;
    e.progress = c.progress;
    e.fade_at = c.fade_at;
    r.run(e, 1);
    EXPECT_FLOAT_EQ(r.dest[0][0], 4033.0f * c.first) << c.name;
    EXPECT_FLOAT_EQ(r.dest[0][63], 4096.0f * c.last) << c.name;
  }
}

TEST(Edge, ALongDelayReadsTheOldestFramesAcrossTheRingEnd) {
  EdgeRig r;
  PEdge e = EdgeRig::hw_edge();
  e.key.delay = 2048 - 64;
  r.run(e, 1);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(r.dest[0][i], static_cast<float>(2048 + 1 + i));
  r.hw[0].ring.pos = 4096 + 30;  // the read now starts 34 frames before the ring's end
  r.dest[0].assign(kBlock, 0.0f);
  r.run(e, 1);
  EXPECT_EQ(r.dest[0][0], 2048.0f + 31.0f);
  EXPECT_EQ(r.dest[0][63], 2048.0f + 94.0f);
}

TEST(Edge, PanningAndWidth) {
  {  // stereo at pan 0, width 1: channel for channel, no law
    EdgeRig r;
    PEdge e = r.node_edge(0.3f, -0.7f, 2);
    r.run(e, 2, 64, 3, 3);
    EXPECT_EQ(r.dest[0][10], 0.3f);
    EXPECT_EQ(r.dest[1][10], -0.7f);
  }
  {  // width 1 at pan +0.5 narrows to 0.5: left source at 0, right at +1
    EdgeRig r;
    PEdge e = r.node_edge(1.0f, 2.0f, 2);
    set_now(e.rt->pan, 0.5f);
    r.run(e, 2);
    EXPECT_FLOAT_EQ(r.dest[0][10], 1.0f);
    EXPECT_FLOAT_EQ(r.dest[1][10], 3.0f);
  }
  {  // a pan law change inside a block ramps from the old gains to the new
    EdgeRig r;
    PEdge e = r.node_edge(1.0f, 0.0f, 1);
    r.run(e, 2, 64, 1, 0);
    EXPECT_NEAR(r.dest[0][0], 0.70710677f, 1e-6);
    EXPECT_NEAR(r.dest[0][32], 0.70710677f + 0.5f * (1.0f - 0.70710677f), 1e-6);
    EXPECT_NEAR(r.dest[1][63], 0.70710677f + 63.0f / 64.0f * (1.0f - 0.70710677f), 1e-6);
  }
  {  // a hardware source is never panned
    EdgeRig r;
    PEdge e = EdgeRig::hw_edge();
    set_now(e.rt->pan, 1.0f);
    r.run(e, 2, 64, 3, 3);
    EXPECT_EQ(r.dest[0][0], 4033.0f);
    EXPECT_EQ(r.dest[1][0], 4033.0f);
  }
}

// ----- the block cycle -----

// Input 0 straight to outputs 0-1, and strip 1 to outputs 6-7.
Graph direct() {
  Graph g;
  EdgeKey k;
  k.from = hw_key("C", 0);
  k.channels = 1;
  k.to = edge_end::HwOut{hw_key("C", 0), 2};
  k.kind = edge_kind::Conn{1};
  g.live.edges.push_back(EdgeDesc{k, g.edge_rt(1)});
  g.node(1);
  g.from_input(0, 1, {1, 1}, 2);
  g.to_output({1, 1}, 1, 6, 2, 3);
  return g;
}

TEST(BlockCycleEdges, FrameCountsPanLawAndMissingOutputs) {
  Rig rig(1, 8);
  rig.records.pan_law->store(1);
  rig.start(direct());
  Plan& p = *rig.plan;
  // With 6 outputs the edge to outputs 6-7 does not run, but its fade goes on.
  const PEdge& to67 = p.out_edges[1];
  ASSERT_EQ(to67.dest, 6u);
  ASSERT_EQ(to67.fade, 1);
  std::span<Buf> six(rig.outs.data(), 6);
  rig.outs[6][0] = 0.0f;
  ASSERT_TRUE(process_with(p, nullptr, ~0ull, rig.ins, six, 64, 64.0f / 240.0f));
  EXPECT_EQ(to67.progress, 64u);
  EXPECT_EQ(p.blocks, 1u);
  // 0 frames: counters move, rings do not.
  ASSERT_TRUE(rig.block(0));
  EXPECT_EQ(p.blocks, 2u);
  EXPECT_EQ(p.hw_ins[0].ring.pos, 64u);
  // 2048 frames are 1024.
  ASSERT_TRUE(rig.block(2048));
  EXPECT_EQ(p.hw_ins[0].ring.pos, 64u + 1024u);
  // Minus3 -> ZeroDb is seen by one block; 9 reads as Minus3.
  rig.records.pan_law->store(0);
  rig.block(64);
  EXPECT_EQ(p.ctx.info.pan_law_was, 1);
  EXPECT_EQ(p.ctx.info.pan_law, 0);
  rig.block(64);
  EXPECT_EQ(p.ctx.info.pan_law_was, 0);
  rig.records.pan_law->store(9);
  rig.block(64);
  EXPECT_EQ(p.ctx.info.pan_law, 1);
  // A NaN straight to the outputs leaves as 0.
  rig.ins[0][3] = std::numeric_limits<float>::quiet_NaN();
  rig.ins[0][4] = std::numeric_limits<float>::infinity();
  rig.ins[0][5] = 0.25f;
  ASSERT_TRUE(rig.block(64));
  EXPECT_EQ(rig.outs[0][3], 0.0f);
  EXPECT_EQ(rig.outs[1][4], 0.0f);
  EXPECT_GT(rig.outs[0][5], 0.0f);
}

TEST(BlockCycleEdges, SettledOnceGhostEdgesHaveFaded) {
  Rig rig(1, 2);
  Graph g = test::Graph{};
  g.node(1);
  g.from_input(0, 1, {1, 1}, 1);
  g.to_output({1, 1}, 1, 0, 2, 2);
  rig.start(g);
  for (int b = 0; b < 20; ++b) rig.block(64);
  g.ghosts.edges.push_back(g.live.edges.back());
  g.live.edges.pop_back();
  auto old = rig.change(g);
  ASSERT_TRUE(rig.plan->has_ghosts);
  rig.records.settled->store(0);
  int blocks = 0;
  while (rig.records.settled->load() != rig.plan->generation && blocks < 100) {
    rig.block(64);
    ++blocks;
  }
  EXPECT_EQ(blocks, 15);  // 960 frames of fade in blocks of 64
}

TEST(BlockCycleEdges, ALateLevelEndsTheBlockSilently) {
  Rig rig(1, 2);
  auto slab = std::make_shared<record::Slab>(2, 4096);
  rig.records.recorder = RecWant{{hw_key("C", 0)}, {hw_key("C", 0)}, {}, {slab, nullptr}, 48000};
  Graph g;
  g.node(1);
  g.from_input(0, 1, {1, 1}, 1);
  for (std::uint32_t s : {2u, 3u}) {
    g.node(s);
    EdgeKey k;
    k.from_node = true;
    k.from = NodeKey{1, 1};
    k.tap = 2;
    k.to = NodeKey{s, 1};
    k.kind = edge_kind::Conn{s};
    g.live.edges.push_back(EdgeDesc{k, g.edge_rt(s)});
    g.to_output({s, 1}, 1, 0, 2, 10 + s);
  }
  rig.start(g);
  ASSERT_EQ(rig.plan->levels.size(), 2u);
  // Two mono nodes cost less than a wake-up and would run on the caller: priced up, the
  // level goes to the pool.
  rig.plan->level_cost[1] = kInlineCost + 1;
  pool::Pool pool(2, {}, pool::scratch_of<Scratch>());
  rig.pool = &pool;
  std::fill(rig.ins[0].begin(), rig.ins[0].end(), 0.5f);
  for (int b = 0; b < 20; ++b) ASSERT_TRUE(rig.block(64));
  EXPECT_GT(rig.outs[0][0], 0.0f);
  EXPECT_EQ(slab->track(1)[20 * 64 - 1], rig.outs[0][63]);
  // Units still running from a missed level keep the next one from being published.
  const float left_before = rig.plan->nodes[1].output[0][0];
  rig.plan->nodes[1].output[0][0] = 9.0f;
  pool.shared().pending = 1;
  EXPECT_FALSE(rig.block(64));
  pool.shared().pending = 0;
  EXPECT_EQ(rig.plan->late_level, 1u);
  EXPECT_EQ(rig.plan->nodes[1].output[0][0], 9.0f);  // the late level did not run
  EXPECT_EQ(rig.outs[0][0], 0.0f);
  EXPECT_EQ(slab->written.load(), 21u * 64u);
  EXPECT_EQ(slab->track(0)[20 * 64], 0.5f);  // inputs recorded, outputs silent
  EXPECT_EQ(slab->track(1)[20 * 64], 0.0f);
  (void)left_before;
}

TEST(BlockCycleEdges, SingleUnitLevelsNeverWakeThePool) {
  Rig rig(1, 2);
  Graph g;
  g.node(1);
  g.from_input(0, 1, {1, 1}, 1);
  g.to_output({1, 1}, 1, 0, 2, 2);
  rig.start(g);
  pool::Pool pool(2, {}, pool::scratch_of<Scratch>());
  rig.pool = &pool;
  // So small a plan runs on the caller alone and never touches the pool.
  rig.always_pool = false;
  ASSERT_LE(rig.plan->block_cost * 64, rig.plan->alone_below);
  for (int b = 0; b < 10; ++b) ASSERT_TRUE(rig.block(64));
  EXPECT_EQ(pool.worker_units(), 0u);
  EXPECT_EQ(pool.busy_ns(), 0u);
  // Made to take the pool, its levels of one unit still run on the caller.
  rig.always_pool = true;
  for (int b = 0; b < 10; ++b) ASSERT_TRUE(rig.block(64));
  EXPECT_EQ(pool.worker_units(), 0u);
  EXPECT_GT(pool.busy_ns(), 0u);
}

// ----- nodes -----

TEST(Node, AWatchedStageFeedsTheAnalyserAndAFullFeedOnlyDrops) {
  Rig rig(1, 2);
  Graph g;
  g.node(1);
  g.from_input(0, 1, {1, 1}, 1);
  g.to_output({1, 1}, 1, 0, 2, 2);
  rig.start(g);
  StripRt& rt = *g.rts[1];
  rt.taps = record::analyser_feeds();  // as the owner makes them for the first watch
  rt.analysed = static_cast<std::uint8_t>(Stage::Eq) + 1;
  std::fill(rig.ins[0].begin(), rig.ins[0].end(), 0.25f);
  rig.block(64);
  EXPECT_EQ(rt.taps.a->written.load(), 64u);
  EXPECT_EQ(rt.taps.b->written.load(), 64u);
  EXPECT_EQ(rt.taps.a->track(1)[10], 0.25f);  // a mono strip fills both feed channels
  rt.taps.a->written = rt.taps.a->capacity();
  rt.taps.a->read = 0;
  for (int b = 0; b < 20; ++b) rig.block(64);
  EXPECT_EQ(rt.taps.a->dropped.load(), 20u * 64u);
  EXPECT_EQ(rt.taps.b->written.load(), 21u * 64u);
  EXPECT_FLOAT_EQ(rig.outs[0][10], 0.25f * 0.70710677f);  // the audio plays on (Minus3)
}

TEST(Node, KeysComeOnlyFromNodesThatFinished) {
  Rig rig(1, 2);
  Graph g;
  g.node(1);
  g.node(2);
  g.from_input(0, 1, {1, 1}, 1);
  g.from_input(0, 1, {2, 1}, 2);
  rig.start(g);
  Node& a = rig.plan->nodes[0];
  Node& b = rig.plan->nodes[1];
  for (Node* n : {&a, &b}) {
    n->key_bufs[0] = buffer();
    std::fill(n->key_bufs[0].begin(), n->key_bufs[0].end(), 7.0f);
    n->key1_kind = 2;  // the other node's output
  }
  a.key1_node = 1;  // runs later: no key
  b.key1_node = 0;
  std::fill(rig.ins[0].begin(), rig.ins[0].end(), 0.5f);
  rig.block(64);
  EXPECT_EQ(a.key_bufs[0][3], 7.0f);
  EXPECT_EQ(b.key_bufs[0][3], a.output[0][3]);
  EXPECT_GT(b.key_bufs[0][3], 0.0f);
}

TEST(Node, PolarityRampsThroughZeroAndAGhostStaysFrozen) {
  Rig rig(1, 2);
  Graph g;
  g.node(1);
  g.from_input(0, 1, {1, 1}, 1);
  rig.start(g);
  Node& n = rig.plan->nodes[0];
  std::fill(rig.ins[0].begin(), rig.ins[0].end(), 1.0f);
  rig.block(64);
  g.rts[1]->polarity.target.store(-1.0f);
  rig.block(64);
  const float end = 1.0f + (64.0f / 240.0f) * -2.0f;
  EXPECT_FLOAT_EQ(n.output[0][0], 1.0f);
  EXPECT_FLOAT_EQ(n.output[0][32], 1.0f + 0.5f * (end - 1.0f));
  EXPECT_FLOAT_EQ(g.rts[1]->polarity.value(), end);
  // A ghost: ramps stay, no meters.
  n.quiet = true;
  g.rts[1]->out_peaks[0].take();
  g.rts[1]->fader.target.store(0.1f);
  rig.block(64);
  EXPECT_EQ(g.rts[1]->fader.value(), 1.0f);
  EXPECT_FLOAT_EQ(g.rts[1]->polarity.value(), end);
  EXPECT_EQ(g.rts[1]->out_peaks[0].peek(), 0.0f);
  EXPECT_EQ(n.open_gain[0], n.open_gain[1]);
}

TEST(Node, SectionOutputGainGlidesOverTheFade) {
  for (const std::uint64_t frames : {480u, 48u}) {
    Rig rig(1, 2);
    Graph g;
    g.node(1);
    rig.start(g);
    Node& n = rig.plan->nodes[0];
    rig.block(frames);  // the first adoption jumps
    SectionCoefs c = designed(strip_dsp::params::Section{}, 48000, std::nullopt, 0);
    c.eq_gain = 0.5f;
    c.crossfade = 480;
    g.rts[1]->shared.publish(c);
    rig.block(frames);
    EXPECT_FLOAT_EQ(n.carried->section_gains[1], frames == 480 ? 0.5f : 0.95f) << frames;
  }
}

TEST(Node, ASectionBlockNeverPublishedIsNotAdopted) {
  // A zeroed block would set the EQ's level to 0 and silence the strip.
  Rig rig(1, 2);
  Graph g;
  g.rts[1] = std::make_shared<StripRt>();
  g.node(1);
  g.from_input(0, 1, {1, 1}, 1);
  rig.start(g);
  std::fill(rig.ins[0].begin(), rig.ins[0].end(), 0.5f);
  rig.block(64);
  EXPECT_EQ(rig.plan->nodes[0].carried->section_seq, ~std::uint32_t{0});
  EXPECT_EQ(rig.plan->nodes[0].output[0][10], 0.5f);
}

TEST(Node, TheNewOrderFadesInFromItsFirstFrame) {
  // The previous order had the fader before the inserts, the new one after them: on the
  // before side only the previous order applies the fader gain.
  Node n;
  n.channels = 1;
  n.carried->prefader_rings.emplace_back(2048);
  n.order = strip_dsp::params::kDefaultOrder;
  n.inserts_at = 5;
  n.fader_at = 6;
  n.old_order = std::make_unique<OldOrder>();
  n.old_order->order = n.order;
  std::swap(n.old_order->order[5], n.old_order->order[6]);
  n.old_order->inserts_at = 6;
  n.old_order->fader_at = 5;
  n.old_order->count = 960;
  std::fill(n.output[0].begin(), n.output[0].end(), 1.0f);
  Scratch scratch;
  walk(n, false, SideIo{1, 64, 960}, 0, scratch, SideRamps{0.5f, 0.5f, 1.0f, 1.0f});
  EXPECT_FLOAT_EQ(n.output[0][0], 1.0f / 960.0f + 959.0f / 960.0f * 0.5f);
  EXPECT_FLOAT_EQ(n.output[0][63], 64.0f / 960.0f + 896.0f / 960.0f * 0.5f);
  EXPECT_EQ(n.carried->prefader_rings[0].pos, 0u);  // the replay writes no ring
  EXPECT_FALSE(n.quiet);
  EXPECT_EQ(n.fader_at, 6u);
}

TEST(Node, AReplacingNodeFadesItsDelayedSignalIn) {
  Rig rig(1, 2);
  Graph g;
  g.node(1).delay = 480;
  g.rts[1]->delay.store(480);
  g.from_input(0, 1, {1, 1}, 1);
  rig.start(g);
  Node& n = rig.plan->nodes[0];
  n.carried->has_replaced = true;
  std::fill(rig.ins[0].begin(), rig.ins[0].end(), 1.0f);
  std::vector<float> out;
  for (int b = 0; b < 30; ++b) {
    rig.block(64);
    out.insert(out.end(), n.output[0].begin(), n.output[0].begin() + 64);
  }
  EXPECT_EQ(out[479], 0.0f);
  EXPECT_FLOAT_EQ(out[480], 1.0f / 960.0f);
  EXPECT_FLOAT_EQ(out[480 + 479], 0.5f);
  EXPECT_FLOAT_EQ(out[480 + 959], 1.0f);
  EXPECT_FLOAT_EQ(out[1800], 1.0f);
}

TEST(Node, DelayChangesFadeAndWaitForTheFade) {
  Rig rig(1, 2);
  Graph g;
  g.node(1);
  g.from_input(0, 1, {1, 1}, 1);
  g.to_output({1, 1}, 1, 0, 2, 2);
  rig.start(g);
  Node& n = rig.plan->nodes[0];
  // A step input: every sample 1 from position 0 on; blocks of 64.
  std::fill(rig.ins[0].begin(), rig.ins[0].end(), 1.0f);
  for (int b = 0; b < 20; ++b) rig.block(64);
  g.rts[1]->delay.store(480);
  rig.block(64);
  EXPECT_EQ(n.carried->delay, 480u);
  EXPECT_EQ(n.carried->delay_was, 0u);
  EXPECT_EQ(n.carried->since_delay_change, 64u);
  g.rts[1]->delay.store(100);  // taken only once the first fade ends
  for (int b = 0; b < 14; ++b) rig.block(64);
  EXPECT_EQ(n.carried->delay, 480u);
  rig.block(64);
  EXPECT_EQ(n.carried->delay, 100u);
  // A request past the ring is clamped.
  for (int b = 0; b < 16; ++b) rig.block(64);
  g.rts[1]->delay.store(10'000'000);
  rig.block(64);
  EXPECT_EQ(n.carried->delay, n.carried->delay_rings[0].length() - kBlock);
}

TEST(Node, ChannelsZeroStillCountsAndAdopts) {
  Rig rig(1, 2);
  Graph g;
  g.node(1, 0);
  rig.start(g);
  Node& n = rig.plan->nodes[0];
  n.output[0][0] = 5.0f;
  rig.block(64);
  EXPECT_EQ(n.output[0][0], 5.0f);
  EXPECT_EQ(n.carried->age, 64u);
  EXPECT_NE(n.carried->section_seq, ~std::uint32_t{0});
  EXPECT_EQ(n.carried->input_rings.size(), 0u);
}

TEST(Node, OddSequenceAdoptsNothingAndTheFirstAdoptionJumps) {
  Rig rig(1, 2);
  Graph g;
  g.node(1);
  rig.start(g);
  Node& n = rig.plan->nodes[0];
  rig.block(64);
  const std::uint32_t seq = n.carried->section_seq;
  EXPECT_EQ(n.run->eq.fade_len, 0u);  // first adoption: no cross-fade
  SectionCoefs c = designed(strip_dsp::params::Section{}, 48000, std::nullopt, 0);
  c.eq_gain = 0.5f;
  g.rts[1]->shared.publish(c);
  rig.block(64);
  EXPECT_EQ(n.carried->section_seq, seq + 2);
  EXPECT_EQ(n.carried->section_gains_to[1], 0.5f);
  EXPECT_LT(n.carried->section_gains[1], 1.0f);  // glides
  EXPECT_GT(n.carried->section_gains[1], 0.5f);
}

// ----- adoption -----

TEST(Adopt, FortyWrongHintsFindThirtyTwo) {
  Rig rig(1, 2);
  Graph g;
  for (std::uint32_t s = 1; s <= 40; ++s) {
    g.node(s);
    g.from_input(0, 1, {s, 1}, s);
  }
  rig.start(g);
  for (int b = 0; b < 3; ++b) rig.block(64);
  auto next = rig.build(g);
  for (std::size_t i = 0; i < 40; ++i) {
    ASSERT_TRUE(next->nodes[i].old_index);
    next->nodes[i].old_index = (*next->nodes[i].old_index + 1) % 40;  // every hint wrong
    for (auto& e : next->nodes[i].in_edges) e.old_at = {kNone, 7};
  }
  // An edge whose old edge is fading in would take its fade over, if it were searched.
  rig.plan->nodes[0].in_edges[0].fade = 1;
  EXPECT_EQ(adopt(*next, *rig.plan), 0u);
  int carried = 0;
  for (const Node& n : next->nodes) carried += n.carried->age == 192;
  EXPECT_EQ(carried, 32);
  EXPECT_EQ(next->nodes[0].in_edges[0].fade, 0);
}

TEST(Adopt, AHalfDoneFadeInLeavesAtHalfGain) {
  Plan old, next;
  old.fade_frames = next.fade_frames = 960;
  PEdge o = EdgeRig::hw_edge();
  o.fade = 1;
  o.progress = 480;
  PEdge n = o;
  n.fade = 2;
  n.fade_at = 100;
  n.progress = 0;
  n.old_at = {{kNone, 0}};
  old.out_edges.push_back(o);
  next.out_edges.push_back(n);
  adopt(next, old);
  PEdge& e = next.out_edges[0];
  EXPECT_EQ(e.progress, 100u + 480u);
  EdgeRig r;
  r.run(e, 1);
  EXPECT_FLOAT_EQ(r.dest[0][0], 4033.0f * 0.5f);
  for (int b = 0; b < 7; ++b) r.run(e, 1);
  EXPECT_EQ(e.progress, 1060u);  // finished after 480 frames
}

// The owner displaced plan B from the queue before it ran: plan C, paired against B, meets A.
// B lacks strip 3, so C's pairs name B's places, where A holds other strips; C is matched by
// key instead, and every strip keeps its own state.
TEST(Adopt, APairingMadeAgainstAnotherPlanIsNotApplied) {
  Rig rig(1, 2);
  Graph all, fewer;
  for (std::uint32_t s = 1; s <= 3; ++s) {
    all.node(s);
    all.from_input(0, 1, {s, 1}, s);
    if (s != 3) {
      fewer.node(s);
      fewer.from_input(0, 1, {s, 1}, s);
    }
  }
  rig.start(all);
  for (int b = 0; b < 3; ++b) rig.block(64);
  const Plan& a = *rig.plan;
  auto b = rig.build(fewer);  // never runs
  auto c = rig.build(all);
  ASSERT_EQ(c->pairing.base, b->id);
  std::unordered_map<NodeKey, const StripRun*, NodeKeyHash> runs;
  for (const Node& n : a.nodes) runs[n.key] = n.run.get();
  bool crossed = false;  // applied here, a pair would hand one strip another's state
  for (const auto& p : c->pairing.nodes)
    crossed |= p.from < a.nodes.size() && !(a.nodes[p.from].key == c->nodes[p.to].key);
  EXPECT_TRUE(crossed);
  adopt(*c, *rig.plan);
  for (const Node& n : c->nodes) {
    if (!n.old_index) continue;  // strip 3 was not in B: C has no hint for it
    EXPECT_EQ(n.run.get(), runs.at(n.key)) << n.key.strip;
    EXPECT_EQ(n.carried->age, 192u) << n.key.strip;
  }
}

// A strip's delay line grows from 2048 to 8192 frames when its delay goes from 300 to 5000,
// and shrinks back when it returns to 300; the shrinking plan arrives while the fade still
// reads 5000 back, so the node keeps its long line until a later plan. Each plays what a
// line long enough from the start plays.
TEST(Adopt, ADelayLineGrowsAndShrinksAcrossPlans) {
  const auto play = [](bool rebuild) {
    Rig rig(1, 2);
    Graph g;
    g.node(1);
    g.from_input(0, 1, {1, 1}, 1);
    g.to_output({1, 1}, 1, 0, 2, 2);
    g.rts[1]->delay.store(rebuild ? 300 : 5000);  // without plans: a long line from the start
    rig.start(g);
    g.rts[1]->delay.store(300);
    std::vector<std::unique_ptr<Plan>> retired;
    std::vector<float> out;
    std::vector<std::uint64_t> lengths;
    for (std::uint64_t blk = 0; blk < 160; ++blk) {
      if (blk == 40 || blk == 100) {
        g.rts[1]->delay.store(blk == 40 ? 5000 : 300);
        if (rebuild) retired.push_back(rig.change(g));
      }
      if (blk == 130 && rebuild) retired.push_back(rig.change(g));
      if (blk == 41 || blk == 101 || blk == 131)
        lengths.push_back(rig.plan->nodes[0].carried->delay_rings[0].length());
      // Silence before frame 1024: what a short line never held is silence in both.
      for (std::uint64_t i = 0; i < 64; ++i)
        rig.ins[0][i] = blk * 64 + i < 1024 ? 0.0f : test::sine(440, 0.5, blk * 64 + i);
      EXPECT_TRUE(rig.block(64));
      out.insert(out.end(), rig.outs[0].begin(), rig.outs[0].begin() + 64);
    }
    return std::pair{out, lengths};
  };
  const std::vector<float> reference = play(false).first;
  const auto [out, lengths] = play(true);
  EXPECT_EQ(lengths, (std::vector<std::uint64_t>{8192, 8192, 2048}));
  ASSERT_EQ(out.size(), reference.size());
  EXPECT_GT(*std::max_element(reference.begin(), reference.end()), 0.1f);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    differ += std::bit_cast<std::uint32_t>(out[i]) != std::bit_cast<std::uint32_t>(reference[i]);
  EXPECT_EQ(differ, 0u);
}

TEST(Adopt, ANewRateCarriesOnlyLimitersAndCounters) {
  Rig rig(1, 2);
  Graph g;
  g.node(1);
  g.from_input(0, 1, {1, 1}, 1);
  rig.start(g);
  for (int b = 0; b < 3; ++b) rig.block(64);
  auto next = rig.build(g);
  next->node_ring_len *= 2;
  adopt(*next, *rig.plan);
  EXPECT_EQ(next->blocks, 3u);
  EXPECT_EQ(next->nodes[0].carried->age, 0u);
}

// ----- taps -----

struct TapRig {
  Plan plan;
  std::vector<Buf> ins, outs;
  std::shared_ptr<record::Slab> slab = std::make_shared<record::Slab>(3, 48000);
  TapRig() {
    ins.assign(1, buffer());
    outs.assign(1, buffer());
    RecTap r;
    r.inputs = {0};
    r.outputs = {0};
    r.taps.push_back(buffer());
    r.slabs.a = slab;
    plan.rec = std::move(r);
    std::fill(ins[0].begin(), ins[0].end(), 0.5f);
    std::fill(outs[0].begin(), outs[0].end(), 0.25f);
    std::fill(plan.rec->taps[0].begin(), plan.rec->taps[0].end(), 0.125f);
  }
};

TEST(Taps, RecorderSlab) {
  {  // full: the block is dropped
    TapRig t;
    t.slab->written = 47900;
    take_inputs(t.plan, t.ins, 256);
    EXPECT_EQ(t.slab->dropped.load(), 256u);
    record_outputs(t.plan, t.outs, false);
    EXPECT_EQ(t.slab->written.load(), 47900u);
  }
  {  // a block across the end: 200 frames at the end, 56 at the start
    TapRig t;
    t.slab->written = 47800;
    t.slab->read = 47800;
    take_inputs(t.plan, t.ins, 256);
    record_outputs(t.plan, t.outs, false);
    EXPECT_EQ(t.slab->written.load(), 48056u);
    EXPECT_EQ(t.slab->track(0)[47999], 0.5f);
    EXPECT_EQ(t.slab->track(1)[55], 0.25f);
    EXPECT_EQ(t.slab->track(2)[55], 0.125f);
    EXPECT_EQ(t.slab->track(2)[56], 0.0f);
  }
  {  // two input sides in a row: the first block's outputs are published silent
    TapRig t;
    take_inputs(t.plan, t.ins, 64);
    take_inputs(t.plan, t.ins, 64);
    EXPECT_EQ(t.slab->written.load(), 64u);
    EXPECT_EQ(t.slab->track(0)[0], 0.5f);
    EXPECT_EQ(t.slab->track(1)[0], 0.0f);
    record_outputs(t.plan, t.outs, false);
    EXPECT_EQ(t.slab->written.load(), 128u);
    EXPECT_EQ(t.slab->track(1)[64], 0.25f);
  }
}

TEST(Taps, PlayerSeekAndTrackOff) {
  Plan plan;
  auto player = std::make_shared<play::Player>(48000, 2, 4096, 1'000'000);
  PlayerTap tap;
  tap.inputs = {0, 1};
  tap.player = player;
  plan.player = tap;
  std::vector<Buf> ins(2, buffer());
  for (std::size_t t = 0; t < 2; ++t) {
    std::fill(player->ring(t).begin(), player->ring(t).end(), 1.0f);
    player->on(t) = true;
    player->gain(t).store(1.0f);
  }
  player->written = 4096;
  player->fade_step.store(1.0f / 128.0f);
  player->paused = false;
  const auto block = [&] {
    for (auto& b : ins) std::fill(b.begin(), b.end(), 0.0f);
    take_inputs(plan, ins, 64);
  };
  block();  // fades in: sample j carries j / 128
  EXPECT_FLOAT_EQ(ins[0][0], 1.0f / 128.0f);
  EXPECT_FLOAT_EQ(ins[0][63], 0.5f);
  block();
  EXPECT_FLOAT_EQ(player->fade.load(), 1.0f);
  // Track 1 off: its gain falls by the step per sample and it stops once at 0.
  player->on(1) = false;
  block();
  EXPECT_FLOAT_EQ(ins[1][0], 127.0f / 128.0f);
  EXPECT_FLOAT_EQ(ins[0][0], 1.0f);
  block();
  block();
  EXPECT_EQ(player->gain(1).load(), 0.0f);
  EXPECT_EQ(ins[1][5], 0.0f);
  // A seek: fade out, empty the ring, jump, fade back in.
  player->seek_to = 96000;
  player->flush = true;
  block();
  block();
  EXPECT_EQ(player->fade.load(), 0.0f);
  EXPECT_TRUE(player->flush.load());
  block();
  EXPECT_FALSE(player->flush.load());
  EXPECT_EQ(player->read.load(), player->written.load());
  EXPECT_EQ(player->played.load(), 96000u);
  player->written = player->written + 4096;
  block();
  EXPECT_FLOAT_EQ(ins[0][63], 0.5f);
  EXPECT_EQ(player->underruns.load(), 0u);
}

TEST(Taps, NoiseIsKnownPerCounterAndChannel) {
  Plan plan;
  plan.noise = std::make_shared<std::atomic<std::uint64_t>>(7);
  std::vector<Buf> a(2, buffer()), b(2, buffer());
  take_inputs(plan, a, 256);
  plan.noise->store(7);
  take_inputs(plan, b, 256);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_NE(std::vector<float>(a[0].begin(), a[0].begin() + 256),
            std::vector<float>(a[1].begin(), a[1].begin() + 256));
  float peak = 0.0f;
  for (int i = 0; i < 256; ++i) peak = std::max(peak, std::fabs(a[0][i]));
  EXPECT_LE(peak, 0.17f);
  EXPECT_GT(peak, 0.1f);
}

}  // namespace
}  // namespace engine::plan
