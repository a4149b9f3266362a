#pragma once
// What the touch task reads of this window and console, and where it delivers: the main page's
// player, the overlay's, the engine for the embedded editor.

#include "src/settings/store.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/touch/page.hpp"
#include "src/ui/touch/touch.hpp"
#include "src/uikit/platform/platform.hpp"

namespace ui::main_window {

// The display the window's content lies on (its centre), in root pixels; none when unknown.
std::optional<touch::ScreenFrame> screen_of(const app::window::Window& window,
                                            platform::Platform& platform);

// Whether the mirrored state has a plug-in editor open, floating or embedded.
bool editor_open(const std::optional<proto::MixerState>& state);

// `mouse` may be null: the real pointer is then never a finger's receiver.
touch::Env touch_env(const connection::Engine& engine, const settings::SettingsStore& settings,
                     const alert::AlertStore& alerts, app::window::WindowHandle window,
                     platform::Platform* platform, rx::ReadSignal<touch::Player> page,
                     std::shared_ptr<touch::MousePlayer> mouse);

}  // namespace ui::main_window
