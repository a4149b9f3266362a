#pragma once
// What the main window's root asks of the control surfaces: its hook, and the units'
// goodbyes when the console quits. The browser's form of these has no units.

#include "src/settings/store.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::controller {

// `copy` and `swap`: a pending strip copy or swap keeps double presses from spilling.
void use_controllers(const settings::SettingsStore& settings, rx::Signal<bool> lock,
                     const app::stores::CopyMode& copy, const app::stores::SwapMode& swap);

namespace xtouch_ext {
// The process-wide list of running sessions: their goodbyes go out at exit.
void bye_all();
}  // namespace xtouch_ext

}  // namespace ui::controller
