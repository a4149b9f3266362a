/*
 * Compares the number formatters, the splitters, the strict parsers and the CSS quoting with
 * literal results. Table-driven tests stream the input into the failure message, so a failing row
 * names itself. Cases sit mostly at borders: ties, the largest value of a type and the first one
 * beyond it, a second sign, and stray white space.
 */
#include "src/uikit/text/text.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ui::text {
namespace {

TEST(Text, RoundsHalvesAwayFromZeroInEachPrecision) {
  EXPECT_EQ(round_half_away(2.5f), 3.0f);
  EXPECT_EQ(round_half_away(-2.5f), -3.0f);
  // == treats -0.0f and 0.0f as equal, so the sign of zero only shows in the text that whole()
  // gives.
  EXPECT_EQ(round_half_away(-0.4f), -0.0f);
  EXPECT_EQ(round_half_away(2.5), 3.0);
  EXPECT_EQ(round_half_away(-2.5), -3.0);
  // Whole-number texts round so too, and just below zero reads 0.
  EXPECT_EQ(whole(2.5), "3");
  EXPECT_EQ(whole(-2.5), "-3");
  EXPECT_EQ(whole(-0.4), "0");
  // The float widens to a double that is still below 20.5, so it rounds down.
  EXPECT_EQ(whole(20.4999f), "20");
}

TEST(Text, MinusSignBothWays) {
  EXPECT_EQ(with_minus_sign("-1.5 -"), "\u22121.5 \u2212");
  // U+2013 is an en dash, not the minus sign, and passes through unchanged.
  EXPECT_EQ(with_ascii_minus("\u22121.5 \u2013"), "-1.5 \u2013");
  EXPECT_EQ(with_ascii_minus(with_minus_sign("a-b")), "a-b");
}

TEST(Text, FixedDecimalsFromTheExactValue) {
  struct Case {
    double v;
    int decimals;
    const char* out;
  };
  const Case cases[] = {
      {0.25, 1, "0.2"},  // an exact tie goes to the even digit
      {0.35, 1, "0.3"},  // 0.35 is a little below its decimal
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {-0.04, 1, "-0.0"},
      {1.005, 2, "1.00"},
      {125.0, 1, "125.0"},
      {1e21, 0, "1000000000000000000000"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed(c.v, c.decimals), c.out) << c.v;
}

TEST(Text, SaturatingCasts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN fails every comparison, so it takes the same branch as the negatives.
  EXPECT_EQ(saturating_cast<std::uint8_t>(nan), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-3.0), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-inf), 0);
  // The fraction is cut off, not rounded: 254.9 stays below the limit of 255 and gives 254.
  EXPECT_EQ(saturating_cast<std::uint8_t>(254.9), 254);
  EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(inf), 255);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
  // This literal has no exact double and becomes 2^64, one past the maximum. The limit rounds to
  // the same double, so >= catches it before a conversion that would be undefined.
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709551615.0),
            std::numeric_limits<std::uint64_t>::max());
  // All 32-bit values are exact in a double, so the maximum itself arrives unchanged.
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.0), 4294967295u);
}

TEST(Text, SplitsAtUnicodeWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_white(""), V{});
  EXPECT_EQ(split_white(" \t\n"), V{});
  EXPECT_EQ(split_white("a b"), (V{"a", "b"}));
  // No-break space, ideographic space, line separator; U+200B is not white space.
  EXPECT_EQ(split_white("\u00a0x\u3000\u3000y\u2028z\u200bw "), (V{"x", "y", "z\u200bw"}));
  // 0xff never occurs in valid UTF-8; it stays in its piece as an ordinary byte.
  EXPECT_EQ(split_white("\xff a"), (V{"\xff", "a"}));
}

TEST(Text, TypedAddresses) {
  using GP = std::optional<std::pair<std::string_view, std::uint16_t>>;
  EXPECT_EQ(group_port("  239.69.0.20:5004\u3000"), (GP{{"239.69.0.20", 5004}}));
  EXPECT_EQ(group_port("x:65535"), (GP{{"x", 65535}}));
  // In turn: no colon, no digits, a port above 65535, a trailing letter, a sign, and a space
  // inside, which trimming the ends does not remove.
  for (const char* bad : {"239.69.0.20", "239.69.0.20:", "239.69.0.20:70000", "239.69.0.20:50a",
                          "239.69.0.20:+50", "239.69.0.20: 50"})
    EXPECT_EQ(group_port(bad), GP{}) << bad;
  EXPECT_EQ(console_address(" 192.168.100.100 "),
            std::optional<std::string_view>("192.168.100.100"));
  // One digit more makes 16 characters, over the limit even without padding.
  EXPECT_EQ(console_address("192.168.100.1000"), std::nullopt);
  EXPECT_EQ(trim_white(" \t "), "");
}

