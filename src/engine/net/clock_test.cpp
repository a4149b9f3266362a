/*
 * Tests the choice of block, the device id and the mixer loop. The first mixer test runs the loop
 * on its own thread and feeds it through `Split`. The other two call it directly on the test
 * thread, which works because a stop request or a core that reports stopped makes it return.
 */
#include "src/engine/net/clock.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/rt/rt.hpp"

namespace engine::net {
namespace {

// A request of 100 rounds up to 128, and 2000 is held at the largest candidate, 1024. A notice is
// expected only when the chosen block differs from the requested one, so a missing request gives
// none.
TEST(ClockBlock, ChosenFromTheFormatsCandidates) {
  struct Case {
    proto::AoipFormat format;
    std::uint32_t rate;
    std::optional<std::uint32_t> requested;
    std::uint32_t block, wire;
    const char* notice;
  };
  using F = proto::AoipFormat;
  const std::vector<Case> cases = {
      {F::Aes67, 48000, 128, 48, 48, "The network clock runs the engine at 48 frames: 48, not 128"},
      {F::Aes67, 96000, {}, 96, 96, nullptr},
      {F::Native, 48000, 100, 128, 8,
       "The network clock runs the engine at 8, 16, 32, 64, 128, 256, 512, 1024 frames: 128, not "
       "100"},
      {F::Native, 48000, 2000, 1024, 8,
       "The network clock runs the engine at 8, 16, 32, 64, 128, 256, 512, 1024 frames: 1024, "
       "not 2000"},
      {F::Native, 48000, {}, 8, 8, nullptr},
      {F::Native, 48000, 64, 64, 8, nullptr},
  };
  for (const auto& c : cases) {
    proto::AoipConfig cfg;
    cfg.format = c.format;
    cfg.rate = c.rate;
    const auto got = choose_block(cfg, c.requested);
    EXPECT_EQ(got.block, c.block);
    EXPECT_EQ(got.wire, c.wire);
    EXPECT_EQ(got.notice.has_value(), c.notice != nullptr);
    // Both sides are tested first, so a missing notice fails the expectation above instead of
    // dereferencing an empty optional.
    if (c.notice && got.notice) {
      EXPECT_EQ(*got.notice, c.notice);
    }
  }
}

TEST(ClockBlock, DeviceIdHasItsTopBitSetAndFollowsTheName) {
  const auto a = clock_device_id("aoip:1"), b = clock_device_id("aoip:2");
  EXPECT_NE(a & 0x80000000u, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, clock_device_id("aoip:1"));
}

// Copies input to output, so a delayed sample can be recognised by its value. The members are
// atomic because the test thread reads `runs` and sets `stop_now` while the mixer thread is
// running.
struct CopyCore final : BlockRunner {
  std::atomic<int> runs{0};
  std::atomic<bool> stop_now{false};
  bool run(std::span<const float> in, std::span<float> out, std::uint64_t, bool) override {
    ++runs;
    std::copy(in.begin(), in.end(), out.begin());
    return true;
  }
  bool stopped() const override { return stop_now.load(); }
};

// A plain function, since `mixer_loop` takes a function pointer for its time source.
std::uint64_t mono() {
  return rt::MonotonicClock::instance().now_ns();
}

// The pace side hands blocks over through the split, the mixer thread runs them: the output
// comes back seven pacer blocks later, and the mixer ends once the cycle reports stopped.
TEST(Mixer, RunsHandedBlocksAndEndsWhenStopped) {
  // Engine blocks of 32 frames are made of four pacer blocks of 8, mono in both directions.
  auto shared = std::make_shared<SplitShared>(4 * 8, 1, 1);
  Split split(shared, 4, 8, 1, 1, 48000);
  CopyCore core;
  std::atomic<std::uint8_t> stop{0};
  std::thread mixer([&] { mixer_loop(*shared, core, stop, &mono); });
  bool silent = true;
  std::vector<float> in(8), out(8);
  for (std::uint64_t k = 0; k < 40; ++k) {
    // Each sample has its own value, starting at 1, so silence can't be mistaken for data.
    for (std::size_t i = 0; i < 8; ++i) in[i] = static_cast<float>(k * 8 + i + 1);
    split.hand_off(in, true, out, k, silent);
    if (k % 4 == 3) {  // let the mixer take the block before the next is due
      for (int w = 0; w < 200 && core.runs.load() < static_cast<int>(k / 4 + 1); ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (k >= 7) {
      // At k = 10 the first output sample is 3 × 8 + 1 = 25, the first input sample of pacer block
      // 3.
      EXPECT_EQ(out[0], static_cast<float>((k - 7) * 8 + 1)) << k;
    }
  }
  core.stop_now = true;
  // One more block for the mixer to see the stop on.
  for (int k = 0; k < 4; ++k) split.hand_off(in, true, out, 0, silent);
  mixer.join();
  EXPECT_TRUE(shared->gone.load());
  EXPECT_EQ(shared->missed.load(), 0u);
}

// Nothing is ever filled and the stop is already set, so only the quiet timeout can end the loop.
TEST(Mixer, EndsAfterAQuietTenthOfASecondOnceStopped) {
  auto shared = std::make_shared<SplitShared>(8, 1, 1);
  CopyCore core;
  std::atomic<std::uint8_t> stop{1};
  const std::uint64_t t0 = mono();
  mixer_loop(*shared, core, stop, &mono);
  const std::uint64_t took = mono() - t0;
  EXPECT_GE(took, 100'000'000u);
  EXPECT_TRUE(shared->gone.load());
  EXPECT_EQ(core.runs.load(), 0);
}

TEST(Mixer, NewestFilledBlockWins) {
  auto shared = std::make_shared<SplitShared>(8, 1, 1);
  Blk* a = nullptr;
  Blk* b = nullptr;
  // Both blocks come from `free`, as in normal use, so the loop can return the older one there.
  shared->free.pop(a);
  shared->free.pop(b);
  a->index = 1, b->index = 2;
  shared->filled.push(a);
  shared->filled.push(b);
  struct Once final : BlockRunner {
    std::vector<float> seen;
    bool run(std::span<const float> in, std::span<float>, std::uint64_t, bool) override {
      seen.assign(in.begin(), in.end());
      return false;  // nothing produced: the block's output is zeroed
    }
    bool stopped() const override { return true; }
  } core;
  b->input.assign(8, 2.0f);
  // Filled with 9 so that the zeroing after a `run` that returns false shows up in the result.
  b->output.assign(8, 9.0f);
  std::atomic<std::uint8_t> stop{0};
  mixer_loop(*shared, core, stop, &mono);
  EXPECT_EQ(shared->dropped.load(), 1u);
  EXPECT_EQ(core.seen, std::vector<float>(8, 2.0f));
  Blk* done = nullptr;
  ASSERT_TRUE(shared->processed.pop(done));
  EXPECT_EQ(done, b);
  EXPECT_EQ(done->output, std::vector<float>(8, 0.0f));
}

}  // namespace
}  // namespace engine::net
