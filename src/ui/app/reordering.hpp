#pragma once
// Layer reordering is on: the console's layer bar shows the layers as a drag list.

#include "src/uikit/rx/signal.hpp"

namespace ui::reorder {

inline rx::Global<bool> REORDERING{[] { return false; }};

}  // namespace ui::reorder
