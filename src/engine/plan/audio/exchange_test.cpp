#include "src/engine/plan/audio/exchange.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "src/engine/plan/testing/exchange.hpp"

namespace engine::plan {
namespace exchange_test {

using test::HostStandIn;
using test::Member;
using test::member_node;
using test::play;

Plan one_node(Node n) {
  Plan p;
  if (n.sandbox) p.sandboxes.push_back(n.sandbox);
  p.nodes.push_back(std::move(n));
  return p;
}

const auto constant = [](float v) { return [v](std::uint64_t, std::uint32_t) { return v; }; };

TEST(HostExchange, ChunkEndsStampAndWakeTheHost) {
  struct Case {
    std::uint32_t gather;
    std::optional<std::uint32_t> offset;
    std::vector<int> waking_blocks;  // 1-based
  };
  const std::vector<Case> cases{
      {1, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8}},
      {4, std::nullopt, {4, 8}},
      {4, 2, {2, 6}},  // staggered members end their chunks in different blocks
      {4, 1, {3, 7}},
  };
  for (const Case& c : cases) {
    block_tick().store(0);
    Member m(c.gather, 64);
    m.rt->slot_offset = c.offset;
    Plan p = one_node(member_node(m, 2));
    Scratch scratch;
    std::vector<int> woke;
    for (int b = 1; b <= 8; ++b) {
      const auto before = m.wakes();
      play(p, 64, constant(0.1f), scratch);
      if (m.wakes() != before) {
        woke.push_back(b);
        EXPECT_EQ(m.seg->stamp_ns, m.rt->last_commit_ns.load()) << b;
      }
    }
    EXPECT_EQ(woke, c.waking_blocks) << c.gather << " " << c.offset.value_or(0);
    EXPECT_EQ(m.seq(), c.offset.value_or(0) + 8u);
    EXPECT_EQ(m.seg->block_frames, 64u);
  }
}

TEST(HostExchange, ADeferredWakeWaitsForTheBlockCycle) {
  block_tick().store(0);
  Member m(1, 64);
  m.rt->defer_wake = true;
  Plan p = one_node(member_node(m, 1));
  Scratch scratch;
  read_returns(p, 64);
  run_inserts(p.nodes[0], nullptr, test::info(64), 64, scratch);
  EXPECT_EQ(m.wakes(), 0u);
  EXPECT_TRUE(m.rt->wake_due.load());
  wake_deferred(p);
  EXPECT_EQ(m.wakes(), 1u);
  EXPECT_FALSE(m.rt->wake_due.load());
  wake_deferred(p);
  EXPECT_EQ(m.wakes(), 1u);
}

// A host process is woken once at the block's end however many of its members completed a
// chunk: its lane's pass serves them all, and every further wake would only be a system call
// here and an empty pass there.
TEST(HostExchange, DeferredWakesWakeEachHostOnce) {
  Member a(1, 64), b(1, 64), c(1, 64), own(1, 64, false);
  b.rt->proc_word = &a.word;  // a and b share one host process
  Plan p;
  p.sandboxes = {a.rt, b.rt, c.rt, own.rt};
  for (int block = 1; block <= 3; ++block) {
    for (const auto& sb : p.sandboxes) sb->wake_due.store(true);
    wake_deferred(p);
    EXPECT_EQ(a.wakes(), static_cast<std::uint32_t>(block));
    EXPECT_EQ(b.wakes(), 0u);
    EXPECT_EQ(c.wakes(), static_cast<std::uint32_t>(block));
    for (const auto& sb : p.sandboxes) EXPECT_FALSE(sb->wake_due.load());
  }
  // Only members that completed a chunk wake their host.
  b.rt->wake_due.store(true);
  wake_deferred(p);
  EXPECT_EQ(a.wakes(), 4u);
  EXPECT_EQ(c.wakes(), 3u);
}

TEST(HostExchange, SlotsFillByLaneWithZerosForMissingChannelsAndShortBlocks) {
  struct Case {
    std::string name;
    std::uint64_t channels;
    bool alone;
    std::uint8_t lane;
    std::array<float, 4> feeds;  // feed 0 ch 0, ch 1, feed 1 ch 0, ch 1; 9 = untouched
  };
  const std::vector<Case> cases{
      {"stereo alone", 2, true, 0, {1, 2, 1, 2}},
      {"mono alone", 1, true, 0, {1, 0, 1, 0}},
      {"stereo lane 1", 2, false, 1, {9, 9, 1, 2}},
      {"mono lane 0", 1, false, 0, {1, 0, 9, 9}},
  };
  for (const Case& c : cases) {
    block_tick().store(0);
    Member m(2, 64);
    for (auto& feed : m.seg->input[0])
      for (auto& ch : feed.ch) std::fill(std::begin(ch), std::end(ch), 9.0f);
    Node n = member_node(m, c.channels);
    n.sandbox_alone = c.alone;
    n.lane = c.lane;
    Plan p = one_node(std::move(n));
    Scratch scratch;
    play(
        p, 48, [](std::uint64_t ch, std::uint32_t) { return ch + 1.0f; }, scratch);
    for (int f = 0; f < 2; ++f)
      for (int ch = 0; ch < 2; ++ch) {
        const float want = c.feeds[2 * f + ch];
        const float* x = m.seg->input[0][f].ch[ch];
        EXPECT_EQ(x[0], want) << c.name << " feed " << f << " ch " << ch;
        EXPECT_EQ(x[47], want) << c.name;
        // The rest of the 64-frame slot is zero; the next slot is not touched.
        EXPECT_EQ(x[48], want == 9 ? 9.0f : 0.0f) << c.name;
        EXPECT_EQ(x[63], want == 9 ? 9.0f : 0.0f) << c.name;
        EXPECT_EQ(x[64], 9.0f) << c.name;
      }
    EXPECT_EQ(m.seg->block_frames, 48u) << c.name;
  }
}

TEST(HostExchange, ModesDecideWhoWritesAndTheGhostBlendsIntoItsTwin) {
  struct Case {
    std::string name;
    std::uint32_t mode, hold;
    bool twin;
    std::uint32_t age_before;  // this node's, or its twin's for mode 2
    bool writes;
  };
  const std::vector<Case> cases{
      {"off", 0, 0, false, 0, false},
      {"live before its hold", 3, 128, false, 64, false},
      {"live at its hold", 3, 128, false, 128, true},
      {"ghost without twin", 2, 0, false, 0, false},
      {"ghost within hold and fade", 2, 128, true, 128 + test::kFade - 1, true},
      {"ghost after hold and fade", 2, 128, true, 128 + test::kFade, false},
  };
  for (const Case& c : cases) {
    block_tick().store(0);
    Member m(1, 64);
    Node n = member_node(m, 1);
    n.sandbox_mode = c.mode;
    n.sandbox_hold = c.hold;
    n.carried->age = c.mode == 3 ? c.age_before + 64 : 64;
    Node twin = member_node(m, 1);
    twin.carried->age = c.age_before + 64;
    std::vector<float> ones(64, 1.0f);
    twin.carried->input_rings[0].write(ones);
    std::fill_n(n.output[0].data(), 64, 0.0f);
    Scratch scratch;
    run_inserts(n, c.twin ? &twin : nullptr, test::info(64), 64, scratch);
    EXPECT_EQ(m.seq(), c.writes ? 1u : 0u) << c.name;
    EXPECT_EQ(m.wakes(), c.writes ? 1u : 0u) << c.name;
  }
  // The blend: at the start of the last fade the ghost still sends its own signal (0), one fade
  // later it would send all of the twin's (1).
  block_tick().store(0);
  Member m(1, 64);
  Node ghost = member_node(m, 1);
  ghost.sandbox_mode = 2;
  ghost.sandbox_hold = 0;
  Node twin = member_node(m, 1);
  twin.carried->age = 480 + 64;
  std::vector<float> ones(64, 1.0f);
  twin.carried->input_rings[0].write(ones);
  std::fill_n(ghost.output[0].data(), 64, 0.0f);
  Scratch scratch;
  run_inserts(ghost, &twin, test::info(64), 64, scratch);
  EXPECT_FLOAT_EQ(m.seg->input[0][0].ch[0][0], 480.0f / test::kFade);
  EXPECT_FLOAT_EQ(m.seg->input[0][0].ch[0][10], 490.0f / test::kFade);
}

TEST(HostExchange, ABlockNobodyWroteIsNotCommitted) {
  block_tick().store(0);
  Member m(1, 64);
  Node n = member_node(m, 2);
  n.sandbox_mode = 0;  // inactive, but still the member's committer
  Plan p = one_node(std::move(n));
  Scratch scratch;
  for (int b = 0; b < 4; ++b) play(p, 64, constant(0.3f), scratch);
  EXPECT_EQ(m.seq(), 0u);
  EXPECT_EQ(m.wakes(), 0u);
  EXPECT_EQ(m.rt->last_commit_ns.load(), 0u);
  EXPECT_EQ(m.seg->stamp_ns, 0u);
}

// Block j carries the value j + 1; the host halves it.
struct Played {
  std::vector<bool> ok;
  std::vector<float> returned, out;
};

Played run_blocks(Member& m, HostStandIn& host, int blocks, std::uint32_t frames = 64,
                  const std::function<void(int)>& between = {}) {
  Plan p = one_node(member_node(m, 2));
  Scratch scratch;
  Played r;
  for (int j = 0; j < blocks; ++j) {
    if (between) between(j);
    play(p, frames, constant(static_cast<float>(j + 1)), scratch);
    host.serve(m);
    r.ok.push_back(p.nodes[0].returned_ok);
    r.returned.push_back(p.nodes[0].returned[1][frames - 1]);
    r.out.push_back(p.nodes[0].output[0][frames - 1]);
  }
  return r;
}

TEST(HostExchange, ReturnsArriveTwoGathersLessOneBlocksLate) {
  for (const std::uint32_t d : {1u, 2u, 4u})
    for (const bool own_word : {true, false}) {
      block_tick().store(0);
      Member m(d, 64, own_word);
      HostStandIn host;
      const Played r = run_blocks(m, host, 40);
      const int lag = static_cast<int>(2 * d - 1);
      for (int j = 0; j < 40; ++j) {
        ASSERT_EQ(r.ok[j], j >= lag) << "gather " << d << " block " << j;
        if (j >= lag) {
          EXPECT_EQ(r.returned[j], 0.5f * static_cast<float>(j - lag + 1)) << j;
        }
      }
      // Once faded in, the output is the host's signal alone.
      EXPECT_EQ(r.out[39], 0.5f * static_cast<float>(39 - lag + 1)) << d;
      EXPECT_EQ(m.rt->late.load(), 0u);
      if (own_word) {
        EXPECT_EQ(m.wakes(), 40u / d);
      }
    }
}

TEST(HostExchange, ReturnsForAnotherChainOrBlockOrAStaleChunkAreRefused) {
  struct Case {
    std::string name;
    std::uint32_t epoch = 7, latency = 0, node_epoch = 7, frames = 64;
    bool answer = true;
  };
  const std::vector<Case> cases{
      {.name = "wrong epoch", .epoch = 8},
      {.name = "wrong latency word", .latency = 32},
      {.name = "no chain yet", .epoch = 0, .node_epoch = 0},
      {.name = "another block length", .frames = 32},
      {.name = "host silent", .answer = false},
  };
  for (const Case& c : cases) {
    block_tick().store(0);
    Member m(2, 64);
    HostStandIn host;
    host.epoch = c.epoch;
    host.latency = c.latency;
    host.answer = c.answer;
    Plan p = one_node(member_node(m, 2, 0, c.node_epoch));
    Scratch scratch;
    for (int j = 0; j < 12; ++j) {
      play(p, c.frames, constant(static_cast<float>(j + 1)), scratch);
      host.serve(m);
      EXPECT_FALSE(p.nodes[0].returned_ok) << c.name << " " << j;
      // The dry path: the node's own signal (latency 0).
      EXPECT_EQ(p.nodes[0].output[0][c.frames - 1], static_cast<float>(j + 1)) << c.name;
    }
  }
}

TEST(HostExchange, LateChunksAreCountedOnceTheHostHasAnswered) {
  block_tick().store(0);
  Member m(2, 64);
  HostStandIn host;
  const Played r = run_blocks(m, host, 12, 64, [&](int j) { host.answer = j < 6 || j >= 9; });
  EXPECT_EQ(m.rt->late.load(), 1u);
  EXPECT_TRUE(m.rt->count_late.load());
  // Chunk 3 (blocks 6 and 7) was never answered: blocks 9 and 10 play dry.
  EXPECT_EQ(std::vector<bool>(r.ok.begin() + 8, r.ok.end()),
            (std::vector<bool>{true, false, false, true}));
}

TEST(HostExchange, AHostWritingSeqChangesNothing) {
  block_tick().store(0);
  Member clean(2, 64);
  HostStandIn h1;
  const Played want = run_blocks(clean, h1, 30);
  block_tick().store(0);
  Member m(2, 64);
  HostStandIn h2;
  const Played got = run_blocks(m, h2, 30, 64, [&](int j) {
    if (j > 0) shm::at(m.seg->seq).store(0xFFFF0000u + 17 * j);  // after the host has served
  });
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.returned, want.returned);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(m.rt->count.load(), 30u);
}

