#pragma once
// The benchmark set-up popup's open flag: the Performance page's Benchmark button and the
// root (a run that ends with a new result) raise it; Close, Escape and a confirmed start lower it;
// an embedded plug-in editor stands aside while it is up. The root provides one per window.

#include "src/uikit/rx/signal.hpp"

namespace ui::benchmark {
struct SetupPopup {
  rx::Signal<bool> open{false};
};

// Lowers the popup for the window's Escape; whether it was up.
inline bool close_setup_popup(const SetupPopup& setup) {
  if (!setup.open.peek()) return false;
  setup.open.set(false);
  return true;
}
}  // namespace ui::benchmark
