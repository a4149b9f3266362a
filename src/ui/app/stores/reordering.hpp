#pragma once
// Layer reordering is on: the console's layer bar shows the layers as a drag list. The Layout
// screen's layer box starts it, the top bar and the Layout screen end it; the root provides one
// per window.

#include "src/uikit/rx/signal.hpp"

namespace ui::app::stores {

struct Reordering {
  rx::Signal<bool> on{false};
};

}  // namespace ui::app::stores
