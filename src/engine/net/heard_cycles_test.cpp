// The cycles a process test hears from an engine's output: a break's gap counts once however
// long it lasts, so what one break leaves does not grow with a slower build's hold-ups.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "src/engine/net/serial/testing/cycles.hpp"

namespace engine::net::test {
namespace {

// A 1 kHz sine at 0.5 (48 frames a cycle), cut, then `gap_ms` of the residue a converter
// leaves (far below the level, crossing zero every 2.5 frames), then a 20 ms fade back in.
std::vector<float> with_break(int gap_ms) {
  std::vector<float> x;
  const auto sine = [](std::size_t i) {
    return 0.5 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 48.0);
  };
  for (std::size_t i = 0; i < 9600; ++i) x.push_back(static_cast<float>(sine(x.size())));
  for (int i = 0; i < gap_ms * 48; ++i)
    x.push_back(static_cast<float>(1e-5 * std::sin(2 * std::numbers::pi * i / 2.5)));
  for (std::size_t i = 0; i < 960; ++i)
    x.push_back(static_cast<float>(sine(x.size()) * static_cast<double>(i) / 960.0));
  for (std::size_t i = 0; i < 9600; ++i) x.push_back(static_cast<float>(sine(x.size())));
  return x;
}

TEST(HeardCycles, ABreaksGapCountsOnceHoweverLongItLasts) {
  for (const int gap_ms : {4, 40, 400}) {
    const Cycles c = cycles(with_break(gap_ms), 0, 0);
    const auto runs = broken_runs(c, 48, 0.5);
    ASSERT_EQ(runs.size(), 1u) << gap_ms << " ms";
    // The cut cycle, the gap, the fade's cycles under the level.
    EXPECT_LE(runs[0], 24u) << gap_ms << " ms";
    EXPECT_GE(runs[0], 19u) << gap_ms << " ms";
    EXPECT_EQ(breaks_needed(runs, 24), 1u) << gap_ms << " ms";
  }
}

}  // namespace
}  // namespace engine::net::test
