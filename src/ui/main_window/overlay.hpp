#pragma once
// The overlay window: a borderless, transparent window over the main window's content that
// carries the alert card, the lock screen, the insert settings, touch-sized plug-in menus
// and the on-screen keyboard above the console. Its own page and tree share the main
// window's stores. And the two commands the on-screen keyboard sends to a field of the main
// page.

#include <optional>
#include <string>
#include <string_view>

#include "src/settings/store.hpp"
#include "src/ui/app/window/window.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/keyboard/kb_request.hpp"
#include "src/ui/keyboard/keyboard.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::overlay {

struct overlay_windowProps {
  alert::AlertStore alerts;
  settings::SettingsStore settings;
  connection::Engine engine;
  rx::Signal<std::optional<touch::KbRequest>> keyboard;
  bool operator==(const overlay_windowProps& o) const {
    return alerts == o.alerts && settings == o.settings && keyboard == o.keyboard;
  }
};

// The attributes and head the overlay window is opened with.
app::window::WindowSpec overlay_spec();

// A hook of the main window's root: on its first call it keeps the main window in MAIN and
// asks the shell to open the overlay window. Returns whether the overlay window is open.
rx::ReadSignal<bool> use_overlay(const alert::AlertStore& alerts,
                                 const settings::SettingsStore& settings,
                                 const connection::Engine& engine,
                                 rx::Signal<std::optional<touch::KbRequest>> keyboard);

// The root of the overlay window's tree.
vdom::VNode overlay_window(const overlay_windowProps& props);

// A dialog or menu is up: an alert, the lock screen, the embedded editor's plug-in menu, or
// insert settings.
bool dialog_or_menu_open(const alert::AlertStore& alerts, const connection::Engine& engine,
                         const std::optional<std::pair<proto::StripId, std::uint8_t>>& embedded);

// Puts the overlay exactly over the main window's content area (nothing when it is there).
void frame_like(app::window::Window& overlay, app::window::Window& main);

// The alert card, drawn from the alert store context.
vdom::VNode modal_blocker();

// The scripts of the two field commands (the field is the first element whose data-cv-kb
// is the id's digits).
std::string write_and_press_script(std::string_view id, std::string_view text, std::string_view key,
                                   bool shift, std::string_view after);
std::string cancel_field_script(std::string_view id);
// Types `text` into the field, then presses `key` in it and runs `after`.
void write_and_press(std::string_view id, std::string_view text, std::string_view key, bool shift,
                     std::string_view after);
// Presses Escape in the field and lets go of its focus.
void cancel_field(std::string_view id);

// The statement that lets go of the field's focus 150 ms later if it still has it.
inline constexpr std::string_view kBlur = keyboard::kBlur;

}  // namespace ui::overlay

namespace ui::lock {
// The console is locked with the overlay up, or a benchmark runs: menus and keys are off.
bool blocking(const connection::Engine& engine);
}  // namespace ui::lock
