#pragma once
// The Save As dialog's open flag, which the root provides.

#include "src/uikit/rx/signal.hpp"

namespace ui::app::stores {

struct SaveAs {
  rx::Signal<bool> open{false};
};

}  // namespace ui::app::stores
