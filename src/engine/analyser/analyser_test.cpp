#include "src/engine/analyser/analyser.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

namespace {

using engine::analyser::Analyser;
using engine::analyser::CurvePoint;
using engine::record::Slab;

// The audio side's half: frames of a sine at `freq` Hz into the chosen channels of the feed.
void feed_sine(Slab& feed, double freq, std::uint32_t rate, std::size_t frames, bool left,
               bool right) {
  std::vector<float> s(frames);
  const std::uint64_t at = feed.written.load();
  for (std::size_t i = 0; i < frames; ++i)
    s[i] = static_cast<float>(
        std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(at + i) / rate));
  const std::size_t pos = at % feed.capacity();
  feed.write(pos, frames, 0, left ? std::span<const float>(s) : std::span<const float>());
  feed.write(pos, frames, 1, right ? std::span<const float>(s) : std::span<const float>());
  feed.written.fetch_add(frames, std::memory_order_release);
}

// The point whose bins cover `bin`.
std::size_t point_of(const Analyser& a, std::uint64_t bin) {
  for (std::size_t p = 0; p < a.points().size(); ++p) {
    const auto& pt = a.points()[p];
    if (pt.kind == CurvePoint::Range && pt.lo <= bin && bin <= pt.hi) return p;
  }
  return a.points().size();
}

TEST(Analyser, PointTableFollowsTheRate) {
  struct Case {
    std::uint32_t rate;
    std::size_t n;
  } cases[] = {{48000, 4096}, {96000, 8192}, {32000, 4096}};
  for (const auto& c : cases) {
    Analyser a(c.rate);
    ASSERT_EQ(a.size(), c.n);
    const double bin = double(c.rate) / double(c.n);
    // A point narrower than a bin interpolates: below about 200 Hz at 11.72 Hz bins.
    const double lerp_below = bin / (std::pow(10.0, 1.0 / 80) - std::pow(10.0, -1.0 / 80));
    for (std::size_t p = 0; p < a.points().size(); ++p) {
      const double f = 20.0 * std::pow(1000.0, p / 120.0);
      const auto& pt = a.points()[p];
      if (std::floor(f / bin) >= double(c.n / 2 - 1)) {
        EXPECT_EQ(pt.kind, CurvePoint::Empty) << c.rate << " point " << p;
      } else if (f < 0.97 * lerp_below) {
        EXPECT_EQ(pt.kind, CurvePoint::Lerp) << c.rate << " point " << p;
      } else if (f > 1.03 * lerp_below) {
        EXPECT_EQ(pt.kind, CurvePoint::Range) << c.rate << " point " << p;
      }
    }
    if (c.rate != 32000) {
      EXPECT_NEAR(lerp_below, 203, 1);
    }
  }
  // At 32 kHz the top points (centres at or above bin 2047, about 15.99 kHz) are empty.
  Analyser a(32000);
  Slab feed(2, engine::analyser::kFeedFrames);
  const auto curve = a.curve(0, feed);
  EXPECT_EQ(curve.back(), 255);
  EXPECT_NE(curve.front(), 255);
}

TEST(Analyser, LevelsOfSilenceAndOfFullScaleSines) {
  const std::uint32_t rate = 48000;
  const std::uint64_t bin = 256;  // 3 kHz, a Range point
  const double freq = double(bin) * rate / 4096.0;
  {
    Analyser a(rate);
    Slab feed(2, engine::analyser::kFeedFrames);
    feed_sine(feed, 0, rate, 5000, false, false);
    for (std::uint8_t v : a.curve(1, feed)) EXPECT_EQ(v, 240);
  }
  {
    // A NaN sample spoils every bin: the points say "no value", not a level.
    Analyser a(rate);
    Slab feed(2, engine::analyser::kFeedFrames);
    feed_sine(feed, freq, rate, 4096, true, true);
    const std::vector<float> nan(1, std::numeric_limits<float>::quiet_NaN());
    feed.write(feed.written.load() % feed.capacity(), 1, 0, nan);
    feed.written.fetch_add(1, std::memory_order_release);
    const auto curve = a.curve(0, feed);
    EXPECT_EQ(curve[point_of(a, bin)], 255);
    EXPECT_EQ(curve.front(), 255);
  }
  struct Case {
    bool left, right;
    int expect;
  } cases[] = {{true, true, 0}, {true, false, 12}, {false, true, 12}};
  for (const auto& c : cases) {
    Analyser a(rate);
    Slab feed(2, engine::analyser::kFeedFrames);
    feed_sine(feed, freq, rate, 4096, c.left, c.right);
    const auto curve = a.curve(0, feed);
    const std::size_t p = point_of(a, bin);
    ASSERT_LT(p, curve.size());
    EXPECT_EQ(curve[p], c.expect) << c.left << c.right;
    EXPECT_EQ(feed.read.load(), feed.written.load());
  }
}

TEST(Analyser, HistoryKeepsTheNewestSamplesPerFeed) {
  const std::uint32_t rate = 48000;
  const double freq = 256.0 * rate / 4096.0;
  Analyser a(rate);
  Slab pre(2, engine::analyser::kFeedFrames), post(2, engine::analyser::kFeedFrames);
  feed_sine(pre, freq, rate, 4096, true, true);
  const auto first = a.curve(0, pre);
  // Nothing pending: the same curve again; the other history is untouched by it.
  EXPECT_EQ(a.curve(0, pre), first);
  for (std::uint8_t v : a.curve(1, post)) EXPECT_TRUE(v == 240 || v == 255);
  // A feed that wrapped: 20000 frames through a 16384 ring in two blocks, drained in between.
  feed_sine(pre, 0, rate, 12000, false, false);
  a.curve(0, pre);
  feed_sine(pre, freq, rate, 8000, true, true);
  EXPECT_EQ(a.curve(0, pre), first);
  // Building an analyser discards what is pending.
  feed_sine(pre, 0, rate, 100, false, false);
  engine::analyser::discard_pending(pre);
  EXPECT_EQ(pre.read.load(), pre.written.load());
}

}  // namespace
