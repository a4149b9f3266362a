#pragma once
// The console's order mode: while on, the strip columns that offer it show their processing
// order as a drag list. The main window provides it, off at start.

#include "src/uikit/rx/signal.hpp"

namespace ui::app::stores {

struct OrderMode {
  rx::Signal<bool> on{false};
};

}  // namespace ui::app::stores
