#include "src/engine/net/split.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace engine::net {
namespace {

constexpr std::uint64_t kK = 4, kBlock = 8;

// The pace thread's side with a stand-in mixer that, when running, passes every filled block
// through (output = input) at once.
struct Fixture {
  std::shared_ptr<SplitShared> shared = std::make_shared<SplitShared>(kK * kBlock, 1, 1);
  Split split{shared, kK, kBlock, 1, 1, 48000};
  bool silent = true;
  bool mixer_runs = true;

  static float value(std::uint64_t tick, std::uint64_t i) {
    return static_cast<float>(tick * 100 + i + 1) / 10000.0f;
  }
  std::vector<float> tick() {
    std::vector<float> in(kBlock), out(kBlock, -1.0f);
    const std::uint64_t k = split.ticks();
    for (std::uint64_t i = 0; i < kBlock; ++i) in[i] = value(k, i);
    split.hand_off(in, true, out, k * 1000, silent);
    Blk* b = nullptr;
    while (mixer_runs && shared->filled.pop(b)) {
      b->output = b->input;
      shared->processed.push(b);
    }
    return out;
  }
};

TEST(Split, PlaysEngineBlocksBackSevenPacerBlocksLater) {
  Fixture f;
  for (std::uint64_t k = 0; k < 7; ++k) {
    const auto out = f.tick();
    for (float v : out) ASSERT_EQ(v, 0.0f) << "pacer block " << k;
  }
  for (std::uint64_t k = 7; k < 40; ++k) {
    const auto out = f.tick();
    for (std::uint64_t i = 0; i < kBlock; ++i)
      ASSERT_EQ(out[i], Fixture::value(k - 7, i)) << "pacer block " << k << " frame " << i;
  }
  EXPECT_FALSE(f.silent);
  EXPECT_EQ(f.shared->missed.load(), 0u);
  EXPECT_EQ(f.shared->dropped.load(), 0u);
  EXPECT_EQ(f.shared->wake.load(), 10u);  // one hand-over per engine block
}

TEST(Split, MissingBlockFadesOutBackwardsThenReturnsWithAFadeIn) {
  Fixture f;
  for (int k = 0; k < 12; ++k) f.tick();
  // The mixer misses one engine block: the pacer block after the last one played fades out.
  f.mixer_runs = false;
  std::vector<float> last, out = f.tick();
  while (f.shared->missed.load() == 0 && f.split.ticks() < 40) last = out, out = f.tick();
  const std::uint64_t before = f.split.ticks();
  EXPECT_EQ(before, 20u);  // blocks 0..2 were processed; block 3 was due at tick 19
  EXPECT_EQ(last[0], Fixture::value(18 - 7, 0));
  for (std::uint64_t i = 0; i < kBlock; ++i)
    EXPECT_FLOAT_EQ(out[i], (1.0f - static_cast<float>(i + 1) / kBlock) * last[kBlock - 1 - i])
        << i;
  EXPECT_TRUE(f.silent);
  out = f.tick();
  for (float v : out) EXPECT_EQ(v, 0.0f);
  // The mixer catches up: stale blocks are skipped, the wanted one fades in over 4 ms.
  f.mixer_runs = true;
  Blk* b = nullptr;
  while (f.shared->filled.pop(b)) b->output = b->input, f.shared->processed.push(b);
  std::uint64_t k = f.split.ticks();
  while (f.silent && k < before + 16) out = f.tick(), k = f.split.ticks();
  ASSERT_FALSE(f.silent);
  const std::uint64_t played = k - 1 - 7;
  EXPECT_FLOAT_EQ(out[0], Fixture::value(played, 0) * (1.0f / 192.0f));
  EXPECT_FLOAT_EQ(out[1], Fixture::value(played, 1) * (2.0f / 192.0f));
}

TEST(Split, GoneMixerIsCountedNotMissed) {
  Fixture f;
  for (int k = 0; k < 12; ++k) f.tick();
  f.mixer_runs = false;
  f.shared->gone = true;
  for (int k = 0; k < 12; ++k) f.tick();
  EXPECT_EQ(f.shared->missed.load(), 0u);
  EXPECT_EQ(f.split.gone_count(), 12u);
  EXPECT_TRUE(f.silent);
}

TEST(Split, NoFreeRecordDropsTheEngineBlock) {
  Fixture f;
  f.mixer_runs = false;  // records pile up in `filled` and never come back
  for (int k = 0; k < 4 * 10; ++k) f.tick();
  // Eight records hand over eight blocks; the ninth and tenth find no free record.
  EXPECT_EQ(f.shared->dropped.load(), 2u);
  EXPECT_EQ(f.shared->wake.load(), 8u);
}

}  // namespace
}  // namespace engine::net
