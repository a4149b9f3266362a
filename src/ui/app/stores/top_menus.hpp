#pragma once
// The top bar's menus, which the root closes with Escape; the root provides one per window.

#include "src/uikit/rx/signal.hpp"

namespace ui::app::stores {

// Each true while one of the top bar's menus is open: the session menu, the clock's power menu
// and the notifications. Escape closes the first open one in this order.
struct TopMenus {
  rx::Signal<bool> session{false};
  rx::Signal<bool> clock{false};
  rx::Signal<bool> notices{false};
};

}  // namespace ui::app::stores