TEST(HostExchange, NoReturnIsLostAcrossTheWrapOfSeq) {
  for (const std::uint32_t d : {1u, 3u, 4u}) {
    Member m(d, 64);
    const std::uint64_t wrap = shm::seq_modulus(d);
    const std::uint64_t start = (wrap - 100) / d * d;  // a chunk start 100 blocks or so before
    m.rt->count.store(start);
    m.rt->started.store(true);
    shm::at(m.seg->seq).store(static_cast<std::uint32_t>(start % wrap));
    HostStandIn host;
    const Played r = run_blocks(m, host, 220);
    const int lag = static_cast<int>(2 * d - 1);
    int lost = 0;
    for (int j = lag; j < 220; ++j)
      if (!r.ok[j] || r.returned[j] != 0.5f * static_cast<float>(j - lag + 1)) ++lost;
    EXPECT_EQ(lost, 0) << "gather " << d;
    EXPECT_EQ(m.seq(), static_cast<std::uint32_t>((start + 220) % wrap)) << d;
    EXPECT_LT(m.seq(), 200u) << "wrapped";
  }
}

TEST(HostExchange, NonNumbersFromTheHostArriveAsSilence) {
  block_tick().store(0);
  Member m(1, 64);
  HostStandIn host;
  host.nan = true;
  Node n = member_node(m, 2);
  AfterTap tap;
  tap.rings = {Ring(256), Ring(256)};
  tap.point = 2;
  n.after_taps.push_back(std::move(tap));
  Plan p = one_node(std::move(n));
  Scratch scratch;
  for (int j = 0; j < 30; ++j) {
    play(p, 64, constant(1.0f), scratch);
    host.serve(m);
  }
  const Node& node = p.nodes[0];
  ASSERT_TRUE(node.returned_ok);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(node.returned[c][i], 0.0f);
      ASSERT_TRUE(std::isfinite(node.output[c][i]));
    }
  for (const Ring& ring : node.after_taps[0].rings)
    for (float x : ring.buf) ASSERT_TRUE(std::isfinite(x));
}

