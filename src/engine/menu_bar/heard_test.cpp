#include "src/engine/menu_bar/heard.hpp"

#include <gtest/gtest.h>

namespace engine::menu_bar {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0{};

IpAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return IpAddr::v4_of(a, b, c, d);
}

TEST(Note, UpdatesInPlaceAddsOtherPortsAndEvictsTheOldest) {
  std::vector<Heard> list;
  note(list, {"Stage", v4(192, 168, 1, 20), 27421, t0});
  note(list, {"Foh", v4(192, 168, 1, 21), 27421, t0 + 1s});
  // Same name and port from another address: the entry keeps its place, takes the news.
  note(list, {"Stage", v4(192, 168, 1, 30), 27421, t0 + 2s});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (Heard{"Stage", v4(192, 168, 1, 30), 27421, t0 + 2s}));
  // Another port is another console; names compare byte for byte.
  note(list, {"Stage", v4(192, 168, 1, 30), 27422, t0 + 3s});
  note(list, {"stage", v4(192, 168, 1, 30), 27421, t0 + 3s});
  EXPECT_EQ(list.size(), 4u);

  // Fill to 32; the one heard longest ago is "Foh" (t0 + 1s), not the first in the list.
  for (int i = 0; list.size() < kMaxHeard; ++i)
    note(list, {"c" + std::to_string(i), v4(10, 0, 0, 1), 1000, t0 + 10s});
  note(list, {"Thirty-third", v4(10, 0, 0, 2), 1000, t0 + 11s});
  ASSERT_EQ(list.size(), kMaxHeard);
  EXPECT_EQ(list[0].name, "Stage");
  EXPECT_EQ(list[1].name, "Stage");  // the Foh entry is gone, the rest moved up
  EXPECT_EQ(list.back().name, "Thirty-third");

  // Equally old: the first in list order goes.
  std::vector<Heard> tie;
  for (int i = 0; i < 32; ++i) tie.push_back({"n" + std::to_string(i), v4(10, 0, 0, 1), 1, t0});
  note(tie, {"new", v4(10, 0, 0, 1), 1, t0 + 1s});
  EXPECT_EQ(tie.front().name, "n1");
}

TEST(Fresh, BelowFiveWholeSeconds) {
  EXPECT_TRUE(fresh(t0, t0 + 4900ms));
  EXPECT_FALSE(fresh(t0, t0 + 5000ms));
  EXPECT_TRUE(fresh(t0 + 1s, t0));  // never negative
}

TEST(Shown, FreshOnesByNameThenAddress) {
  const auto now = t0 + 100s;
  std::vector<Heard> list = {
      {"beta", v4(192, 168, 1, 5), 27421, now - 1s},
      {"Stage", v4(192, 168, 1, 10), 27421, now - 4900ms},
      {"Old", v4(192, 168, 1, 7), 27421, now - 5s},
      {"Alpha", v4(192, 168, 1, 6), 27421, now},
      {"Stage", v4(192, 168, 1, 9), 27422, now},
      {"Stage", *IpAddr::parse("fe80::1"), 27421, now},
  };
  const std::vector<Shown> want = {
      {"Alpha (192.168.1.6)", "http://192.168.1.6:27421"},
      {"Stage (192.168.1.9)", "http://192.168.1.9:27422"},
      {"Stage (192.168.1.10)", "http://192.168.1.10:27421"},
      {"Stage (fe80::1)", "http://[fe80::1]:27421"},
      {"beta (192.168.1.5)", "http://192.168.1.5:27421"},
  };
  EXPECT_EQ(shown(list, now), want);
  EXPECT_TRUE(shown(list, now + 6s).empty());
}

TEST(CleanName, CodePointsNotBytes) {
  const std::string a_macron = "\xC4\x81";  // ā, two bytes
  std::string many_macrons;
  for (int i = 0; i < 80; ++i) many_macrons += a_macron;
  struct Case {
    std::string raw, want;
  } cases[] = {
      {std::string(80, 'x'), std::string(64, 'x')},
      {"St" + a_macron + "ge", "St" + a_macron + "ge"},
      {many_macrons, many_macrons.substr(0, 128)},
      {"St\x01"
       "a\x7Fge\n",
       "Stage"},
      {"St\xC2\x85"
       "age\xC2\x9F",
       "Stage"},  // C1 controls
      {"St\xC2\xA0"
       "age",
       "St\xC2\xA0"
       "age"},  // no-break space stays inside a name
      {std::string("\x01\x02") + std::string(70, 'y'), std::string(64, 'y')},  // cut after
      {"Sta\xFFge", "Stage"},                                                  // not UTF-8
      {"", ""},
      {"   ", ""},
      {" \t\x01\r\n ", ""},
      {"\xE3\x80\x80\xC2\xA0", ""},  // ideographic and no-break spaces only
  };
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.raw), c.want) << c.raw;
}

}  // namespace
}  // namespace engine::menu_bar
