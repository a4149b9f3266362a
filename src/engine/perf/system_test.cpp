/*
 * Feeds fixed /proc texts to the parsers, covering normal figures, pressure limits and unusable
 * input, and ends with one reading of the machine the test runs on.
 */
#include "src/engine/perf/system.hpp"

#include <gtest/gtest.h>

namespace engine::perf {
namespace {

// Used is 16000000 − 4000000 = 12000000 kB; taking MemFree in place of MemAvailable would give
// 15000000 and fail the test.
constexpr const char* kMeminfo =
    "MemTotal:       16000000 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:    4000000 kB\n"
    "SwapTotal:       2000000 kB\n"
    "SwapFree:        1500000 kB\n";

TEST(System, MeminfoAndPressure) {
  const char* psi =
      "some avg10=12.50 avg60=1.00 avg300=0.00 total=1\n"
      "full avg10=3.00 avg60=0.00 avg300=0.00 total=1\n";
  const auto m = parse_system(kMeminfo, psi);
  ASSERT_TRUE(m);
  // The texts count in kB of 1024 bytes, the parsed figures in bytes.
  EXPECT_EQ(m->total, 16'000'000ull * 1024);
  EXPECT_EQ(m->used, 12'000'000ull * 1024);
  EXPECT_EQ(m->swap_used, 500'000ull * 1024);
  EXPECT_EQ(m->pressure, 2);
  // No pressure file (an older kernel): no level.
  EXPECT_FALSE(parse_system(kMeminfo, "")->pressure);
}

// Both limits include 10 itself: 9.99 stays at level 1, while 10.00 moves up. A lone `some` line
// is enough for a level.
TEST(System, PressureLevels) {
  struct Case {
    const char* psi;
    std::optional<std::uint8_t> level;
  } cases[] = {
      {"some avg10=9.99 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n", 1},
      {"some avg10=10.00 avg60=0 avg300=0 total=0\nfull avg10=9.00 avg60=0 avg300=0 total=0\n", 2},
      {"some avg10=50.00 avg60=0 avg300=0 total=0\nfull avg10=10.00 avg60=0 avg300=0 total=0\n", 4},
      {"some avg10=0.00 avg60=0 avg300=0 total=0\n", 1},  // no full line
      {"garbage\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pressure_level(c.psi), c.level) << c.psi;
}

TEST(System, UnusableMeminfoGivesNoFigures) {
  EXPECT_FALSE(parse_system("", ""));
  EXPECT_FALSE(parse_system("MemTotal: 0 kB\nMemAvailable: 0 kB\n", ""));
  EXPECT_FALSE(parse_system("MemTotal: 100 kB\n", ""));  // without MemAvailable
  EXPECT_FALSE(parse_system("MemTotal: x kB\nMemAvailable: 1 kB\n", ""));
  // More available than total (a racy read) is no use, not a wrap-around.
  EXPECT_EQ(parse_system("MemTotal: 100 kB\nMemAvailable: 200 kB\n", "")->used, 0u);
}

// Pressure isn't checked, as a kernel without pressure stall information gives no level.
TEST(System, ThisMachine) {
  const auto m = read_system();
  ASSERT_TRUE(m);  // every Linux we run on has /proc/meminfo
  EXPECT_GT(m->total, 0u);
  EXPECT_LE(m->used, m->total);
  EXPECT_GT(unix_now(), 1'600'000'000u);
}

}  // namespace
}  // namespace engine::perf
