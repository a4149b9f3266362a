// Float spelling: the file notation never uses an exponent; both notations read back the
// exact value in the field's own width.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "src/serde/number.hpp"
#include "src/serde/test_types.hpp"

namespace {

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
  EXPECT_EQ(text(-0.0f), "-0.0");
  EXPECT_EQ(text(250.0), "250.0");
  EXPECT_EQ(text(-3.5f), "-3.5");
  EXPECT_EQ(text(123.456f), "123.456");
  EXPECT_EQ(text(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(text(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(text(-std::numeric_limits<double>::quiet_NaN()), "-NaN");
  EXPECT_EQ(text(16777216.0f), "16777216.0");
  EXPECT_EQ(text(3.4028235e38f), "340282350000000000000000000000000000000.0");
  EXPECT_EQ(text(1e-45f), "0.000000000000000000000000000000000000000000001");
}

TEST(Number, WireSpelling) {
  EXPECT_EQ(json(0.0), "0.0");
  EXPECT_EQ(json(120.5), "120.5");
  EXPECT_EQ(json(1e20), "1e20");
  EXPECT_EQ(json(1.5e-7), "1.5e-7");
  EXPECT_EQ(json(0.0001), "0.0001");
  EXPECT_EQ(json(1e15), "1000000000000000.0");
  EXPECT_EQ(json(1e16), "1e16");
  EXPECT_EQ(json(std::nan("")), "null");
}

// Random bit patterns in both widths survive both notations bit for bit.
TEST(Number, RoundTripsEveryFinitePattern) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    toy::Kitchen k;
    k.f32 = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    k.f64 = std::bit_cast<double>(rng());
    if (!std::isfinite(k.f32) || !std::isfinite(k.f64)) continue;
    auto a = serde::from_json<toy::Kitchen>(serde::to_json(k));
    auto b = serde::from_text<toy::Kitchen>(serde::to_text(k, serde::Layout::Compact).value());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(a->f32), std::bit_cast<std::uint32_t>(k.f32));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(a->f64), std::bit_cast<std::uint64_t>(k.f64));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(b->f32), std::bit_cast<std::uint32_t>(k.f32));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(b->f64), std::bit_cast<std::uint64_t>(k.f64));
  }
}

}  // namespace
