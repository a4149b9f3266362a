// The stock pages' value texts.
#include "src/ui/app/texts/stock_texts.hpp"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace ui::stock {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(StockTexts, KnobLabelAndDialTexts) {
  // The text functions share one signature, so a single table and loop cover them all.
  struct Case {
    std::function<std::string(double)> f;
    double v;
    const char* out;
  };
  // Precision and unit follow the value before rounding, so the rows sit close to each switch:
  // 0.999 ms keeps two decimals and prints "1.00", 9.96 prints "10.0", and a ratio of 99.96 is
  // still a number while 100 becomes infinity. The sign follows the value too: ±0.04 dB keeps its
  // sign in front of 0.0, but both zeros and NaN have none. db_text writes the typographic minus,
  // param_dial::decibels a plain hyphen. In the mix row, 0.25 as an amplitude is −12.04 dB, shown
  // as −12.
  const Case cases[] = {
      {app::texts::db_text, 3.5, "+3.5 dB"},
      {app::texts::db_text, -12, "\u221212.0 dB"},
      {app::texts::db_text, 0, "0.0 dB"},
      {app::texts::db_text, -0.0, "0.0 dB"},
      {app::texts::db_text, kNaN, "0.0 dB"},
      {app::texts::db_text, 0.04, "+0.0 dB"},
      {app::texts::db_text, -0.04, "\u22120.0 dB"},
      {app::texts::db_text, 0.25, "+0.2 dB"},  // an exact tie to the even digit
      {app::texts::hz_text, 120, "120 Hz"},
      {app::texts::hz_text, 999.6, "1000 Hz"},  // the test is on the value, not its rounding
      {app::texts::hz_text, 1000, "1.00 kHz"},
      {app::texts::hz_text, 12500, "12.50 kHz"},
      {app::texts::hz_text, kNaN, "NaN Hz"},
      {app::texts::ms_text, 0.5, "0.50 ms"},
      {app::texts::ms_text, 0.999, "1.00 ms"},
      {app::texts::ms_text, 1, "1.0 ms"},
      {app::texts::ms_text, 9.96, "10.0 ms"},
      {app::texts::ms_text, 10, "10 ms"},
      {app::texts::ms_text, 100, "100 ms"},
      {app::texts::ms_text, kNaN, "NaN ms"},
      {app::texts::ratio_text, 2, "2.0 : 1"},
      {app::texts::ratio_text, 99.96, "100.0 : 1"},
      {app::texts::ratio_text, 100, "\u221e : 1"},
      {app::texts::ratio_text, kInf, "\u221e : 1"},
      {app::texts::ratio_text, kNaN, "NaN : 1"},
      {app::texts::hz_short, 120, "120"},
      {app::texts::hz_short, 999.7, "1000"},
      {app::texts::hz_short, 1000, "1k"},
      {app::texts::hz_short, 2500, "2.5k"},
      {app::texts::hz_short, 9999, "10k"},
      {app::texts::hz_short, 12345, "12.3k"},
      {app::texts::hz_short, 20000, "20k"},
      {app::texts::hz_short, kNaN, "NaN"},
      {app::texts::param_dial::percent, 42.4, "42 %"},
      {app::texts::param_dial::percent_of_fraction, 0.5, "50 %"},
      {app::texts::param_dial::mix, 0.25, "0 / \u221212 dB"},
      {app::texts::param_dial::ratio, 4, "1 : 4.0"},
      {app::texts::param_dial::decibels, -3, "-3.0 dB"},
      {app::texts::param_dial::plain, 0.7, "0.70"},
  };
  // The input is printed on failure because the table's rows have no names.
  for (const auto& c : cases) EXPECT_EQ(c.f(c.v), c.out) << c.v;
  EXPECT_EQ(app::texts::cut_text(std::nullopt), "Off");
  // A set cut reads like hz_text, with two decimals, where hz_short cuts the same value to
  // "12.3k".
  EXPECT_EQ(app::texts::cut_text(12345.0), "12.35 kHz");
}

}  // namespace
}  // namespace ui::stock
