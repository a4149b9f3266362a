/*
 * Pins the text mix_text gives from fully dry to fully wet, with out-of-range values and NaN
 * included.
 */
#include "src/ui/app/texts/mix_text.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace ui::section {
namespace {

TEST(MixText, DryAndWetLevels) {
  struct Case {
    float mix;
    const char* out;
  };
  // Up to 0.5 the wet level follows 40 * log10(2 * mix), so 0.25 gives about -12 dB; above 0.5 the
  // dry side falls likewise.
  const Case cases[] = {
      {0.0f, "0 / \u2212\u221e dB"},
      {0.1f, "0 / \u221228 dB"},
      {0.25f, "0 / \u221212 dB"},
      {0.4f, "0 / \u22123.9 dB"},
      {0.5f, "0 / 0 dB"},
      {0.75f, "\u221212 / 0 dB"},
      {1.0f, "\u2212\u221e / 0 dB"},
      {-0.5f, "0 / \u2212\u221e dB"},
      {1.5f, "\u2212\u221e / 0 dB"},
      {std::numeric_limits<float>::quiet_NaN(), "\u2212\u221e / 0 dB"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::texts::mix_text(c.mix), c.out) << c.mix;
}

}  // namespace
}  // namespace ui::section
