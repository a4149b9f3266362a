// The recorder's texts: times, sizes per hour, time left, typed go-to times, marker names.
#include "src/ui/recorder/parts/texts.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ui::recorder {
namespace {

TEST(RecorderTexts, TimesAndSizes) {
  EXPECT_EQ(min_sec(1), "0:01");
  EXPECT_EQ(min_sec(725), "12:05");
  // Hours are not split off: 3 hours stay 180 minutes.
  EXPECT_EQ(min_sec(3 * 3600 + 2), "180:02");
  EXPECT_EQ(remaining_text(192), "\u221200:03:12");
  // 1 track of 24-bit and of float at 48 kHz, 3 float tracks, none.
  EXPECT_EQ(per_hour_text(48000ull * 3 * 3600), "494 MB");
  // 48000 × 4 × 3600 is 691,200,000 bytes, just over 659 units of 1,048,576.
  EXPECT_EQ(per_hour_text(48000ull * 4 * 3600), "659 MB");
  EXPECT_EQ(per_hour_text(48000ull * 4 * 3 * 3600), "1.9 GB");
  EXPECT_EQ(per_hour_text(0), "0 MB");
  constexpr std::uint64_t gib2 = 1ull << 31;
  // Exactly the reserve leaves nothing to record into, and less than the reserve must also read 0
  // and not wrap.
  EXPECT_EQ(time_left_text(gib2, 144000), "0 h 0 min left");
  EXPECT_EQ(time_left_text(1000, 144000), "0 h 0 min left");
  // The extra 59 seconds are dropped, not rounded up to an eighth minute.
  EXPECT_EQ(time_left_text(gib2 + 144000ull * (3 * 3600 + 7 * 60 + 59), 144000), "3 h 7 min left");
  EXPECT_EQ(time_left_text(std::nullopt, 144000), "\u2014");
  EXPECT_EQ(time_left_text(std::numeric_limits<std::uint64_t>::max(), 144000), "\u2014");
  // A zero byte rate has to be caught before it becomes a divisor.
  EXPECT_EQ(time_left_text(gib2 * 4, 0), "\u2014");
  EXPECT_EQ(rate_or_one(0), 1u);
  EXPECT_EQ(rate_or_one(1), 1u);
  EXPECT_EQ(rate_or_one(2), 2u);
}

TEST(RecorderTexts, TypedTimes) {
  // The long numbers probe both overflow checks. Twenty nines fail while digits are read, and the
  // largest u64 still fits. 307445734561825860 × 60 is 18446744073709551600, just inside the
  // range; one more before the fold goes past it.
  struct Case {
    const char* typed;
    std::optional<std::uint64_t> secs;
  } cases[] = {
      {"90", 90},
      {"1:30", 90},
      {"0:01:30", 90},
      {"1.30", 90},
      {" 1 h 30 ", 90},
      {"1:75", 135},
      {"1:2:3:4", {}},
      {"", {}},
      {"::", {}},
      {"99999999999999999999", {}},
      {"18446744073709551615", 18446744073709551615ull},
      {"307445734561825861:0", {}},  // the fold by 60 overflows
      {"307445734561825860:0", 307445734561825860ull * 60},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_time(c.typed), c.secs) << c.typed;
}

TEST(RecorderTexts, MarkerNamesAndFolders) {
  EXPECT_EQ(marker_name("  Intro \t"), "Intro");
  EXPECT_EQ(marker_name("   "), "");
  const std::string seventy(70, 'x');
  EXPECT_EQ(marker_name(seventy), std::string(64, 'x'));
  // The accented letter takes two bytes in UTF-8, so 64 of them are 128 bytes; a cut by bytes
  // would leave half as many.
  std::string accents;
  for (int i = 0; i < 70; ++i) accents += "\u00e9";
  EXPECT_EQ(marker_name(accents).size(), 128u) << "64 characters, not bytes";
  EXPECT_EQ(folder_text(""), "The top folder");
  EXPECT_EQ(folder_text("a/b"), "a / b");
}

}  // namespace
}  // namespace ui::recorder
