#include "src/engine/secondary/ring.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace engine::secondary {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

void push(Ring& r, std::uint64_t frames, std::uint64_t now, float v = 1.0F, std::uint32_t block = 0) {
  r.push_block(frames, block, now, [&](std::uint64_t, std::uint64_t) { return v; });
}

// begin_pop over a 48 kHz mono ring with a 256-frame consumer; the producer pushed at 1 s.
TEST(RingTest, BeginPopCases) {
  struct Case {
    const char* name;
    std::uint64_t fill;       // frames before the call
    bool started;             // a block was popped earlier (ring not centring)
    std::uint64_t now_ms;     // of the call; the producer pushed at 1000 ms
    bool expect;
    std::uint64_t left;       // frames left in the ring afterwards
    std::uint32_t ran_out;
  };
  // Target while centring: 0.5 ms (24) + producer 256 + consumer 256 = 536, want 792.
  const std::array<Case, 7> cases{{
      {"centring, short of the target", 791, false, 1000, false, 791, 0},
      {"centring, exactly the target", 792, false, 1000, true, 536, 0},
      {"centring, excess within 4 blocks", 792 + 1024, false, 1000, true, 536, 0},
      {"centring, excess beyond 4 blocks drops 4 blocks", 792 + 1025, false, 1000, false, 793, 0},
      {"running, enough", 300, true, 1001, true, 44, 0},
      {"running, ran dry", 255, true, 1001, false, 0, 1},
      {"running, paused over 50 ms re-centres", 2000, true, 1052, false, 2000 - 4 * 256, 0},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring r(1, 48000);
    r.consumer_block = 256;
    if (c.started) {
      push(r, 792, 1000 * kMs, 1.0F, 256);
      ASSERT_TRUE(r.begin_pop(256, 1000 * kMs));
      r.discard(r.length());
    }
    push(r, c.fill, 1000 * kMs, 1.0F, 256);
    EXPECT_EQ(r.begin_pop(256, c.now_ms * kMs), c.expect);
    EXPECT_EQ(r.avail_frames() - (c.expect ? 256 : 0), c.left);
    EXPECT_EQ(r.ran_out.load(), c.ran_out);
    if (!c.started) {
      EXPECT_EQ(r.pushed.load() - r.popped.load(), c.left) << "popped counts what was taken";
    }
  }
}

TEST(RingTest, DryRingZeroesLowWaterAndCentresAgain) {
  Ring r(2, 48000);
  r.consumer_block = 64;
  push(r, 64 + 128 + 24 + 64, 1);  // producer block 0 here: target 24 + 64 + 64... reached
  ASSERT_TRUE(r.begin_pop(64, 1));
  EXPECT_EQ(r.recentres.load(), 1U);
  r.discard(64 * 2);
  EXPECT_FALSE(r.begin_pop(1000, 2));
  EXPECT_EQ(r.low_water.load(), 0U);
  EXPECT_TRUE(r.centring());
  EXPECT_EQ(r.length(), 0U);
}

// A block without room is dropped whole; once the consumer took a first block that is an
// overflow (counted, and the ring re-centres). Before, the ring is still filling for a consumer
// that has not started, and its first centring trims it: nothing is counted.
TEST(RingTest, OverflowDropsTheWholeBlockAndWantsARecentre) {
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started ? "after the first centring" : "before the first centring");
    Ring r(2, 48000);
    std::uint64_t room = 10;
    if (started) {
      push(r, 24 + 8, 5);  // the target, 0.5 ms (24 frames), and the consumer's 8 frames
      ASSERT_TRUE(r.begin_pop(8, 5));
      r.discard(8 * 2);
      room += 24;
    }
    push(r, kRingFrames - room, 5);
    EXPECT_FALSE(r.push_block(11, 11, 6, [](auto, auto) { return 2.0F; }));
    EXPECT_EQ(r.avail_frames(), kRingFrames - 10);
    EXPECT_EQ(r.ran_out.load(), started ? 1U : 0U);
    EXPECT_EQ(r.recentre_wanted.load(), started ? 1 : 0);
    EXPECT_TRUE(r.push_block(10, 10, 7, [](auto, auto) { return 2.0F; })) << "exactly the room fits";
    EXPECT_EQ(r.free_space(), 0U);
    EXPECT_EQ(r.max_push_gap_ns.load(), 2U);
  }
}

// A ring its consumer reaches only after it overflowed (a follower's link taken by the clock
// side 0.7 s after its streams started) centres once: its initial fill, no underrun, no slip.
TEST(RingTest, AConsumerThatStartsLateFindsItsFirstCentringOnly) {
  Ring r(1, 48000);
  r.consumer_block = 256;
  std::uint64_t t = 0;
  for (int i = 0; i < 140; ++i, t += 5'333'333) push(r, 256, t, 1.0F, 256);  // 747 ms
  bool ready = false;
  for (int i = 0; i < 60 && !ready; ++i, t += 5'333'333) {
    push(r, 256, t, 1.0F, 256);
    ready = r.begin_pop(256, t);
    if (ready) r.discard(256);
  }
  ASSERT_TRUE(ready);
  for (int i = 0; i < 100; ++i, t += 5'333'333) {
    push(r, 256, t, 1.0F, 256);
    ASSERT_TRUE(r.begin_pop(256, t));
    r.discard(256);
  }
  EXPECT_EQ(r.recentres.load(), 1U);
  EXPECT_EQ(r.ran_out.load(), 0U);
}

