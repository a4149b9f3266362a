#include "src/ui/app/texts/mix_text.hpp"

#include <algorithm>
#include <cmath>

#include "shared-ui/src/number_text.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::app::texts {

namespace {

std::string level(float g) {
  if (!(g > 0.0f)) return "\u2212\u221e";
  const float l = text::round_half_away(200.0f * std::log10(g)) / 10.0f;
  if (l == 0.0f) return "0";
  return text::with_minus_sign(shared_ui::shortest(l));
}

}  // namespace

std::string mix_text(float mix) {
  const float m = std::isnan(mix) ? 1.0f : std::clamp(mix, 0.0f, 1.0f);
  const float dry = std::min(2.0f * (1.0f - m), 1.0f);
  const float wet = std::min(2.0f * m, 1.0f);
  return level(dry * dry) + " / " + level(wet * wet) + " dB";
}

}  // namespace ui::app::texts
