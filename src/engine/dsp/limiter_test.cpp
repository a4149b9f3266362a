/*
 * Exercises the look-ahead limiter and the soft clipper, first through the limiter's state and
 * then through the samples that come out. The early tests write public fields such as the write
 * position and sample count directly, call one step and read the filters back. The processing
 * tests run blocks in place, so an input needed later as a reference or as a partner's key is
 * copied before the call. Expected values come from plain recomputation or from a twin limiter
 * kept on the per-sample path. Random signals use fixed seeds, so a failure repeats on the same
 * standard library.
 */
#include "src/engine/dsp/limiter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace engine::dsp {
namespace {

TEST(Limiter, FreshState) {
  const Limiter l;
  EXPECT_EQ(l.history.size(), 1024u);
  EXPECT_EQ(l.needs.size(), 1025u);
  EXPECT_TRUE(std::all_of(l.history.begin(), l.history.end(), [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::all_of(l.avg.begin(), l.avg.end(), [](float v) { return v == 1.0f; }));
  EXPECT_TRUE(std::all_of(l.needs.begin(), l.needs.end(),
                          [](const Limiter::Need& n) { return n.index == 0 && n.need == 1.0f; }));
  EXPECT_EQ(l.gain, 1.0);
  EXPECT_EQ(l.fade, 1.0f);
  // The queue starts empty although its ring is filled; the first push_need, set_look or reset
  // puts an entry in. With len at 0 the quiet path is refused, so a fresh limiter's first block
  // goes sample by sample.
  EXPECT_EQ(l.len, 0u);
  EXPECT_FALSE(l.pending);
}

TEST(Limiter, NeedTable) {
  struct Case {
    float x, ceiling, need;
  };
  // Exact comparison works because 0.5 / 1 and 0.5 / 2 are powers of two: they only shift the
  // exponent of the scale, so rounding toward zero has nothing to drop. A NaN fails the
  // greater-than test and so asks for no reduction.
  const Case cases[] = {
      {0.25f, 0.5f, 1.0f},
      {0.5f, 0.5f, 1.0f},  // at the ceiling: nothing to do
      {1.0f, 0.5f, 0.5f * 0.99999899f},
      {-2.0f, 0.5f, 0.25f * 0.99999899f},
      {std::numeric_limits<float>::quiet_NaN(), 0.5f, 1.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(Limiter::need(c.x, c.ceiling), c.need) << c.x;
}

// The queue gives the minimum of the last look + 1 needs, for every look-ahead.
TEST(Limiter, PushNeedIsASlidingMinimum) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (std::uint64_t look : {0u, 1u, 2u, 17u, 480u, 1023u}) {
    Limiter l;
    l.set_look(look, 1.0f);
    std::vector<float> seen;
    // At index 1500 the need drops to 0, which pops the whole queue from the back, and then
    // climbs, so entries leave at the front by age alone. The run of 1500 outlasts the deepest
    // window, 1024 indexes, so expiry is reached at look-ahead 1023 too.
    for (std::uint64_t i = 0; i < 5000; ++i) {
      // Runs of rising needs fill the queue to its deepest.
      const float n = (i / 1500) % 2 == 0 ? dist(rng) : static_cast<float>(i % 1500) / 1500.0f;
      seen.push_back(n);
      const std::uint64_t from = i >= look ? i - look : 0;
      const float want =
          *std::min_element(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end());
      ASSERT_EQ(l.push_need(i, n), want) << "look " << look << " index " << i;
      ASSERT_GE(l.len, 1u);
      ASSERT_LE(l.len, look + 2);
    }
  }
}

TEST(Limiter, SetLookSeedsFromTheDelayLine) {
  struct Case {
    const char* what;
    std::uint64_t look;
    std::uint64_t effective;
    float seed;
  };
  // The delay line holds a 2.0 peak 10 samples back and a NaN 3 samples back.
  const float peak_need = 0.25f * 0.99999899f;
  const Case cases[] = {
      {"look 0 seeds no reduction", 0, 0, 1.0f},
      {"window short of the peak", 9, 9, 1.0f},
      {"window reaching the peak", 10, 10, peak_need},
      {"look capped at 1023", 5000, 1023, peak_need},
  };
  for (const Case& c : cases) {
    Limiter l;
    // pos is the slot written next, so the sample k back sits at pos - k: 990 is 10 back and 997
    // is 3 back. The window takes k from 1 to look, which is why 9 misses the peak and 10 finds
    // it.
    l.pos = 1000;
    l.count = 50000;
    l.history[990] = 2.0f;
    l.history[997] = std::numeric_limits<float>::quiet_NaN();
    l.history[996] = 0.3f;
    l.set_look(c.look, 0.5f);
    EXPECT_EQ(l.look, c.effective) << c.what;
    EXPECT_EQ(l.len, 1u) << c.what;
    // The seed is dated count - 1, the newest sample already taken in, so it ages like a need
    // pushed by that sample.
    EXPECT_EQ(l.needs[l.head].index, 49999u) << c.what;
    EXPECT_EQ(l.needs[l.head].need, c.seed) << c.what;
    EXPECT_EQ(l.avg_pos, 0u) << c.what;
    EXPECT_DOUBLE_EQ(l.sum, static_cast<double>(c.effective) * c.seed) << c.what;
    for (std::uint64_t i = 0; i < c.effective; ++i) ASSERT_EQ(l.avg[i], c.seed) << c.what;
    EXPECT_EQ(l.gain, static_cast<double>(c.seed)) << c.what;
  }
}

TEST(Limiter, ResetKeepsHistoryAndCount) {
  Limiter l;
  l.history[5] = 0.7f;
  l.count = 10;
  l.pos = 10;
  // At a ceiling of 0.1 the 0.7 sample, 5 back from pos, asks for a gain of about 0.143, so there
  // is a real reduction for reset to undo.
  l.set_look(64, 0.1f);
  l.pending = Limiter::Pending{128, 0.5f};
  l.fade = 0.25f;
  l.reset();
  EXPECT_EQ(l.look, 0u);
  EXPECT_EQ(l.gain, 1.0);
  EXPECT_FALSE(l.pending);
  EXPECT_EQ(l.fade, 1.0f);
  EXPECT_EQ(l.sum, 0.0);
  EXPECT_EQ(l.len, 1u);
  EXPECT_EQ(l.needs[l.head].index, 9u);
  EXPECT_EQ(l.needs[l.head].need, 1.0f);
  EXPECT_EQ(l.history[5], 0.7f);
  EXPECT_EQ(l.count, 10u);
  EXPECT_EQ(l.look_after(), 0u);
}

// ----- processing -----

constexpr float kNeed = 0.99999899f;
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

float need_of(float x, float c) {
  return Limiter::need(x, c);
}

TEST(LimiterProcess, LookZeroIsTheInstantNeedSmoothedByTheRelease) {
  Limiter l;
  std::vector<float> x(200, 0.1f);
  for (std::size_t i = 50; i < 60; ++i) x[i] = (i % 2 == 0 ? 1.0f : -0.8f);
  std::vector<float> y = x;
  // The factor is the share of the gap closed per sample. After the 1.0 at index 50 the gain is
  // about 0.5; the -0.8 that follows needs 0.625, so the gain rises to 0.5 + 0.125 * 0.9 = 0.6125
  // and the output is about -0.49.
  const float release = 0.9f;
  l.process(y, {}, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f, release);
  double gain = 1.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = need_of(x[i], 0.5f);
    gain = std::min(w, gain + (w - gain) * release);
    ASSERT_FLOAT_EQ(y[i], static_cast<float>(gain) * x[i]) << i;  // no delay
  }
}

TEST(LimiterProcess, LookAheadLowersTheGainBeforeThePeakLeaves) {
  // 480 frames at 48 kHz, a single full-scale sample over a quiet bed, ceiling 0.5.
  Limiter l;
  l.set_look(480, 0.5f);
  std::vector<float> x(2048, 0.01f);
  x[1000] = 1.0f;
  std::vector<float> y = x;
  float result = 0.0f;
  // Blocks of 256 use both paths: the first three stay under the ceiling and are quiet, while the
  // fourth holds index 1000 and goes sample by sample from the state the quiet ones left.
  for (std::size_t at = 0; at < y.size(); at += 256)
    result = std::max(result, l.process(std::span<float>(y).subspan(at, 256), {}, 0.5f, 0.5f, 1.0f,
                                        1.0f, 0.0f, 0.0f, 0.999f));
  EXPECT_EQ(y[479], 0.0f);  // the delay line starts silent
  EXPECT_EQ(y[480], 0.01f);
  EXPECT_FLOAT_EQ(y[999], 0.01f);  // the peak has not entered yet
  EXPECT_LT(y[1000], 0.01f);       // it has: 480 samples before it leaves, the gain falls
  // The peak leaves at 1000 + 480. The sliding minimum spans look + 1 indexes, 1000 to 1480 here,
  // so all 480 box entries hold the peak's need and average to the full reduction. A window one
  // shorter would leave one entry at 1 and let the peak out above the ceiling.
  EXPECT_LE(y[1480], 0.5f * kNeed);
  EXPECT_GT(y[1480], 0.49f);
  EXPECT_NEAR(result, 0.5f, 0.001f);
}

TEST(LimiterProcess, LookChangeFadesThroughSilence) {
  Limiter l;
  l.set_look(64, 1.0f);
  std::vector<float> x(1024);
  // On a ramp each value tells its own index, so the delay can be read from the output. The top,
  // about 0.102, stays under the ceiling, so the gain is 1 and only delay and fade shape the
  // result.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.0001f * static_cast<float>(i);
  std::vector<float> y(x.begin(), x.begin() + 300);
  l.process(y, {}, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f);  // settle at 64
  l.pending = Limiter::Pending{128, 1.0f};
  std::vector<float> z(x.begin() + 300, x.end());
  l.process(z, {}, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f);
  // Out over 48 samples on the old alignment, one silent sample, in over 48 on the new one;
  // the fade's own f32 steps decide whether silence falls on the 48th or 49th.
  std::size_t silent = 0;
  while (silent < z.size() && z[silent] != 0.0f) ++silent;
  ASSERT_GE(silent, 48u);
  ASSERT_LE(silent, 49u);
  float was = 2.0f;
  for (std::size_t j = 0; j < silent; ++j) {
    const float f = z[j] / x[300 + j - 64];
    ASSERT_GT(f, 0.0f) << j;
    ASSERT_LT(f, was) << j;
    was = f;
  }
  for (std::size_t j = silent; j < z.size(); ++j) {
    const std::size_t i = 300 + j;
    // The fade reaches 0 just after the last sample of the old delay is put out, and set_look runs
    // there. Each sample uses the fade from before its own step, so the silent sample already has
    // the new delay with factor 0, and the next has 1/48.
    const float f = std::min(static_cast<float>(j - silent) / 48.0f, 1.0f);
    ASSERT_NEAR(z[j], x[i - 128] * f, 2e-6f) << j;
  }
  EXPECT_EQ(l.look, 128u);
  EXPECT_FALSE(l.pending);
}

TEST(LimiterProcess, MixBlendsTheReductionOutAndEndsTheClamp) {
  Limiter l;
  std::vector<float> y(100, 1.5f);
  // With release 0 the gain stays at the need of 1.5, about a third. The blended output is then
  // about 1.5 - m: 0.9 at m = 0.6, while at m = 0.5 the value 1.0 is clamped to 0.988553.
  l.process(y, {}, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  for (std::size_t i = 0; i < y.size(); ++i) {
    const float m = 1.0f - static_cast<float>(i + 1) / 100.0f;
    const float want = (m * (0.5f / 1.5f) * kNeed + (1.0f - m)) * 1.5f;
    ASSERT_NEAR(y[i], m > 0.0f ? std::min(want, 0.988553f) : want, 1e-5f) << i;
  }
  EXPECT_EQ(y[99], 1.5f);  // mix 0: neither gain nor clamp
}

TEST(LimiterProcess, LinkedPairsShareTheReduction) {
  struct Case {
    float pairs;
    float right_gain;
  };
  // At link 0.5 the partner's need is pulled halfway to 1: 0.5 * (0.5 - 1) + 1 = 0.75, so the
  // quiet side's 0.1 comes out near 0.075.
  const float left_need = 0.5f * kNeed;
  const Case cases[] = {
      {1.0f, left_need},
      {0.0f, 1.0f},
      {0.5f, 0.5f * (left_need - 1.0f) + 1.0f},
  };
  for (const Case& c : cases) {
    Limiter left, right;
    std::vector<float> a(64, 1.0f), b(64, 0.1f);
    const std::vector<float> ka = a, kb = b;
    left.process(a, kb, 0.5f, 0.5f, 1.0f, 1.0f, c.pairs, c.pairs, 0.0f);
    right.process(b, ka, 0.5f, 0.5f, 1.0f, 1.0f, c.pairs, c.pairs, 0.0f);
    EXPECT_FLOAT_EQ(a[63], left_need) << c.pairs;  // the peaking side always
    EXPECT_NEAR(b[63], 0.1f * c.right_gain, 1e-7f) << c.pairs;
  }
}

TEST(LimiterProcess, EmptyBlockReportsNothing) {
  Limiter l;
  EXPECT_EQ(l.process({}, {}, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f), 0.0f);
  EXPECT_EQ(l.count, 0u);
}

// Seeded random signals through linked pairs at many look-aheads: whatever the signal, no
// sample leaves above the ceiling.
TEST(LimiterProcess, NoSampleAboveTheCeiling) {
  std::mt19937 rng(20261218);
  std::normal_distribution<float> noise(0.0f, 0.5f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<std::uint64_t> looks{1, 2, 3, 64, 480, 1022, 1023};
  for (int i = 0; i < 25; ++i) looks.push_back(1 + rng() % 1023);
  for (const std::uint64_t look : looks) {
    const float ceiling = 0.1f + 0.9f * unit(rng);
    const float link = std::array<float, 3>{0.0f, 0.5f, 1.0f}[look % 3];
    const float release = unit(rng);
    Limiter a, b;
    a.set_look(look, ceiling);
    b.set_look(look, ceiling);
    std::vector<float> x(1024), y(1024), kx(1024), ky(1024);
    float result = 0.0f;
    // The longest run passes the exact re-summing of the box filter (every 65,536 samples).
    const int blocks = look == 1023 ? 160 : 24;
    // Lengths average about 512, so 160 blocks carry some 82,000 samples. The look-ahead change
    // does not restart the re-summing counter, as set_look leaves it alone.
    for (int block = 0; block < blocks; ++block) {
      if (block == 12) {  // a look-ahead change fades out and back in
        a.pending = Limiter::Pending{1 + rng() % 1023, ceiling};
        b.pending = a.pending;
      }
      const std::size_t n = 1 + rng() % 1024;
      for (std::size_t i = 0; i < n; ++i) {
        const float burst = unit(rng) < 0.01f ? 20.0f : 1.0f;
        x[i] = noise(rng) * burst * (block % 4 == 0 ? 0.05f : 1.0f);
        y[i] = noise(rng) * (block % 3 == 0 ? 8.0f : 0.3f);
      }
      // Without the copies b would be keyed with a's already limited output.
      std::copy_n(x.begin(), n, kx.begin());
      std::copy_n(y.begin(), n, ky.begin());
      result = std::max(result, a.process({x.data(), n}, {ky.data(), n}, ceiling, ceiling, 1.0f,
                                          1.0f, link, link, release));
      b.process({y.data(), n}, {kx.data(), n}, ceiling, ceiling, 1.0f, 1.0f, link, link, release);
      for (std::size_t i = 0; i < n; ++i) {
        // The bound sits just under the ceiling: needs are scaled by kNeedScale and gains are
        // rounded toward zero, which leaves room for the final rounding of the product.
        ASSERT_LE(std::fabs(x[i]), ceiling * 0.999999f) << "look " << look << " block " << block;
        ASSERT_LE(std::fabs(y[i]), ceiling * 0.999999f) << "look " << look << " block " << block;
      }
    }
    EXPECT_GT(result, 0.0f) << look;
  }
}

// A limiter's blocks against the same blocks sample by sample on its twin: quiet stretches
// (where `process` skips the per-sample queue and average) between loud ones, bursts in the
// partner only, non-numbers, look-ahead changes, ramps of the ceiling and the mix, and runs
// long enough to pass the box filter's exact re-summing. Every output and every piece of
// state must be the same bits.
TEST(LimiterProcess, QuietBlocksAreTheBlocksSampleBySample) {
  struct Case {
    std::uint64_t look;
    bool keyed;
    float release;
    float mix;  // the mix's start; it ramps to 1 over the first block
  };
  const Case cases[] = {{0, false, 0.999f, 1.0f},  {0, true, 0.5f, 0.25f},
                        {1, false, 0.9f, 1.0f},    {64, true, 0.999f, 1.0f},
                        {480, false, 0.99f, 0.0f}, {1023, true, 0.9999f, 1.0f}};
  for (const Case& c : cases) {
    std::mt19937 rng(static_cast<std::uint32_t>(c.look * 7 + c.keyed));
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    Limiter a, b;
    a.set_look(c.look, 0.9f);
    b.set_look(c.look, 0.9f);
    std::vector<float> x(1024), y(1024), key(1024);
    for (int block = 0; block < 200; ++block) {
      // Blocks 100 to 179 add 80 * 1024 = 81,920 samples, so the 65,536 counter wraps within them.
      // The quiet path refuses the block in which that falls, because it does not rebuild the sum.
      const std::size_t n = block >= 100 && block < 180 ? 1024 : block % 50 == 49 ? 1 + rng() % 1024 : 64;
      const int kind = block < 100 ? block % 10 : (block < 180 ? 0 : block % 4);
      for (std::size_t i = 0; i < n; ++i) {
        x[i] = 0.5f * unit(rng);
        key[i] = 0.5f * unit(rng);
      }
      if (kind == 3) x[n / 2] = 4.0f;           // a peak in the block itself
      if (kind == 5 && c.keyed) key[0] = -3.0f;  // in its partner only
      // A NaN does not compare as above the ceiling, so this block can still be quiet, and the NaN
      // enters both delay lines.
      if (kind == 7) x[n - 1] = kNan;
      // The new look-ahead is at least 1, so from here on the rows that began at 0 use the box
      // filter as well; 1023 becomes 512.
      if (kind == 8 && block == 38) a.pending = b.pending = Limiter::Pending{c.look / 2 + 1, 0.8f};
      std::copy_n(x.begin(), n, y.begin());
      const float ceiling = block % 25 == 0 ? 0.6f : 0.9f;  // ramps down, then back up
      const float from = block == 0 ? c.mix : 1.0f;
      const std::span<const float> k = c.keyed ? std::span<const float>(key.data(), n)
                                               : std::span<const float>();
      const float ra = a.process({x.data(), n}, k, 0.9f, ceiling, from, 1.0f, 0.5f, 0.5f,
                                 c.release);
      const float rb = b.process_each({y.data(), n}, k, 0.9f, ceiling, from, 1.0f, 0.5f, 0.5f,
                                      c.release);
      const auto at = [&] { return testing::Message() << "look " << c.look << " block " << block; };
      ASSERT_EQ(std::bit_cast<std::uint32_t>(ra), std::bit_cast<std::uint32_t>(rb)) << at();
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(x[i]), std::bit_cast<std::uint32_t>(y[i]))
            << at() << " sample " << i;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(a.gain), std::bit_cast<std::uint64_t>(b.gain)) << at();
      ASSERT_EQ(std::bit_cast<std::uint64_t>(a.sum), std::bit_cast<std::uint64_t>(b.sum)) << at();
      ASSERT_EQ(a.look, b.look) << at();
      ASSERT_EQ(a.pos, b.pos) << at();
      ASSERT_EQ(a.count, b.count) << at();
      ASSERT_EQ(a.head, b.head) << at();
      ASSERT_EQ(a.len, b.len) << at();
      ASSERT_EQ(a.avg_pos, b.avg_pos) << at();
      ASSERT_EQ(a.resum, b.resum) << at();
      ASSERT_EQ(a.ones, b.ones) << at();
      ASSERT_EQ(a.fade, b.fade) << at();
      // On a quiet block the per-sample path pops and rewrites the same front slot for each
      // sample, so head stays and the index ends at count - 1. The quiet path writes that index
      // once.
      ASSERT_EQ(a.needs[a.head].index, b.needs[b.head].index) << at();
      ASSERT_EQ(a.needs[a.head].need, b.needs[b.head].need) << at();
      // By bits: the history holds the non-numbers it was given.
      ASSERT_EQ(0, std::memcmp(a.history.data(), b.history.data(), a.history.size() * 4)) << at();
      ASSERT_EQ(0, std::memcmp(a.avg.data(), b.avg.data(), a.avg.size() * 4)) << at();
    }
  }
}

TEST(LimiterProcess, NonFiniteInputsLeaveFiniteOutputs) {
  for (const std::uint64_t look : {0u, 1u, 480u, 1023u}) {
    Limiter a;
    a.set_look(look, 0.8f);
    std::vector<float> x(3000, 0.3f);
    x[10] = kNan;
    // An infinite sample needs a gain of 0, and 0 times infinity is NaN, which the output stage
    // turns into 0. The need itself is a finite 0, so the running sum stays finite.
    x[500] = kInf;
    x[501] = -kInf;
    x[1200] = kNan;
    const std::vector<float> key = x;
    for (std::size_t at = 0; at < x.size(); at += 500) {
      a.process(std::span<float>(x).subspan(at, 500), std::span<const float>(key).subspan(at, 500),
                0.8f, 0.8f, 1.0f, 1.0f, 1.0f, 1.0f, 0.99f);
    }
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_TRUE(std::isfinite(x[i])) << look << " " << i;
    // At look-ahead 1023 the infinity at 501 holds the sliding minimum down through 1524, and its
    // last box entry goes at 2547, so 3000 samples leave room to recover.
    EXPECT_NEAR(x.back(), 0.3f, 0.01f) << look;  // and it recovers
    EXPECT_TRUE(std::isfinite(a.gain));
    EXPECT_TRUE(std::isfinite(a.sum));
  }
}

TEST(SoftClip, Table) {
  struct Case {
    float x;
    float want;
    bool changed;
  };
  // Above the knee tanh bends the excess: 0.95 is 0.068951 over, tanh(0.068951 / 0.107504) is
  // about 0.566, and 0.881049 + 0.107504 * 0.566 gives about 0.9419. At infinity tanh is 1, which
  // leads to the ceiling.
  const Case cases[] = {
      {1.5f, 0.988551f, true},  {-1.5f, -0.988551f, true},
      {0.95f, 0.941879f, true}, {0.881049f, 0.881049f, false},  // the knee itself passes
      {0.5f, 0.5f, false},      {-0.2f, -0.2f, false},
      {kInf, 0.988553f, true},  {1e30f, 0.988553f, true},
  };
  for (const Case& c : cases) {
    float v = c.x;
    EXPECT_EQ(soft_clip({&v, 1}), c.changed) << c.x;
    EXPECT_NEAR(v, c.want, 2e-6f) << c.x;
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> wide(-100.0f, 100.0f);
  std::vector<float> many(100000);
  for (float& v : many) v = wide(rng);
  // Most of these inputs lie far above the knee, where the result is knee plus span; the cap in
  // soft_clip keeps the rounded sum from passing the ceiling.
  soft_clip(many);
  for (const float v : many) ASSERT_LE(std::fabs(v), 0.988553f);
}

}  // namespace
}  // namespace engine::dsp
