#pragma once
// The root component of the desktop main window: it loads the settings, makes the
// window-wide stores and the engine handle and provides them to every screen, shows the
// window once the page is styled, keeps the theme on the page body, answers the menu bar
// and the window's keys, and asks before quitting.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared-ui/src/assets.hpp"
#include "shared-ui/src/components/dropdown/dropdown.hpp"
#include "src/settings/store.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/link.hpp"
#include "src/ui/vdom/vdom.hpp"

namespace ui::main_window {

// The shell's handle of one window, as the root uses it.
class Window {
 public:
  virtual ~Window() = default;
  virtual void reveal() = 0;
  // Like the window's close button: the close handler decides.
  virtual void close_request() = 0;
  virtual void set_close_handler(std::function<bool()> handler) = 0;
  virtual void set_menu_handler(std::function<void(const std::string&)> handler) = 0;
  // The page's content process died and the page is not running again yet.
  virtual bool recovering() const = 0;
};
using WindowHandle = std::shared_ptr<Window>;

// How the process ends; provided at the root's scope by the desktop (tests record it).
struct Quit {
  std::function<void(int)> exit;
};

// Engine link options for the root's use_engine (tests give a transport); defaults when
// not provided.
struct EngineOptions {
  connection::LinkOptions options;
};

// The application's own stylesheets, linked after the shared ones.
inline constexpr shared_ui::Asset THEME_CSS{"assets/corvalune-theme.css"};
inline constexpr shared_ui::Asset APP_CSS{"assets/corvalune.css"};
// The head of the main and overlay windows: the shared head, the theme, the application.
std::string head();

// The window-wide values the root made, handed once to whoever provided this callback at
// the root's scope (the overlay window shares them; tests look at them).
struct RootValues {
  connection::Engine engine;
  settings::SettingsStore settings;
  shared_ui::components::dropdown::OpenState dropdown;
  alert::AlertStore alerts;
  notices::Notices notices;
};
struct OnRootValues {
  std::function<void(const RootValues&)> fn;
};

// One item of the menu bar: an empty id is a separator; `accel` in GTK's form.
struct MenuItem {
  std::string id;
  std::string title;
  std::string accel;
};
struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};
// The menu bar on Linux: the Command key is Ctrl; Hide, Hide Others, Show All and the
// standard Edit menu have no counterpart here (the page's fields handle their own editing
// keys) and are left out.
std::vector<Menu> menu_bar();

// The page script that posts once the body has its theme class and every stylesheet is in.
extern const char* const READINESS_SCRIPT;

ui::vdom::VNode main_window();

// Turns changes of the engine link and of the clock device into notices; a hook of the root.
void use_notice_feed(const connection::Engine& engine, const notices::Notices& notices);

}  // namespace ui::main_window
