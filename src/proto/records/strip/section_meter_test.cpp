/*
 * Pins the JSON form of the two meter records, the errors for malformed input, and the mapping
 * between decibels and spectrum bytes at its limits.
 */
#include "src/proto/records/strip/section_meter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/proto/records/strip/keyed.hpp"
#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using strip_dsp::params::Stage;
using test::json_error;

TEST(SectionMeter, Reading) {
  EXPECT_EQ(test::json<SectionMeter>("{}"), SectionMeter{});
  EXPECT_FALSE(SectionMeter{}.matching);
  SectionMeter m;
  m.comp_db = -4.5f;
  // Index 8 is band 9, the last, since the array starts at band 1.
  m.eq_dyn_db[8] = -1.0f;
  m.matching = Stage::Comp;
  test::expect_round_trip(m);
  // A default covers a missing array, not a short one: eight values fail, and so do ten.
  EXPECT_HAS(json_error<SectionMeter>(R"({"eq_in":[0,0,0,0,0,0,0,0]})"),
             "invalid length 8, expected an array of length 9");
  EXPECT_HAS(json_error<SectionMeter>(R"({"eq_in":[0,0,0,0,0,0,0,0,0,0]})"), "trailing");
  EXPECT_HAS(json_error<SectionMeter>(R"({"deess_db":0,"deess_db":1})"),
             "duplicate field `deess_db`");
  EXPECT_HAS(json_error<SectionMeter>("3"), "expected struct SectionMeter");
}

// Spectrum has no reader defaults, so a missing `stage` fails although the member has an
// initializer.
TEST(Spectrum, Reading) {
  const Spectrum s{Stage::Eq, {0, 240, 255}, {1, 2, 3}};
  test::expect_round_trip(s);
  EXPECT_EQ(serde::to_json(s), R"({"stage":"Eq","pre":[0,240,255],"post":[1,2,3]})");
  EXPECT_HAS(json_error<Spectrum>(R"({"stage":"Eq","pre":[]})"), "missing field `post`");
  EXPECT_HAS(json_error<Spectrum>(R"({"pre":[],"post":[]})"), "missing field `stage`");
  // 256 is one past the largest std::uint8_t and is refused, not wrapped to 0.
  EXPECT_HAS(json_error<Spectrum>(R"({"stage":"Eq","pre":[256],"post":[]})"),
             "invalid value: integer `256`");
  EXPECT_HAS(json_error<Spectrum>("[]"), "expected struct Spectrum");
  EXPECT_HAS(json_error<Spectrum>("null"), "expected struct Spectrum");
}

TEST(Spectrum, Bytes) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(spectrum_db(0), 0.0f);
  EXPECT_EQ(spectrum_db(240), -120.0f);
  EXPECT_EQ(spectrum_db(7), -3.5f);
  EXPECT_EQ(spectrum_db(241), -inf);
  EXPECT_EQ(spectrum_db(255), -inf);
  EXPECT_EQ(spectrum_byte(0.0f), 0);
  EXPECT_EQ(spectrum_byte(6.0f), 0);
  // 3.4 dB down is 6.8 half-decibel steps, which rounds to 7; byte 7 reads back as -3.5, so
  // packing can shift a level by up to a quarter decibel.
  EXPECT_EQ(spectrum_byte(-3.4f), 7);
  EXPECT_EQ(spectrum_byte(-120.0f), 240);
  EXPECT_EQ(spectrum_byte(-200.0f), 240);
  EXPECT_EQ(spectrum_byte(-inf), 240);
  EXPECT_EQ(spectrum_byte(std::numeric_limits<float>::quiet_NaN()), 255);
}

}  // namespace
}  // namespace proto
