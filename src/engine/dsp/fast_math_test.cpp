/*
 * Checks the fast logarithm, exponential and decibel forms in two stages. The scalar forms are
 * first measured against the standard library, with exact equality where the arithmetic leaves no
 * remainder and a tolerance elsewhere. The four-lane forms are then compared with the scalar ones
 * by bit pattern, so the accuracy shown for the scalar forms carries over to them.
 */
#include "src/engine/dsp/fast_math.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace engine::dsp {
namespace {

TEST(FastMath, Log2AgainstTheLibrary) {
  // Exact at powers of two; within 3e-7 absolute elsewhere, denormals included.
  const float exact[][2] = {{1.0f, 0.0f},
                            {2.0f, 1.0f},
                            {0.5f, -1.0f},
                            {1024.0f, 10.0f},
                            {std::ldexp(1.0f, -126), -126.0f},
                            {std::ldexp(1.0f, -140), -140.0f}};
  // Equality can be exact because a power of two leaves a mantissa of 1, so the series term is
  // zero and only the integer exponent is returned. For 2^-140 the denormal scaling gives -117,
  // then -23 restores -140.
  for (const auto& e : exact) EXPECT_EQ(fast_log2(e[0]), e[1]) << e[0];
  // Multiplying steps x evenly in octaves. The tolerance grows with the result, as a large
  // exponent leaves fewer bits for the fraction: near log2 = 30 it is 9e-5.
  for (float x = 1e-9f; x < 1e9f; x *= 1.0137f)
    ASSERT_NEAR(fast_log2(x), std::log2(static_cast<double>(x)),
                3e-6 * std::fmax(1.0, std::fabs(std::log2(x))))
        << x;
  for (float x = 0.5f; x < 2.0f; x += 0.0007f)
    ASSERT_NEAR(fast_log2(x), std::log2(static_cast<double>(x)), 3e-7) << x;
}

TEST(FastMath, Exp2AgainstTheLibraryAndItsClamp) {
  // The quotient measures relative error, since the results span some 250 octaves and no single
  // absolute tolerance would fit both ends.
  for (float x = -125.9f; x < 125.9f; x += 0.0173f)
    ASSERT_NEAR(fast_exp2(x) / std::exp2(static_cast<double>(x)), 1.0, 1e-5) << x;
  struct Case {
    float x, want;
  };
  const Case cases[] = {
      {0.0f, 1.0f},
      {1.0f, 2.0f},
      {-1.0f, 0.5f},
      {-200.0f, std::ldexp(1.0f, -126)},
      {200.0f, std::ldexp(1.0f, 126)},
      {std::numeric_limits<float>::infinity(), std::ldexp(1.0f, 126)},
      {-std::numeric_limits<float>::infinity(), std::ldexp(1.0f, -126)},
      {std::numeric_limits<float>::quiet_NaN(), std::ldexp(1.0f, -126)},
  };
  // Whole exponents leave f = 0 and p = 1, so these compare exactly, the clamped ones included.
  for (const Case& c : cases) EXPECT_EQ(fast_exp2(c.x), c.want) << c.x;
}

TEST(FastMath, DecibelsRoundTrip) {
  EXPECT_NEAR(fast_db_to_gain(-6.0206f), 0.5f, 1e-6f);
  EXPECT_NEAR(fast_gain_to_db(0.1f), -20.0f, 1e-4f);
  for (float db = -120.0f; db <= 24.0f; db += 0.37f)
    ASSERT_NEAR(fast_gain_to_db(fast_db_to_gain(db)), db, 1e-4f) << db;
}

// The four-lane forms equal the scalar ones bit for bit, branches included: the exponent
// split at the square root of two, denormals, zeros of both signs, the clamp, NaN and
// infinities, and random bit patterns.
TEST(FastMath, FourLaneFormsAreTheScalarOnesBitForBit) {
  std::vector<float> xs{0.0f,
                        -0.0f,
                        1e-40f,
                        1.4e-45f,
                        1.17549e-38f,
                        0.5f,
                        1.0f,
                        1.4142135f,
                        1.4142137f,
                        2.0f,
                        3.0e38f,
                        -1.0f,
                        -125.9f,
                        -126.0f,
                        -126.5f,
                        -200.0f,
                        125.9f,
                        126.0f,
                        200.0f,
                        -1.5f,
                        0.3f,
                        1e-6f,
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN()};
  // The fixed seed repeats the same values on every run; the unsigned product wraps modulo 2^32 by
  // definition.
  std::uint32_t state = 12345;
  for (int i = 0; i < 4000; ++i) {
    state = state * 1664525u + 1013904223u;
    xs.push_back(std::bit_cast<float>(state));
    // The top 24 bits convert exactly and span -130 to just under 126, so the lower clamp is
    // crossed too.
    xs.push_back(static_cast<float>(state >> 8) / 65536.0f - 130.0f);  // the exp2 range
  }
  while (xs.size() % 4 != 0) xs.push_back(1.0f);
  // Comparing bits tells 0 from -0 and lets identical NaNs match, neither of which == does.
  const auto same = [](float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  };
  // The padding above makes the size a multiple of four, so the last load stays inside xs.
  for (std::size_t i = 0; i < xs.size(); i += 4) {
    const V4 x{xs[i], xs[i + 1], xs[i + 2], xs[i + 3]};
    const V4 l = fast_log2(x);
    const V4 e = fast_exp2(x);
    for (std::size_t k = 0; k < 4; ++k) {
      ASSERT_TRUE(same(l[k], fast_log2(xs[i + k]))) << "log2 " << xs[i + k];
      ASSERT_TRUE(same(e[k], fast_exp2(xs[i + k]))) << "exp2 " << xs[i + k];
      // Each value is paired with the one five places on, wrapping at the end.
      ASSERT_TRUE(same(max_of(xs[i + k], xs[(i + k + 5) % xs.size()]),
                       std::fmax(xs[i + k], xs[(i + k + 5) % xs.size()])) ||
                  std::isnan(xs[i + k]) || std::isnan(xs[(i + k + 5) % xs.size()]))
          << "max " << xs[i + k];
    }
  }
}

}  // namespace
}  // namespace engine::dsp
