// Float spelling: the file notation never uses an exponent; both notations read back the
// exact value in the field's own width.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "src/port/bit.hpp"
#include "src/serde/number.hpp"
#include "src/serde/test_types.hpp"

namespace {

// The overloads let the literal's suffix choose the width under test: 0.1f is spelled as a float,
// 0.1 as a double.
std::string text(float v) {
  std::string s;
  serde::number::append_text(s, v);
  return s;
}
std::string text(double v) {
  std::string s;
  serde::number::append_text(s, v);
  return s;
}
std::string json(double v) {
  std::string s;
  serde::number::append_json(s, v);
  return s;
}

TEST(Number, FileSpelling) {
  EXPECT_EQ(text(100.0f), "100.0");
  EXPECT_EQ(text(0.1f), "0.1");
  EXPECT_EQ(text(1e-7), "0.0000001");
  EXPECT_EQ(text(1e20), "100000000000000000000.0");
  EXPECT_EQ(text(1e-6), "0.000001");
  // Negative zero compares equal to zero, so only the sign bit can produce this minus.
  EXPECT_EQ(text(-0.0f), "-0.0");
  EXPECT_EQ(text(250.0), "250.0");
  EXPECT_EQ(text(-3.5f), "-3.5");
  EXPECT_EQ(text(123.456f), "123.456");
  EXPECT_EQ(text(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(text(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(text(-std::numeric_limits<double>::quiet_NaN()), "-NaN");
  EXPECT_EQ(text(16777216.0f), "16777216.0");
  // The largest float: eight significant digits, padded with 31 zeros to fill 39 integer places.
  EXPECT_EQ(text(3.4028235e38f), "340282350000000000000000000000000000000.0");
  // The smallest float subnormal, whose shortest spelling is a single digit after 44 zeros.
  EXPECT_EQ(text(1e-45f), "0.000000000000000000000000000000000000000000001");
}

TEST(Number, WireSpelling) {
  EXPECT_EQ(json(0.0), "0.0");
  EXPECT_EQ(json(120.5), "120.5");
  EXPECT_EQ(json(1e20), "1e20");
  EXPECT_EQ(json(1.5e-7), "1.5e-7");
  EXPECT_EQ(json(0.0001), "0.0001");
  // Sixteen digits before the point is the widest plain f64; the next power of ten switches to an
  // exponent.
  EXPECT_EQ(json(1e15), "1000000000000000.0");
  EXPECT_EQ(json(1e16), "1e16");
  EXPECT_EQ(json(std::nan("")), "null");
}

// Each width is plain down to its own bound and takes an exponent below it: an f32 from
// 1e-6, an f64 from 1e-5; both read back exactly.
TEST(Number, WirePlainBandPerWidth) {
  // Pairs of values on either side of each bound. At the top, 1.5e12f has 13 integer digits and
  // stays plain, while 1e13f has 14 and does not.
  const struct {
    float f32;
    const char* want;
  } f32_cases[] = {
      {1e-5f, "0.00001"},           {9.99e-6f, "0.00000999"}, {1e-6f, "0.000001"},
      {-1e-6f, "-0.000001"},        {9.9e-7f, "9.9e-7"},      {1e-7f, "1e-7"},
      {1.5e12f, "1500000000000.0"}, {1e13f, "1e13"},
  };
  for (const auto& c : f32_cases) {
    std::string s;
    // Called directly because json() above takes a double: widening 1e-5f first would spell the
    // digits of the double and lose the short form.
    serde::number::append_json(s, c.f32);
    EXPECT_EQ(s, c.want);
    float back = 0;
    // ASSERT, since comparing back makes no sense once parsing has failed.
    ASSERT_TRUE(serde::number::parse_real(s, back)) << s;
    EXPECT_EQ(cv::bit_cast<std::uint32_t>(back), cv::bit_cast<std::uint32_t>(c.f32)) << s;
  }
  const struct {
    double f64;
    const char* want;
  } f64_cases[] = {
      {1e-5, "0.00001"},
      {-1.25e-5, "-0.0000125"},
      {9.99e-6, "9.99e-6"},
      {1e-6, "1e-6"},
  };
  for (const auto& c : f64_cases) {
    const std::string s = json(c.f64);
    EXPECT_EQ(s, c.want);
    double back = 0;
    ASSERT_TRUE(serde::number::parse_real(s, back)) << s;
    EXPECT_EQ(back, c.f64) << s;
  }
}

// Random bit patterns in both widths survive both notations bit for bit.
TEST(Number, RoundTripsEveryFinitePattern) {
  // The fixed seed gives the same patterns on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    toy::Kitchen k;
    // The generator yields 64 bits; the cast keeps the lower 32. Using raw bits spreads the cases
    // over all exponents, subnormals included, which a uniform range of values would hardly touch.
    k.f32 = cv::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    k.f64 = cv::bit_cast<double>(rng());
    // NaN and infinities go out as null on the wire and cannot be read back as numbers, so the
    // whole round is dropped if either field has one.
    if (!std::isfinite(k.f32) || !std::isfinite(k.f64)) continue;
    auto a = serde::from_json<toy::Kitchen>(serde::to_json(k));
    auto b = serde::from_text<toy::Kitchen>(serde::to_text(k, serde::Layout::Compact).value());
    ASSERT_TRUE(a && b);
    // Compares bits, because == would let 0.0 pass for -0.0.
    ASSERT_EQ(cv::bit_cast<std::uint32_t>(a->f32), cv::bit_cast<std::uint32_t>(k.f32));
    ASSERT_EQ(cv::bit_cast<std::uint64_t>(a->f64), cv::bit_cast<std::uint64_t>(k.f64));
    ASSERT_EQ(cv::bit_cast<std::uint32_t>(b->f32), cv::bit_cast<std::uint32_t>(k.f32));
    ASSERT_EQ(cv::bit_cast<std::uint64_t>(b->f64), cv::bit_cast<std::uint64_t>(k.f64));
  }
}

}  // namespace
