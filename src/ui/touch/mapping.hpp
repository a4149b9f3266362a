#pragma once
// A touch contact placed on the display the console owns: its normalised position scaled to
// the display's frame, a parallax correction when the panel states its size, and the stored
// touch offset.

#include <optional>
#include <utility>

namespace ui::touch {

// Points, origin at the bottom left of the primary display, y upwards.
struct ScreenFrame {
  double x = 0, y = 0, w = 0, h = 0;
};
struct ScreenPoint {
  double x = 0, y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// `cx`, `cy` run 0..1 to the right and downwards; the result stays on the display.
ScreenPoint map_contact(float cx, float cy, std::optional<std::pair<float, float>> size_mm,
                        const ScreenFrame& frame, std::pair<float, float> offset);

}  // namespace ui::touch