TEST(HostExchange, AfterInsertTapsTakeTheHostsTapAtTheirPoint) {
  block_tick().store(0);
  Member m(1, 64);
  HostStandIn host;
  Node n = member_node(m, 2);
  AfterTap tap;
  tap.rings = {Ring(64), Ring(64)};
  tap.point = 2;  // the stand-in's tap p carries the input × (p + 1)
  n.after_taps.push_back(std::move(tap));
  Plan p = one_node(std::move(n));
  Scratch scratch;
  for (int j = 0; j < 40; ++j) {
    play(p, 64, constant(1.0f), scratch);
    host.serve(m);
  }
  EXPECT_EQ(p.nodes[0].after_taps[0].rings[0].buf[5], 3.0f);
  EXPECT_EQ(p.nodes[0].after_taps[0].rings[1].buf[5], 3.0f);
}

// The return mix alone: returns handed in by setting `returned_ok`, dry signal 0.25, wet 1.
struct MixRig {
  Member m{1, 128};
  Node node = member_node(m, 1);
  Scratch scratch;
  MixRig(std::uint32_t latency) {
    node.sandbox_mode = 0;  // only the mix matters here
    node.latency = latency;
    node.pre_latency = latency;
  }
  void block(bool ok) {
    node.returned_ok = ok;
    std::fill_n(node.returned[0].data(), 128, 1.0f);
    std::fill_n(node.output[0].data(), 128, 0.25f);
    node.carried->input_rings[0].write({node.output[0].data(), 128});
    run_inserts(node, nullptr, test::info(128), 128, scratch);
  }
};

