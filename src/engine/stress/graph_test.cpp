/*
 * Checks how the graph timing role reads its arguments and what its runs report. The first two
 * tests cover the parsing alone, while the other two build and run consoles through graph_runs and
 * compare parts of the summary lines. They ask for zero or one timed second, and no expected text
 * depends on the machine's speed.
 */
#include "src/engine/stress/graph.hpp"

#include <gtest/gtest.h>

namespace engine::stress {
namespace {

TEST(BenchGraph, Lists) {
  // A 0 counts as a value and x is dropped, so "2,x" gives just 2.
  const std::vector<std::string> a{"x", "--blocks", "0,5000", "--threads", "2,x", "--inputs", "x"};
  EXPECT_EQ(list_of(a, "--blocks", {}), (std::vector<std::uint64_t>{0, 5000}));
  EXPECT_EQ(list_of(a, "--threads", {}), (std::vector<std::uint64_t>{2}));
  EXPECT_TRUE(list_of(a, "--inputs", {16}).empty());
  EXPECT_EQ(list_of(a, "--missing", {16, 32}), (std::vector<std::uint64_t>{16, 32}));
}

TEST(BenchGraph, SecondsAreAtMostAnHour) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(graph_seconds(Args{"x"}), 3u);
  EXPECT_EQ(graph_seconds(Args{"x", "--seconds", "0"}), 0u);
  EXPECT_EQ(graph_seconds(Args{"x", "--seconds", "3600"}), 3600u);
  EXPECT_EQ(graph_seconds(Args{"x", "--seconds", "3601"}), 3600u);
  // Kept whole, this would size every run's lists past any memory (and wrap the block count).
  EXPECT_EQ(graph_seconds(Args{"x", "--seconds", "18446744073709551615"}), 3600u);
  EXPECT_EQ(graph_seconds(Args{"x", "--seconds", "soon"}), 3u);
}

TEST(BenchGraph, OneLinePerRunInOrder) {
  // Small consoles and large blocks keep the warm-up short; no timed blocks.
  const std::vector<std::string> a{
      "x", "--inputs", "1,2,3,4,5,6,7", "--blocks", "256,512,5000", "--seconds", "0"};
  const auto table = graph_runs(a);
  ASSERT_TRUE(table) << table.error();
  // 7 input counts times 3 block sizes. The block size changes fastest, so index 2 is still 1
  // input, with the third size.
  ASSERT_EQ(table->size(), 21u);
  EXPECT_EQ((*table)[0].rfind("inputs     1 | strips    32 | connections ", 0), 0u) << (*table)[0];
  // The 5000 asked for runs as 1024: an oversized block is lowered, not refused.
  EXPECT_NE((*table)[2].find("| block 1024 |"), std::string::npos) << (*table)[2];
  // Zero seconds leaves no times to rank, and the figures must then print as 0.0.
  EXPECT_NE((*table)[0].find("p50      0.0 \u00b5s | p99      0.0 \u00b5s | max      0.0"),
            std::string::npos)
      << (*table)[0];
}

TEST(BenchGraph, WorkersAndFailures) {
  const std::vector<std::string> two{"x",   "--inputs",  "16", "--blocks",  "1024",   "--threads",
                                     "0,2", "--seconds", "1",  "--section", "eq,comp"};
  const auto table = graph_runs(two);
  ASSERT_TRUE(table) << table.error();
  ASSERT_EQ(table->size(), 2u);
  EXPECT_NE((*table)[1].find("| workers 2 |"), std::string::npos) << (*table)[1];
  // An unusable thread list is empty, which means no runs and still a success, not an error.
  const std::vector<std::string> none{"x", "--inputs", "16", "--blocks", "1024", "--threads", "x"};
  EXPECT_TRUE(graph_runs(none)->empty());
  const std::vector<std::string> bad{"x", "--inputs", "16", "--matrices", "31"};
  EXPECT_EQ(graph_runs(bad).error(), "more outputs than the device's 62");
  EXPECT_EQ(bench_graph(bad), 1);
}

}  // namespace
}  // namespace engine::stress
