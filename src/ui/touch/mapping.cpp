/*
 * Scales a contact to the display's frame, shifts it by the parallax and the stored offset, then
 * clamps it.
 */
#include "src/ui/touch/mapping.hpp"

#include <algorithm>

namespace ui::touch {

ScreenPoint map_contact(float cx, float cy, std::optional<std::pair<float, float>> size_mm,
                        const ScreenFrame& f, std::pair<float, float> offset) {
  // The glass's parallax in millimetres, in 32-bit floats, then scaled to points.
  double px = 0, py = 0;
  if (size_mm) {
    const float mx = (cx - 0.5f) * 1.22f - 0.92f;
    const float my = (cy - 0.5f) * -1.4f - 1.17f;
    px = f.w * static_cast<double>(mx) / static_cast<double>(size_mm->first);
    py = f.h * static_cast<double>(my) / static_cast<double>(size_mm->second);
  }
  const double x = f.x + f.w * cx + px + offset.first;
  // cy runs downwards and y upwards, hence the flip and the subtractions: cy 0.25 on a height of
  // 1080 gives 810.
  const double y = f.y + f.h * (1.0 - cy) - py - offset.second;
  // The inner max and min keep each lower bound from passing its upper one on a frame under one
  // point, which std::clamp requires.
  return {std::clamp(x, f.x, std::max(f.x, f.x + f.w - 1)),
          std::clamp(y, std::min(f.y + 1, f.y + f.h), f.y + f.h)};
}

}  // namespace ui::touch