TEST(ReturnMix, AfterAMissLatency960AtBlocks128IgnoresNineValidBlocksThenFadesIn) {
  MixRig r(960);
  r.node.pre_latency = 0;                       // no stall fade: only readiness is at stake
  for (int j = 0; j < 40; ++j) r.block(false);  // the dry ring fills
  r.block(true);
  for (int j = 0; j < 8; ++j) {
    r.block(true);
    EXPECT_EQ(r.node.carried->wet, 0.0f) << j;
    EXPECT_EQ(r.node.output[0][127], 0.25f) << j;
  }
  r.block(true);
  EXPECT_NEAR(r.node.carried->wet, 128.0f / test::kFade, 1e-5);
  for (int j = 0; j < 10; ++j) r.block(true);
  EXPECT_EQ(r.node.carried->wet, 1.0f);
  EXPECT_EQ(r.node.output[0][127], 1.0f);
}

TEST(ReturnMix, AMissedBlockFadesFromTheReturnedSignalToTheDryPath) {
  MixRig r(0);
  for (int j = 0; j < 20; ++j) r.block(true);
  ASSERT_EQ(r.node.output[0][127], 1.0f);
  // From the last returned sample, the step to the dry path falls by one fade step a frame.
  std::vector<float> out;
  for (int j = 0; j < 8; ++j) {
    r.block(false);
    out.insert(out.end(), r.node.output[0].begin(), r.node.output[0].begin() + 128);
    EXPECT_EQ(r.node.carried->wet, 0.0f);
    EXPECT_EQ(r.node.carried->dry_gain, 1.0f);
  }
  for (std::uint32_t i : {0u, 1u, 500u, test::kFade - 2})
    EXPECT_NEAR(out[i], 0.25f + 0.75f * static_cast<float>(test::kFade - 1 - i) / test::kFade,
                1e-5f)
        << i;
  for (std::size_t i = test::kFade - 1; i < out.size(); ++i) ASSERT_EQ(out[i], 0.25f) << i;
}

