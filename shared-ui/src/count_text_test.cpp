// Counts the screens show with their nouns: one takes the singular, every other number
// (zero included) the plural, irregular plurals as given.
#include "shared-ui/src/count_text.hpp"

#include <gtest/gtest.h>

namespace shared_ui {
namespace {

TEST(CountText, OneTakesTheSingularEveryOtherCountThePlural) {
  struct Case {
    std::uint64_t n;
    const char* one;
    const char* many;
    const char* want;
  };
  const Case cases[] = {
      {1, "channel", "", "1 channel"},    {0, "channel", "", "0 channels"},
      {2, "channel", "", "2 channels"},   {11, "channel", "", "11 channels"},
      {1, "patch", "patches", "1 patch"}, {3, "patch", "patches", "3 patches"},
      {21, "strip", "", "21 strips"},     {1, "input", "", "1 input"},
  };
  for (const auto& c : cases) EXPECT_EQ(count_text(c.n, c.one, c.many), c.want);
}

}  // namespace
}  // namespace shared_ui
