#pragma once
// The input delay as a strip's pages show it: held to the longest delay, in all three units.

#include <cstdint>

namespace ui::app::strip {

struct DelayView {
  std::uint32_t samples = 0;  // never above the maximum
  float ms = 0;
  float metres = 0;
  bool capped = false;  // the stored delay is longer than the maximum
  bool operator==(const DelayView&) const = default;
};

}  // namespace ui::app::strip