// A consumer whose own period is long (4459 clock frames per follower cycle, 93 ms) is not a
// pause; one that skips more than twice its period is.
TEST(RingTest, PauseLimitFollowsALongConsumerPeriod) {
  Ring r(1, 48000);
  r.consumer_block = 4459;
  EXPECT_EQ(r.pause_limit_ns(4459), 185'791'666U);
  r.consumer_block = 256;
  EXPECT_EQ(r.pause_limit_ns(256), 50 * kMs);
  r.consumer_block = 0;
  EXPECT_EQ(r.pause_limit_ns(3000), 125 * kMs) << "the consumer's own frames when it wrote no block";

  Ring slow(1, 48000);
  slow.consumer_block = 4459;
  slow.producer_block = 256;
  push(slow, 20000, 1000 * kMs, 1.0F, 256);
  ASSERT_TRUE(slow.begin_pop(4459, 1000 * kMs));
  slow.discard(4459);
  push(slow, 4459, 1093 * kMs, 1.0F, 256);
  EXPECT_TRUE(slow.begin_pop(4459, 1093 * kMs)) << "a 93 ms period is no pause";
  slow.discard(4459);
  EXPECT_EQ(slow.recentres.load(), 1U);
  push(slow, 10000, 1280 * kMs, 1.0F, 256);
  EXPECT_FALSE(slow.begin_pop(4459, 1280 * kMs));
  EXPECT_TRUE(slow.centring()) << "187 ms is more than twice the period";
  // Its producer was away as long: the centring ends once it pushes on time again.
  push(slow, 256, 1280 * kMs + 5'333'333, 1.0F, 256);
  EXPECT_TRUE(slow.begin_pop(4459, 1280 * kMs + 5'333'333));
  EXPECT_EQ(slow.recentres.load(), 2U);
}

TEST(RingTest, PopLinksCopiesZeroesOrDrains) {
  auto fits = Link::make(48000, 48000, 2, 0);
  auto wide = Link::make(48000, 48000, 3, 0);
  for (auto* l : {fits.get(), wide.get()}) {
    l->input->push_block(4, 4, 1, [&](std::uint64_t f, std::uint64_t k) { return float(f * 10 + k); });
  }
  std::vector<LinkEntry> e{{fits, 1, 0, true}, {wide, 2, 0, true}};
  std::vector<std::array<float, 4>> dest(4, {9, 9, 9, 9});
  pop_links<std::array<float, 4>>(e, dest, 4);
  EXPECT_EQ(dest[1], (std::array<float, 4>{0, 10, 20, 30}));
  EXPECT_EQ(dest[2], (std::array<float, 4>{1, 11, 21, 31}));
  EXPECT_EQ(dest[3], (std::array<float, 4>{9, 9, 9, 9})) << "a follower that does not fit writes nothing";
  EXPECT_EQ(wide->input->length(), 0U) << "but its ready ring is drained";
  e[0].ready = false;
  fits->input->push_block(4, 4, 2, [](auto, auto) { return 5.0F; });
  pop_links<std::array<float, 4>>(e, dest, 4);
  EXPECT_EQ(dest[1], (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(fits->input->length(), 8U) << "not ready: nothing popped";
}

// The plan's own entries (first_input, first_output, flag) work the same way.
TEST(RingTest, PlanStyleEntries) {
  struct PlanStyle {
    std::shared_ptr<Link> link;
    std::uint64_t first_input = 0, first_output = 0;
    std::uint8_t flag = 0;
  };
  auto l = Link::make(48000, 48000, 1, 1);
  l->input->consumer_block = 4;
  l->input->push_block(4 + 24 + 4, 0, 1, [](auto, auto) { return 0.5F; });
  std::vector<PlanStyle> e{{l, 1, 0, 0}};
  cycle_start(e, 4, 1);
  EXPECT_EQ(e[0].flag, 1);
  std::vector<std::array<float, 4>> dest(2, {9, 9, 9, 9});
  pop_links<std::array<float, 4>>(e, dest, 4);
  EXPECT_EQ(dest[1], (std::array<float, 4>{0.5F, 0.5F, 0.5F, 0.5F}));
  block_output<std::array<float, 4>>(e, dest, 4, 2, 960.0F, 1.0F, 960.0F);
  EXPECT_EQ(l->output->pushed.load(), 4U);
}

// The clock side's output to a follower fades with the device output: gain 960 of 960 at the
// block start falls by one 960th per frame.
TEST(RingTest, BlockOutputFadesAndDropsAWholeBlockWithoutRoom) {
  auto l = Link::make(48000, 48000, 0, 1);
  std::vector<LinkEntry> e{{l, 0, 1, false}};
  std::vector<std::array<float, 4>> outs(2, {1, 1, 1, 1});
  block_output<std::array<float, 4>>(e, outs, 4, 100, 960.0F, -1.0F, 960.0F);
  std::array<float, 4> got{};
  for (float& v : got) v = l->output->pop();
  EXPECT_EQ(got, (std::array<float, 4>{1.0F, 959.0F / 960, 958.0F / 960, 957.0F / 960}));
  EXPECT_EQ(l->output->pushed.load(), 4U);
  l->output->push_block(24 + 4, 0, 101, [](auto, auto) { return 0.0F; });
  ASSERT_TRUE(l->output->begin_pop(4, 101)) << "the follower takes its first block";
  l->output->discard(4);
  l->output->push_block(kRingFrames - 24 - 2, 0, 101, [](auto, auto) { return 0.0F; });
  block_output<std::array<float, 4>>(e, outs, 4, 102, 960.0F, 1.0F, 960.0F);
  EXPECT_EQ(l->output->ran_out.load(), 1U);
  EXPECT_EQ(l->output->recentre_wanted.load(), 1);
  std::vector<LinkEntry> none;
  block_output<std::array<float, 4>>(none, outs, 4, 103, 960.0F, 1.0F, 960.0F);
}

}  // namespace
}  // namespace engine::secondary
