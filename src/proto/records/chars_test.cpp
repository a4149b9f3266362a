#include "src/proto/records/chars.hpp"

#include <gtest/gtest.h>

namespace proto {
namespace {

TEST(Chars, CountsAndCutsByCharacter) {
  EXPECT_EQ(count_chars("aé€😀"), 4u);
  std::string s = "aé€😀b";
  EXPECT_FALSE(cut_chars(s, 5));
  EXPECT_TRUE(cut_chars(s, 3));
  EXPECT_EQ(s, "aé€");
  std::string bad =
      "a\xFF\xFE"
      "b";
  EXPECT_EQ(count_chars(bad), 4u);
  EXPECT_TRUE(cut_chars(bad, 2));
  EXPECT_EQ(bad, "a\xFF");
}

TEST(Chars, LossyDecodingReplacesEachIllFormedSequenceOnce) {
  EXPECT_EQ(utf8_lossy("Echo"), "Echo");
  // A truncated three-byte character is one replacement, a stray byte another.
  EXPECT_EQ(utf8_lossy("a\xE2\x82"
                       "b\x80"),
            "a\uFFFD"
            "b\uFFFD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98\x80"), "😀");
}

TEST(Chars, TrimsUnicodeWhiteSpaceButNoMalformedByte) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"  Vocal\t", "Vocal"},
      {"\u00A0\u3000Vocal 1\u2029", "Vocal 1"},
      {" \n ", ""},
      {"", ""},
      // Lone bytes with the values of NBSP and NEL are no characters, so no white space.
      {"\xA0Vocal\x85", "\xA0Vocal\x85"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace proto
