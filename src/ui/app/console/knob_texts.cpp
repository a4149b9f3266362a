#include "src/ui/app/console/knob_texts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "src/ui/app/console/ports.hpp"
#include "src/ui/fader/law.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::app::console {

std::string pan_text(double x) {
  // In single precision, as the strip stores it: a stored −0.005 reads L1.
  const float r = ui::text::round_half_away(static_cast<float>(x) * 100.0f);
  if (std::isnan(r) || r == 0) return "C";
  // Saturating as a 32-bit integer would, without its undefined cases.
  const auto top = r < 0 ? 2147483648.0 : 2147483647.0;
  const auto n =
      ui::text::saturating_cast<std::uint32_t>(std::min(static_cast<double>(std::abs(r)), top));
  return fmt::format("{}{}", r < 0 ? "L" : "R", n);
}

std::string send_text(double x) {
  const float v = std::clamp(static_cast<float>(x), 0.0f, 1.0f);
  return db_text(std::isnan(v) ? fader::TOP_DB : fader::pos_to_db(v));
}

std::string gain_text(double x) {
  return db_text(static_cast<float>(x));
}

}  // namespace ui::app::console
