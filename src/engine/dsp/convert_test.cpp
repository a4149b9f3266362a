/*
 * Checks the saturating conversions at the ends of the integer types and the frame counts built on
 * them. Both tests are tables whose failures print the offending input.
 */
#include "src/engine/dsp/convert.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace engine::dsp {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Convert, SaturatingTable) {
  struct Case {
    const char* what;
    double v;
    std::uint32_t u32;
    std::int32_t i32;
    std::int64_t i64;
  };
  // One input is checked against three types at once: 4294967296 is held at the top of the two
  // 32-bit types but fits 64 bits, and -2.5 truncates to -2 where signed but is held at 0 where
  // unsigned.
  const Case cases[] = {
      {"NaN", kNaN, 0, 0, 0},
      {"+inf", kInf, UINT32_MAX, INT32_MAX, INT64_MAX},
      {"-inf", -kInf, 0, INT32_MIN, INT64_MIN},
      {"huge", 1e30, UINT32_MAX, INT32_MAX, INT64_MAX},
      {"-huge", -1e30, 0, INT32_MIN, INT64_MIN},
      {"just past u32", 4294967296.0, UINT32_MAX, INT32_MAX, 4294967296},
      {"normal", 480.75, 480, 480, 480},
      {"negative", -2.5, 0, -2, -2},
      {"tiny negative", -0.25, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saturating_cast<std::uint32_t>(c.v), c.u32) << c.what;
    EXPECT_EQ(saturating_cast<std::int32_t>(c.v), c.i32) << c.what;
    EXPECT_EQ(saturating_cast<std::int64_t>(c.v), c.i64) << c.what;
    // The f32 path: the bounds round up to powers of two there.
    EXPECT_EQ(saturating_cast<std::uint32_t>(static_cast<float>(c.v)),
              saturating_cast<std::uint32_t>(static_cast<double>(static_cast<float>(c.v))))
        << c.what;
  }
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483520.0f), 2147483520);  // largest f32 below 2^31
  // The largest f32 below 2^32, so it must pass through unchanged and not be held at the maximum.
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967040.0f), 4294967040u);
}

TEST(Convert, FramesFromMillisecondsAndTicks) {
  struct Case {
    double ms;
    std::uint32_t rate;
    std::uint32_t frames;
  };
  const Case cases[] = {
      {10.0, 48000, 480},
      {0.0104166, 48000, 0},      // 0.49998 frames
      {0.0104167, 48000, 1},      // 0.500002 frames: halves go up
      {-5.0, 48000, 0},           // a negative budget is none
      {1e12, 48000, UINT32_MAX},  // held, not wrapped
      {static_cast<double>(kNaN), 48000, 0},
      {static_cast<double>(kInf), 48000, UINT32_MAX},
      {20.0, 44100, 882},
  };
  for (const Case& c : cases) EXPECT_EQ(ms_to_frames(c.ms, c.rate), c.frames) << c.ms;

  // 200 ticks x 5 ms is one second, hence 48000 frames.
  EXPECT_EQ(crossfade_frames(200.0f, 48000), 48000u);
  // 0.24 frames, truncated.
  EXPECT_EQ(crossfade_frames(0.001f, 48000), 0u);
  EXPECT_EQ(crossfade_frames(kNaN, 48000), 0u);
  EXPECT_EQ(crossfade_frames(1e30f, 48000), UINT32_MAX);
  // The product is -720, which an unsigned count holds at 0.
  EXPECT_EQ(crossfade_frames(-3.0f, 48000), 0u);
}

}  // namespace
}  // namespace engine::dsp
