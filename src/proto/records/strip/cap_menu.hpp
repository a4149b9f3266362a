#pragma once
// Bounding a mirrored plug-in menu before it reaches the clients: at most 400 items in the
// whole tree, four levels, one-line titles of at most 80 bytes.

#include <cstddef>
#include <vector>

#include "src/proto/records/strip/menu.hpp"

namespace proto::cap_menu {

inline constexpr std::size_t kItems = 400;
inline constexpr unsigned kDeepest = 3;
inline constexpr std::size_t kTitleBytes = 80;

// Caps `items`, a list at `depth` (0 for the top level), in place. The budget is shared by
// the whole tree: each list is counted whole when it is reached, depth first in menu order.
void walk(std::vector<MenuItem>& items, unsigned depth, std::size_t& budget);

// One coordinate of the menu's position on screen: finite and within ±1,000,000.
float coordinate(float v);

}  // namespace proto::cap_menu
