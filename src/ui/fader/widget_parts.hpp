#pragma once
// Pieces the level widgets share.

#include <cmath>
#include <optional>
#include <string>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/fader/law.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/vdom/protocol.hpp"

namespace ui::fader {

// The wheel delta that steps a fader (positive: down), in px; none when the event goes more
// sideways than down without Shift (the page keeps it) or moves nothing.
inline std::optional<double> wheel_delta(const vdom::wire::EventData& e) {
  const double unit = e.delta_mode == 1 ? 20.0 : e.delta_mode == 2 ? 100.0 : 1.0;
  const double x = e.delta_x * unit, y = e.delta_y * unit;
  if (!e.shift && std::abs(x) > std::abs(y)) return std::nullopt;
  const double d = y != 0 ? y : x;
  if (d == 0) return std::nullopt;
  return d;
}

// A caller's range that cannot be divided by counts as none; said once per widget.
inline void warn_range_once(bool& warned, const char* widget, const Range& r) {
  if (warned) return;
  warned = true;
  rx::log(rx::Level::Warn, std::string(widget) + ": range " + shared_ui::shortest(r.first) +
                               " to " + shared_ui::shortest(r.second) + " is not usable, ignored");
}

}  // namespace ui::fader