// A sine through an insert that returns it inverted (as the test delay does) or unchanged,
// answered in lockstep but for the chunks `late` names: the output never steps further from
// one sample to the next than the sine itself does plus the fade's share of the cut, and never
// grows louder than the sine.
TEST(ReturnMix, LateChunksNeverMakeTheOutputJump) {
  struct Case {
    std::uint32_t gather;
    float gain;
  };
  constexpr std::uint32_t kBlock = 32, kRate = 48000;
  constexpr double kHz = 997.0, kLevel = 0.5;
  const double slope = kLevel * 2 * std::numbers::pi * kHz / kRate;
  for (const Case c : {Case{1, -1.0f}, Case{4, -1.0f}, Case{1, 1.0f}, Case{4, 1.0f}}) {
    const std::string row = "gather " + std::to_string(c.gather) + " gain " + std::to_string(c.gain);
    block_tick().store(0);
    Member m(c.gather, kBlock);
    HostStandIn host;
    const std::uint32_t latency = (2 * c.gather - 1) * kBlock;
    host.latency = latency;
    host.gain = c.gain;
    Plan p = one_node(member_node(m, 1, latency));
    Scratch scratch;
    std::uint64_t at = 0;
    const auto sine = [&](std::uint64_t, std::uint32_t i) {
      return static_cast<float>(kLevel * std::sin(2 * std::numbers::pi * kHz *
                                                  static_cast<double>(at + i) / kRate));
    };
    // Chunks left unanswered at several phases of the sine, one while the return fades in.
    const std::vector<std::uint32_t> late{400, 1100, 1510, 1530, 1800, 2203, 2500};
    std::vector<float> out;
    int dry = 0;
    for (std::uint32_t j = 0; j < 3000; ++j, at += kBlock) {
      play(p, kBlock, sine, scratch);
      host.answer = std::none_of(late.begin(), late.end(),
                                 [&](std::uint32_t s) { return j >= s && j < s + c.gather; });
      host.serve(m);
      if (j > 300 && !p.nodes[0].returned_ok) ++dry;
      out.insert(out.end(), p.nodes[0].output[0].begin(), p.nodes[0].output[0].begin() + kBlock);
    }
    EXPECT_GE(dry, static_cast<int>(late.size() * c.gather)) << row;
    // A cut is at most the inverted signal against the dry one: twice the level.
    const double bound = slope + 2 * kLevel / test::kFade + 1e-5;
    double worst = 0, peak = 0;
    for (std::size_t i = 300 * kBlock; i < out.size(); ++i) {
      worst = std::max(worst, std::abs(double(out[i]) - out[i - 1]));
      peak = std::max(peak, std::abs(double(out[i])));
    }
    EXPECT_LE(worst, bound) << row;
    EXPECT_LE(peak, kLevel + 1e-5) << row;
    // An insert that returns its input unchanged: the cut has no step and the output is the
    // delayed input throughout.
    if (c.gain == 1.0f) {
      for (std::size_t i = 300 * kBlock; i < out.size(); ++i)
        ASSERT_NEAR(out[i], kLevel * std::sin(2 * std::numbers::pi * kHz *
                                              static_cast<double>(i - latency) / kRate),
                    1e-5)
            << row << " " << i;
    }
  }
}

