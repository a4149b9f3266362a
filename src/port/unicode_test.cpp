/*
 * The generated tables are checked against ICU, which serves as the reference. The first test
 * walks the whole code point range and compares each property and the lower-casing of single
 * characters. The second compares whole strings, where neighbouring characters or broken bytes
 * affect the result. Both back-ends are called by name, so the two must be linked into the same
 * program.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "src/port/unicode.hpp"

namespace {

namespace icu = cv::unicode::icu;
namespace tables = cv::unicode::tables;

std::string utf8(char32_t c) {
  std::string s;
  cv::unicode::append_utf8(s, c);
  return s;
}

// The loop runs one step past U+10FFFF to check that both sides agree on a value outside Unicode.
TEST(Unicode, TablesEqualIcuOnEveryCodePoint) {
  for (char32_t cp = 0; cp <= 0x110000; ++cp) {
    ASSERT_EQ(tables::category(cp), icu::category(cp)) << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(tables::white_space(cp), icu::white_space(cp))
        << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(tables::alphabetic(cp), icu::alphabetic(cp)) << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(tables::grapheme_extend(cp), icu::grapheme_extend(cp))
        << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(tables::cased(cp), icu::cased(cp)) << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(tables::case_ignorable(cp), icu::case_ignorable(cp))
        << std::hex << static_cast<unsigned>(cp);
    // This one has no table of its own: the public function, built on the category, is compared
    // with ICU's own test.
    ASSERT_EQ(cv::unicode::alphanumeric(cp), u_isalnum(static_cast<UChar32>(cp)) != 0)
        << std::hex << static_cast<unsigned>(cp);
    // Surrogates and the value past the end have no valid UTF-8, and append_utf8 does not accept
    // them.
    if (cp < 0xD800 || (cp > 0xDFFF && cp <= 0x10FFFF)) {
      // A single character has no neighbours, so the final form of sigma cannot arise here.
      const auto s = utf8(cp);
      ASSERT_EQ(tables::to_lower(s), icu::to_lower(s)) << std::hex << static_cast<unsigned>(cp);
    }
  }
}

// Special casing, final sigma in its contexts, and ill-formed input (each maximal ill-formed
// part one U+FFFD).
TEST(Unicode, LowerCasingEqualsIcuInContext) {
  // The broken inputs differ in how many U+FFFD they give: E2 82 is one cut-off sequence and gives
  // one, while ED A0 80 gives three, because A0 may not follow ED and each byte then fails alone.
  for (const std::string_view s : {"",
                                   "ABC",
                                   "\xC4\xB0stanbul",  // İ → i̇
                                   "\xCE\xA3",
                                   "A\xCE\xA3",
                                   "\xCE\x91\xCE\xA3",  // Σ alone, after a letter
                                   "\xCE\x91\xCE\xA3 \xCE\x92",
                                   "\xCE\x91\xCE\xA3\xCE\x92",  // word end, mid-word
                                   "\xCE\x91'\xCE\xA3",
                                   "\xCE\x91\xCE\xA3'",
                                   "\xCE\x91\xCE\xA3'B",  // case-ignorable around
                                   "\xCE\x91\xCC\x81\xCE\xA3.",
                                   "1\xCE\xA3",
                                   "\xCE\xA3\xCE\xA3",
                                   "\xE1\xBE\x88",
                                   "\xE2\x84\xAA",
                                   "\xF0\x90\x90\x80",  // ᾈ, Kelvin, Deseret
                                   "\xFF",
                                   "a\x80z",
                                   "\xC0\xAF",
                                   "\xE0\x80\xAF",
                                   "\xED\xA0\x80",
                                   "\xF4\x90\x80\x80",
                                   "\xE2\x82",
                                   "\xF0\x9F\x98",
                                   "\xF0\x9F",
                                   "A\xE2\x82\xACZ\xCE"}) {
    EXPECT_EQ(tables::to_lower(s), icu::to_lower(s)) << s;
  }
}

}  // namespace
