// Footprints from the kernel's rollup, and the 64-a-report rotation with failed reads kept.

#include "src/engine/mod/footprint.hpp"

#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(Footprint, FromTheRollupText) {
  const std::string_view rollup =
      "55d0-7ffd ---p 00000000 00:00 0 [rollup]\n"
      "Rss:               20480 kB\n"
      "Private_Clean:      1024 kB\n"
      "Private_Dirty:      4096 kB\n"
      "Swap:                512 kB\n"
      "SwapPss:             512 kB\n";
  EXPECT_EQ(footprint_of_rollup(rollup), std::optional<std::uint64_t>((4096 + 512) * 1024ull));
  EXPECT_EQ(footprint_of_rollup("Rss: 12 kB\n"), std::nullopt);
  // This process has written memory of its own.
  EXPECT_GT(read_footprint(::getpid()).value_or(0), 0u);
  EXPECT_EQ(read_footprint(-5), std::nullopt);
}

TEST(Footprint, AtMost64AReportAndEveryProcessInTurn) {
  std::vector<pid_t> reads;
  std::set<pid_t> failing;
  Footprints f([&](pid_t p) -> std::optional<std::uint64_t> {
    reads.push_back(p);
    if (failing.contains(p)) return std::nullopt;
    return static_cast<std::uint64_t>(p) * 10 + reads.size();
  });
  std::vector<pid_t> pids;
  for (pid_t p = 1; p <= 100; ++p) pids.push_back(p);
  f.update(pids);
  EXPECT_EQ(reads.size(), 64u);
  EXPECT_EQ(reads.back(), 64);
  reads.clear();
  f.update(pids);
  ASSERT_EQ(reads.size(), 64u);
  EXPECT_EQ(reads.front(), 65);
  EXPECT_EQ(reads[35], 100);
  EXPECT_EQ(reads[36], 1) << "wraps around the list";
  EXPECT_EQ(f.size(), 100u);

  // A failed read keeps the last figure; a process that left loses its entry.
  const std::uint64_t before = f.of(2);
  failing = {2};
  f.update({2, 3});
  EXPECT_EQ(f.of(2), before);
  EXPECT_EQ(f.size(), 2u);
  EXPECT_EQ(f.of(50), 0u);
}

}  // namespace
}  // namespace engine
