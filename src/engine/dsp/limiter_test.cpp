#include "src/engine/dsp/limiter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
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
  EXPECT_EQ(l.len, 0u);
  EXPECT_FALSE(l.pending);
}

TEST(Limiter, NeedTable) {
  struct Case {
    float x, ceiling, need;
  };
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
    l.pos = 1000;
    l.count = 50000;
    l.history[990] = 2.0f;
    l.history[997] = std::numeric_limits<float>::quiet_NaN();
    l.history[996] = 0.3f;
    l.set_look(c.look, 0.5f);
    EXPECT_EQ(l.look, c.effective) << c.what;
    EXPECT_EQ(l.len, 1u) << c.what;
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

}  // namespace
}  // namespace engine::dsp
