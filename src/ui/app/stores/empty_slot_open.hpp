#pragma once
// How the Edit view's empty-slot panel was opened: its openers (the console's empty columns
// and name cells, the top bar's swap panel) leave it here and the panel takes it. The root
// provides one per window.

#include <cstdint>

#include "src/uikit/rx/signal.hpp"

namespace ui::app::stores {

struct EmptySlotOpen {
  // The panel goes back to the console when it is done.
  rx::Signal<bool> from_home{false};
  // The channels per tap the panel starts from; back to one once the panel has taken it.
  rx::Signal<std::uint64_t> tap_count{std::uint64_t{1}};
  // How many positions one tap fills, from the panel's own on.
  rx::Signal<std::uint64_t> per_tap{std::uint64_t{1}};
};

}  // namespace ui::app::stores
