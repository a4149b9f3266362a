#pragma once
// What the touch task reads of this window and console, and where it delivers: the main page's
// player, the overlay's, the engine for the embedded editor.

#include "src/settings/store.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/platform/platform.hpp"
#include "src/ui/touch/page.hpp"
#include "src/ui/touch/touch.hpp"

namespace ui::main_window {

// The display the window's content lies on (its centre), in root pixels; none when unknown.
std::optional<touch::ScreenFrame> screen_of(const Window& window, platform::Platform& platform);

touch::Env touch_env(const connection::Engine& engine, const settings::SettingsStore& settings,
                     const alert::AlertStore& alerts, WindowHandle window,
                     platform::Platform* platform, rx::ReadSignal<touch::Player> page);

}  // namespace ui::main_window
