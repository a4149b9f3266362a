#include "src/proto/records/sessions/one_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace proto {
namespace {

TEST(OneLine, ToOneLineDropsControlsAndCutsOnCharacters) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"a\nb", 10, "ab"},
      {"\t x \r", 10, " x "},
      {"", 0, ""},
      {"abc", 0, ""},
      {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9"},  // two 2-byte characters: only the first fits
      {"abcdef", 4, "abcd"},
      // No-break space and zero-width space stay; next line (U+0085) and DEL go.
      {"a\xC2\xA0"
       "b\xE2\x80\x8B"
       "c\xC2\x85"
       "d\x7F",
       64,
       "a\xC2\xA0"
       "b\xE2\x80\x8B"
       "cd"},
      // Controls go before the cut, so they cost no room.
      {"\n\n\nabc", 3, "abc"},
      {"\xF0\x9F\x8E\x9A!", 4, "\xF0\x9F\x8E\x9A"},
      // Bytes that are not UTF-8 come out as U+FFFD, never as a broken text.
      {"a\xFF"
       "b",
       64,
       "a\xEF\xBF\xBD"
       "b"},
      {"a\xFF"
       "b",
       3, "a"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    to_one_line(s, c.max);
    EXPECT_EQ(s, c.out) << '"' << c.in << "\" max " << c.max;
  }
}

TEST(OneLine, OneLineNames) {
  const std::string two_byte_heavy = std::string(10, 'a') + [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "\xC3\xA9";
    return s;
  }();  // 40 characters, 70 bytes
  struct Case {
    std::string text;
    bool one;
  };
  const Case cases[] = {
      {"", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {two_byte_heavy, false},
      {"Drum\tbus", false},
      {"Vox\xC2\x85", false},
      {"Vox \xE2\x80\x8B 1", true},
      {"bad\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line(c.text), c.one) << c.text;
}

}  // namespace
}  // namespace proto
