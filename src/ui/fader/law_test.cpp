/*
 * Checks the fader law, the level text and the typed-level parser against tables of expected
 * results. The functions keep no state, so each row stands alone and rows can be added in any
 * order. Conversions are compared within a tolerance except at chosen table points and clamped
 * ends, where equality is exact.
 */
#include "src/ui/fader/law.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ui::fader {
namespace {

TEST(FaderLaw, ReferenceTableHoldsBothWays) {
  struct Row {
    float db, pos;
  };
  const Row rows[] = {{-90, 0},      {-75, 0.025f}, {-60, 0.05f}, {-50, 0.1f},
                      {-40, 0.15f},  {-35, 0.2f},   {-30, 0.25f}, {-20, 0.375f},
                      {-12, 0.475f}, {-10, 0.5f},   {-6, 0.6f},   {-3, 0.675f},
                      {0, 0.75f},    {3, 0.825f},   {6, 0.9f},    {10, 1}};
  // The dB tolerance is wider because the steepest segment covers 30 dB in 0.05 of travel, which
  // magnifies a position's rounding error 600 times.
  for (const auto& r : rows) {
    EXPECT_NEAR(db_to_pos(r.db), r.pos, 1e-6f) << r.db;
    EXPECT_NEAR(pos_to_db(r.pos), r.db, 1e-4f) << r.pos;
  }
  // The table's points are exact.
  EXPECT_EQ(db_to_pos(-60), 0.05f);
  EXPECT_EQ(db_to_pos(0), 0.75f);
  EXPECT_EQ(pos_to_db(0), -90.0f);
  EXPECT_EQ(pos_to_db(1), 10.0f);
}

TEST(FaderLaw, ClampsAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(db_to_pos(-100), 0.0f);
  EXPECT_EQ(db_to_pos(-std::numeric_limits<float>::infinity()), 0.0f);
  EXPECT_EQ(db_to_pos(12), 1.0f);
  // NaN passes both clamps and matches no segment, so it ends at the top in either direction.
  EXPECT_EQ(db_to_pos(nan), 1.0f);
  EXPECT_EQ(pos_to_db(nan), 10.0f);
}

TEST(FaderText, Table) {
  struct Row {
    float db;
    const char* text;
  };
  // Off is decided before rounding: −89.96 rounds to −90.0 but is not shown as −∞. Halves round
  // away from zero, so 0.05 becomes +0.1 while 0.049 becomes 0.0.
  const Row rows[] = {
      {3.46f, "+3.5"},        {10, "+10.0"},        {-12, "\u221212.0"},   {-89.96f, "\u221290.0"},
      {-89.9f, "\u221289.9"}, {0.04f, "0.0"},       {-0.04f, "0.0"},       {0.049f, "0.0"},
      {-0.0f, "0.0"},         {5, "+5.0"},          {-90, "\u2212\u221e"}, {-120, "\u2212\u221e"},
      {0.05f, "+0.1"},        {-0.05f, "\u22120.1"}};
  for (const auto& r : rows) EXPECT_EQ(fader_text(r.db), r.text) << r.db;
}

TEST(ParseDb, Table) {
  struct Row {
    const char* typed;
    std::optional<float> level;
  };
  // An unsigned number is negated, so "6" is −6. "1e39" overflows a float and is refused, whereas
  // "+1e-50" shrinks to 0 and is accepted.
  const Row rows[] = {
      {"\u22126 dB", -6.0f},
      {"6", -6.0f},
      {"+6", 6.0f},
      {"+12", 10.0f},
      {"-100", -90.0f},
      {"0", 0.0f},
      {"-0", 0.0f},
      {"3,5", -3.5f},
      {"+3,5DB", 3.5f},
      {"\u20133", -3.0f},
      {"OFF", -90.0f},
      {"\u2212\u221e", -90.0f},
      {"inf", -90.0f},
      {"\u221e", -90.0f},
      {" -inf ", -90.0f},
      {".5", -0.5f},
      {"5.", -5.0f},
      {"1e1", -10.0f},
      {"+1e-50", 0.0f},
      {"  +2 db ", 2.0f},
      {"\u00a0\u22126\u2009dB\u3000", -6.0f},  // white space a keyboard or a paste gives
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"db", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"- 6", std::nullopt},
      {"abc", std::nullopt},
      {"+inf", std::nullopt},
      {"6dbdb", std::nullopt},
      {"1e39", std::nullopt},
      {"+-6", std::nullopt},
      {"-off", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"6 6", std::nullopt},
      {"nan", std::nullopt},
  };
  for (const auto& r : rows) {
    const auto got = parse_db(r.typed);
    EXPECT_EQ(got, r.level) << "\"" << r.typed << "\"";
    // −0 compares equal to 0, so the check above cannot tell them apart; the sign bit can.
    if (got && *got == 0.0f) {
      EXPECT_FALSE(std::signbit(*got)) << r.typed;
    }
  }
}

TEST(FaderLaw, RangesThatCannotBeDividedAreNotUsable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(usable({-20, 20}));
  EXPECT_FALSE(usable({0, 0}));
  EXPECT_FALSE(usable({5, -5}));
  EXPECT_FALSE(usable({nan, 1}));
  EXPECT_FALSE(usable({-inf, 0}));
}

}  // namespace
}  // namespace ui::fader
