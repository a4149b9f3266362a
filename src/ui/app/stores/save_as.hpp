#pragma once
// The Save As dialog's open flag, which the root provides.

#include "src/uikit/rx/signal.hpp"

namespace ui::sessions_screen {

struct SaveAs {
  rx::Signal<bool> open{false};
};

}  // namespace ui::sessions_screen
