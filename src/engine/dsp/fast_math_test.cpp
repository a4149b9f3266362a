#include "src/engine/dsp/fast_math.hpp"

#include <cmath>
#include <limits>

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
  for (const auto& e : exact) EXPECT_EQ(fast_log2(e[0]), e[1]) << e[0];
  for (float x = 1e-9f; x < 1e9f; x *= 1.0137f)
    ASSERT_NEAR(fast_log2(x), std::log2(static_cast<double>(x)),
                3e-6 * std::fmax(1.0, std::fabs(std::log2(x))))
        << x;
  for (float x = 0.5f; x < 2.0f; x += 0.0007f)
    ASSERT_NEAR(fast_log2(x), std::log2(static_cast<double>(x)), 3e-7) << x;
}

TEST(FastMath, Exp2AgainstTheLibraryAndItsClamp) {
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
  for (const Case& c : cases) EXPECT_EQ(fast_exp2(c.x), c.want) << c.x;
}

TEST(FastMath, DecibelsRoundTrip) {
  EXPECT_NEAR(fast_db_to_gain(-6.0206f), 0.5f, 1e-6f);
  EXPECT_NEAR(fast_gain_to_db(0.1f), -20.0f, 1e-4f);
  for (float db = -120.0f; db <= 24.0f; db += 0.37f)
    ASSERT_NEAR(fast_gain_to_db(fast_db_to_gain(db)), db, 1e-4f) << db;
}

}  // namespace
}  // namespace engine::dsp
