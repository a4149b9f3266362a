#include "src/proto/records/strip/cap_menu.hpp"

#include <algorithm>
#include <cmath>

#include "src/proto/records/naming_text.hpp"

namespace proto::cap_menu {

void walk(std::vector<MenuItem>& items, unsigned depth, std::size_t& budget) {
  if (budget > items.size()) {
    budget -= items.size();
  } else {
    items.resize(budget);
    budget = 0;
  }
  for (MenuItem& item : items) {
    text::one_line(item.title, kTitleBytes);
    // Also past the deepest level, so that a caller starting deeper cannot recurse without end.
    if (depth >= kDeepest) {
      item.submenu.reset();
    } else if (item.submenu) {
      walk(*item.submenu, depth + 1, budget);
    }
  }
}

float coordinate(float v) {
  if (!std::isfinite(v)) return 0.0f;
  return std::clamp(v, -1'000'000.0f, 1'000'000.0f);
}

}  // namespace proto::cap_menu