TEST(ReturnMix, AWaitPastFiftyMillisecondsCountsOneStallAndFadesTheDryPath) {
  MixRig r(64);
  for (int j = 0; j < 100; ++j) r.block(false);
  EXPECT_EQ(r.m.rt->stalls.load(), 1u);
  EXPECT_EQ(r.m.rt->max_wait_blocks.load(), 100u);
  EXPECT_EQ(r.node.carried->dry_gain, 0.0f);
  EXPECT_EQ(r.node.output[0][127], 0.0f);
  r.block(true);
  EXPECT_EQ(r.node.carried->waited, 0u);
  for (int j = 0; j < 30; ++j) r.block(false);
  EXPECT_EQ(r.m.rt->stalls.load(), 2u);
  // A quiet node (no meters watch it) leaves the counters alone.
  MixRig q(64);
  q.node.quiet = true;
  for (int j = 0; j < 30; ++j) q.block(false);
  EXPECT_EQ(q.m.rt->stalls.load(), 0u);
}

TEST(ReturnMix, ANodeThatStartsSilentNeverPlaysItsDryPath) {
  MixRig r(0);
  r.node.starts_silent = true;
  r.node.carried->dry_gain = 0.0f;
  for (int j = 0; j < 5; ++j) r.block(false);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(r.node.output[0][i], 0.0f);
}

}  // namespace exchange_test
}  // namespace engine::plan
