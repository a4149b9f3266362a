/*
 * Pins down the edge cases of the number helpers: halves, signs, look-alike dashes, and casts at
 * or beyond a type's limits.
 */
#include "src/ui/text/text.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace ui::text {
namespace {

TEST(Text, RoundsHalvesAwayFromZeroInEachPrecision) {
  EXPECT_EQ(round_half_away(2.5f), 3.0f);
  EXPECT_EQ(round_half_away(-2.5f), -3.0f);
  // EXPECT_EQ compares with ==, where -0.0f equals 0.0f, so the sign of the zero isn't checked.
  EXPECT_EQ(round_half_away(-0.4f), -0.0f);
  EXPECT_EQ(round_half_away(2.5), 3.0);
  EXPECT_EQ(round_half_away(-2.5), -3.0);
}

TEST(Text, MinusSignBothWays) {
  EXPECT_EQ(with_minus_sign("-1.5 -"), "\u22121.5 \u2212");
  // The en dash starts with the same byte as the minus sign but must stay as it is.
  EXPECT_EQ(with_ascii_minus("\u22121.5 \u2013"), "-1.5 \u2013");
  EXPECT_EQ(with_ascii_minus(with_minus_sign("a-b")), "a-b");
}

TEST(Text, SaturatingCasts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(saturating_cast<std::uint8_t>(nan), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-3.0), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-inf), 0);
  // The cast cuts the fraction off and doesn't round.
  EXPECT_EQ(saturating_cast<std::uint8_t>(254.9), 254);
  EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(inf), 255);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
  // As a double this literal is 2^64, one past the type's maximum, so it must be caught before the
  // conversion.
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709551615.0),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.0), 4294967295u);
}

}  // namespace
}  // namespace ui::text
