#pragma once
// Fixed-display mode: the window pinned to the display the user chose and kept in front and
// focused, unless the program was started with "--windowed"; and the three small focus
// operations: bring the application forward, make the main window the focused one, and
// whether the process may post input system-wide.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/settings/store.hpp"
#include "src/ui/app/window/trust.hpp"
#include "src/ui/app/window/window.hpp"
#include "src/ui/connection/notices.hpp"
#include "src/uikit/platform/platform.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::app::window {

// One connected display as offered for choice: its key and its label.
struct Screen {
  std::string id;
  std::string name;
  bool operator==(const Screen&) const = default;
};

// The connected displays, provided by the root to the settings page.
struct Screens {
  rx::Signal<std::vector<Screen>> list{std::vector<Screen>{}};
};

// Touches are dropped while the window is not on the chosen display.
inline std::atomic<bool> ON_CHOSEN_DISPLAY{false};

// True when an argument after the program name is exactly "--windowed".
bool windowed(const std::vector<std::string>& args);
// The same, from this process's command line, read afresh on every call.
bool windowed();

// The displays as offered: a repeated key gets "#2", "#3"…; a name shared by several
// displays gets " (1)", " (2)"… on each.
struct RawScreen {
  std::string key;
  std::string name;
};
std::vector<Screen> screens_from(const std::vector<RawScreen>& raw);
// The platform's displays as raw screens: the key is the display's name (its index in
// decimal when it has none), the label its name (or "Display " and its number).
std::vector<RawScreen> raw_screens(const std::vector<platform::Display>& displays);

// What one window's passes remember.
struct PassState {
  std::optional<task::TimePoint> start;
  bool was_frontmost = false;
  std::uint8_t last_focus = 255;
  std::optional<std::string> last_geometry;
};

// One pass: list the displays, place the window on the chosen one (the main display when it
// is not connected), bring the application forward during its first minute, keep the window
// focused, publish the list and tell once when the chosen display is missing.
void apply_fixed_display(const settings::SettingsStore& settings, const Screens& screens,
                         rx::Signal<bool> missing, const notices::Notices& notices,
                         window::Window& window, platform::Platform& platform, PassState& state);

// The root's hook: provides the Screens context, and runs a pass at the first render, on a
// change of the chosen display and every 2 s (none in windowed mode).
void use_fixed_display(const settings::SettingsStore& settings, const notices::Notices& notices);

// Whether the application has the focus (one of its windows is focused).
bool app_active();

}  // namespace ui::app::window

namespace ui::app::window::mac {
// Makes the application the active one.
void bring_forward(platform::Platform* platform);
// Makes the main window the focused one when no window of the application is; the periodic
// check never takes the focus from another application, a touch does.
void ensure_key(window::Window& window, platform::Platform* platform, bool by_touch);
}  // namespace ui::app::window::mac
