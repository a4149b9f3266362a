#include "platform/process/footprint.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

namespace platform::process {
namespace {

TEST(Footprint, FromTheRollup) {
  const std::string_view rollup =
      "55d0-7ffd ---p 00000000 00:00 0 [rollup]\n"
      "Rss:               20480 kB\n"
      "Private_Clean:      1024 kB\n"
      "Private_Dirty:      4096 kB\n"
      "Swap:                512 kB\n"
      "SwapPss:             512 kB\n";
  EXPECT_EQ(footprint_of_rollup(rollup), std::optional<std::uint64_t>((4096 + 512) * 1024ull));
  EXPECT_EQ(footprint_of_rollup("Rss: 12 kB\nSwapPss: 4 kB\n"), std::nullopt);
  // This process has written memory of its own; a process that is not there has none.
  EXPECT_GT(read_footprint(static_cast<std::uint32_t>(::getpid())).value_or(0), 0u);
  EXPECT_EQ(read_footprint(0), std::nullopt);
  EXPECT_EQ(read_footprint(0x7ffffff0u), std::nullopt);
}

TEST(Footprint, KbFieldsAreWholeLinesInBytes) {
  struct Case {
    std::string_view text, key;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"Swap: 2 kB\n", "Swap", 2048},
      {"SwapPss: 2 kB\n", "Swap", std::nullopt},  // another key that starts the same
      {"Swap: x kB\n", "Swap", std::nullopt},
      {"Swap: 18014398509481984 kB\n", "Swap", std::nullopt},  // would overflow as bytes
  };
  for (const auto& c : cases) EXPECT_EQ(kb_field(c.text, c.key), c.bytes) << c.text;
}

}  // namespace
}  // namespace platform::process