TEST(Text, ParsesWholeFiniteNumbersOnly) {
  struct Case {
    std::string_view text;
    // An empty optional means that the text must be refused.
    std::optional<double> want;
  };
  const Case cases[] = {
      {"1.5", 1.5}, {"+2", 2.0},   {"-0.25", -0.25}, {"1e3", 1000.0}, {".5", 0.5},
      {"", {}},     {"+", {}},     {"++1", {}},      {"+-1", {}},     {" 1", {}},
      {"1 ", {}},   {"1dB", {}},   {"1.5.5", {}},    {"inf", {}},     {"-inf", {}},
      {"nan", {}},  {"1e999", {}}, {"0x10", {}},     {"1,5", {}},     {"-", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_float<double>(c.text), c.want) << c.text;
    const auto f = parse_float<float>(c.text);
    // The rows are chosen so that float and double agree on what is a number; "1e999" is too large
    // for both. Texts on which they differ follow after the loop.
    EXPECT_EQ(f.has_value(), c.want.has_value()) << c.text;
    if (f && c.want) {
      // The accepted values, such as 1.5 and -0.25, are exact in both types, so narrowing the
      // expected double loses nothing.
      EXPECT_EQ(*f, static_cast<float>(*c.want)) << c.text;
    }
  }
  // Each type's own range and rounding: 0.51 as f32 is not 0.51 as f64.
  EXPECT_EQ(parse_float<float>("1e39"), std::nullopt);
  EXPECT_EQ(parse_float<double>("1e39"), 1e39);
  EXPECT_EQ(parse_float<float>("0.51"), 0.51f);
  EXPECT_NE(static_cast<double>(*parse_float<float>("0.51")), *parse_float<double>("0.51"));
  // Read to the nearest float, a value too small is 0 and one too large still none.
  EXPECT_EQ(parse_float_nearest("1e-50"), 0.0f);
  EXPECT_EQ(parse_float_nearest("1e39"), std::nullopt);
  // The second pass in double precision is as strict about the syntax, so the trailing letter is
  // still refused.
  EXPECT_EQ(parse_float_nearest("1e-50x"), std::nullopt);
}

TEST(Text, StrictUnsignedParse) {
  struct Case {
    std::string_view in;
    // Eight bits keep the border short: 255 is accepted and 256 is refused instead of wrapping to
    // 0. Leading zeros stay decimal, so "0012" is 12.
    std::optional<std::uint8_t> out;
  };
  for (const Case& c : std::vector<Case>{{"0", 0},
                                         {"+7", 7},
                                         {"255", 255},
                                         {"0012", 12},
                                         {"256", std::nullopt},
                                         {"", std::nullopt},
                                         {"+", std::nullopt},
                                         {"-", std::nullopt},
                                         {"-1", std::nullopt},
                                         {"++1", std::nullopt},
                                         {" 1", std::nullopt},
                                         {"1 ", std::nullopt},
                                         {"1.0", std::nullopt},
                                         {"0x1", std::nullopt}})
    EXPECT_EQ(parse_uint<std::uint8_t>(c.in), c.out) << c.in;
  EXPECT_EQ(parse_uint<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(parse_uint<std::uint32_t>("4294967296"), std::nullopt);
}

TEST(Text, CssStringsStayOneValidDeclaration) {
  EXPECT_EQ(css_str("Budget"), "'Budget'");
  // The C++ literal doubles the backslash; the CSS text itself is 'it\'s'.
  EXPECT_EQ(css_str("it's"), "'it\\'s'");
  EXPECT_EQ(css_str("a\\b"), "'a\\\\b'");
  // A line break would end the string and the declaration with it.
  EXPECT_EQ(css_str("a\nb"), "'a\\a b'");
  // Without the space after the escape, CSS would read \91 as one code point instead of a tab and
  // a "1".
  EXPECT_EQ(css_str("\t1"), "'\\9 1'");
  EXPECT_EQ(css_str("\u2212 3"), "'\u2212 3'");
}

}  // namespace
}  // namespace ui::text
