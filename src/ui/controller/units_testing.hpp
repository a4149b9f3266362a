#pragma once
// The two units the network tests put beside a console: 198.18.0.2 showing strips 1–8 and
// 198.18.0.3 showing 9–16, both enabled.

#include <vector>

#include "src/settings/settings.hpp"

namespace ui::controller::testing {

inline std::vector<settings::Controller> two_units() {
  std::vector<settings::Controller> units(2);
  units[0].host = "198.18.0.2";
  units[1].host = "198.18.0.3";
  units[1].strips = settings::Strips::Last8;
  for (auto& u : units) u.enabled = true;
  return units;
}

}  // namespace ui::controller::testing
