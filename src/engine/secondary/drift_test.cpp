#include "src/engine/secondary/drift.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "src/engine/secondary/dir.hpp"

namespace engine::secondary {
namespace {

constexpr std::uint64_t kSec = 1'000'000'000;
constexpr std::uint64_t kStep = 5'333'333;  // one 256-frame cycle at 48 kHz

TEST(DriftTest, NoDecisionBeforeStartAndASlipOnlyAfterTwoSecondsOver) {
  Drift d(48000, 1.0, false);
  const std::uint64_t t0 = 5 * kSec;
  d.start_at = t0 + kSec;
  EXPECT_FALSE(d.update(t0, false, 1000, 500));
  EXPECT_EQ(d.settle_until, t0 + 20 * kSec);
  EXPECT_FALSE(d.update(t0 + kSec / 2, false, 1000, 500));
  EXPECT_EQ(d.correction, 0.0) << "no steering before start_at";
  EXPECT_FALSE(d.over_since.has_value());
  const std::uint64_t first = t0 + kSec;
  std::uint64_t at = 0;
  for (std::uint64_t t = first; t < t0 + 5 * kSec; t += kStep)
    if (d.update(t, false, 2000, 500)) {
      at = t;
      break;
    }
  ASSERT_NE(at, 0U);
  EXPECT_GE(at - first, 2 * kSec);
  EXPECT_LT(at - first, 2 * kSec + kStep);
  EXPECT_NE(d.correction, 0.0);
}

// A correction fed an error it cannot remove sits at its limit; Unlockable only once it has
// sat there for more than 9.999999999 s. (A huge target keeps the error under the slip
// threshold, so no slip decides the lock first.)
TEST(DriftTest, ARailedCorrectionIsUnlockableAfterTenSeconds) {
  Drift d(48000, 1.0, false);
  std::uint64_t t = kSec;
  while (!d.railed_since) {
    d.update(t, false, 1e6 + 50000, 1e6);
    t += kStep;
  }
  EXPECT_EQ(std::fabs(d.correction), Drift::kLimit);
  const std::uint64_t railed = *d.railed_since;
  for (; t < railed + 12 * kSec; t += kStep) d.update(t, false, 1e6 + 50000, 1e6);
  EXPECT_EQ(*d.railed_since, railed);
  EXPECT_EQ(d.slip_times[2], 0U);
  EXPECT_NE(lock_of(d, railed + 9'999'999'999ULL), Lock::Unlockable);
  EXPECT_EQ(lock_of(d, railed + 10'000'000'000ULL), Lock::Unlockable);
}

TEST(DriftTest, RememberedPpmShowsWhileTheHistoryIsShort) {
  Drift d(48000, 1.0, false);
  d.remembered_ppm = 42.0;
  for (int i = 0; i < 9; ++i) d.update(kSec + i * kSec, false, 100, 100);
  EXPECT_EQ(d.hist_n, 9U);
  EXPECT_DOUBLE_EQ(d.ppm(), 42.0);
  d.update(10 * kSec, false, 100, 100);
  EXPECT_NE(d.ppm(), 42.0);
}

// A follower that the user set to Locked, fed by a ring whose fill wanders 50 ppm a second:
// it is watched, not steered; its first slip keeps it Locked (Slipping for 10 s), the second
// within 600 s marks it drifted for good and it is steered from then on.
// A follower on the clock device's own clock whose blocks arrive up to half a millisecond early
// or late: the fill jitters by up to 24 frames, the loop steers against the jitter, and the
// drift shown reads 0 within 10 ppm from the first figure on: the loop's own steering is not
// the follower's drift.
TEST(DriftTest, AZeroDriftFollowerWithJitteryArrivalsReadsZero) {
  for (const double sign : {1.0, -1.0}) {
    Drift d(48000, sign, false);
    double steered = 0.0;
    std::uint32_t seed = 12345;
    const double target = 1024;
    bool shown = false;
    double worst = 0.0;
    for (std::uint64_t t = kSec; t < 120 * kSec; t += kStep) {
      seed = seed * 1664525u + 1013904223u;
      const double jitter = (static_cast<double>(seed >> 8) / (1u << 24) - 0.5) * 48.0;
      (void)d.update(t, false, target + steered + jitter, target);
      // The correction set now runs the resampler until the next callback.
      steered += 48000.0 * d.correction * (static_cast<double>(kStep) * 1e-9);
      if (d.hist_n >= Drift::kShown) shown = true;
      if (shown) worst = std::max(worst, std::fabs(d.ppm()));
    }
    EXPECT_TRUE(shown);
    EXPECT_LT(worst, 10.0) << "sign " << sign;
  }
}

TEST(DriftTest, ALockedFollowerThatSlipsTwiceHasDrifted) {
  Drift d(48000, 1.0, true);
  Link link;
  const std::uint64_t t0 = kSec;
  double base = 500;  // the fill when the ring last centred
  std::uint64_t since = t0;
  int slips = 0;
  for (std::uint64_t t = t0; t < t0 + 400 * kSec && slips < 2; t += kStep) {
    const double fill = base + 48000 * 50e-6 * static_cast<double>(t - since) * 1e-9;
    if (d.update(t, false, fill, 500)) {
      ++slips;
      since = t;
      d.restart(t);
      publish(link, d, t);
      EXPECT_EQ(link.lock_state(), Lock::Slipping);
      EXPECT_EQ(d.drifted, slips == 2);
    }
    EXPECT_EQ(d.correction, 0.0) << "a Locked follower is only watched until it drifted";
  }
  ASSERT_EQ(slips, 2);
  EXPECT_EQ(link.drifted.load(), 1);
  EXPECT_TRUE(d.steering());
}

// A follower 2500 ppm off needs more than the correction's ±0.2 %: it ends Unlockable.
TEST(DriftTest, AFollowerBeyondTheCorrectionEndsUnlockable) {
  auto link = Link::make(48000, 48000, 1, 0);
  auto in = *InDir::make(1, 48000, 48000, false);
  std::vector<float> block(256, 0.1F);
  const double fperiod = 256.0 / (48000.0 * 1.0025) * 1e9;
  std::uint64_t nc = 0, nf = 0;
  link->input->consumer_block = 256;
  const double end = 90e9;
  for (;;) {
    const double tc = 1e9 + static_cast<double>(nc) * 256.0 / 48000.0 * 1e9;
    const double tf = 1e9 + 1e5 + static_cast<double>(nf) * fperiod;
    if (std::min(tc, tf) > end) break;
    if (tc <= tf) {
      link->input->consumer_block = 256;
      if (link->input->begin_pop(256, static_cast<std::uint64_t>(tc))) link->input->discard(256);
      ++nc;
    } else {
      in.callback(*link, block, 256, static_cast<std::uint64_t>(tf));
      ++nf;
    }
  }
  EXPECT_EQ(link->lock_state(), Lock::Unlockable);
  EXPECT_GT(link->ppm.load(), 2000.0F);
}

}  // namespace
}  // namespace engine::secondary
