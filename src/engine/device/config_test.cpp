/*
 * Checks the choice of rate and range on small hand-built ranges. The first test offers one range
 * at a time, so the rate alone is under test; the second mostly sets two ranges against each other
 * so that one part of the key decides.
 */
#include "src/engine/device/config.hpp"

#include <gtest/gtest.h>

namespace ostrell::config {
namespace {

using audio_io::ConfigRange;
using audio_io::SampleFormat;

ConfigRange range(std::uint32_t lo, std::uint32_t hi, SampleFormat f = SampleFormat::F32,
                  std::uint16_t ch = 2) {
  return {ch, lo, hi, std::nullopt, f};
}

TEST(PickConfig, RateInOneRange) {
  struct Case {
    std::uint32_t target, lo, hi, want;
  };
  // 44100 in 96000..192000 gives three times the target, because twice it, 88200, is still below
  // the minimum.
  for (const Case c : {Case{48000, 8000, 192000, 48000}, Case{48000, 88200, 192000, 96000},
                       Case{48000, 44100, 44100, 44100}, Case{48000, 8000, 32000, 24000},
                       Case{48000, 22050, 44100, 44100}, Case{44100, 96000, 192000, 132300},
                       Case{192000, 44100, 96000, 96000}}) {
    const ConfigRange r = range(c.lo, c.hi);
    const auto got = pick_config(std::span(&r, 1), c.target);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->rate, c.want) << c.target << " in " << c.lo << ".." << c.hi;
  }
}

TEST(PickConfig, RangesCompareByHighRateThenFormatThenScoreThenChannels) {
  {
    // The second range has the exact rate and the better format, yet loses because it runs below
    // 44100.
    const ConfigRange rs[] = {range(44100, 44100, SampleFormat::I16),
                              range(32000, 32000, SampleFormat::F32)};
    EXPECT_EQ(pick_config(rs, 32000)->range.format, SampleFormat::I16);
  }
  {
    const ConfigRange rs[] = {range(48000, 48000, SampleFormat::I24, 8),
                              range(48000, 48000, SampleFormat::F32, 2)};
    EXPECT_EQ(pick_config(rs, 48000)->range.channels, 2);
  }
  {
    ConfigRange a = range(48000, 48000), b = a;
    // The buffer range isn't part of the key, so the two still tie but can be told apart.
    b.buffer = audio_io::FrameRange{64, 128};
    const ConfigRange rs[] = {a, b};
    EXPECT_EQ(pick_config(rs, 48000)->range, b);  // ties go to the later
  }
  EXPECT_FALSE(pick_config({}, 48000));
  EXPECT_EQ(rate_score(44100, 48000), 0u);
  EXPECT_EQ(rate_score(96000, 48000), 98u);
  EXPECT_EQ(rate_score(16000, 48000), 97u);
}

}  // namespace
}  // namespace ostrell::config
