#pragma once
// The root component of the desktop main window: it loads the settings, makes the
// window-wide stores and the engine handle and provides them to every screen, shows the
// window once the page is styled, keeps the theme on the page body, answers the menu bar
// and the window's keys, asks before quitting, opens the overlay window, and runs the
// root's hooks (root_parts.hpp, display.hpp, update_offer.hpp).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared-ui/src/assets.hpp"
#include "shared-ui/src/components/dropdown/dropdown.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/console/topology.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/stores/controller_status.hpp"
#include "src/ui/app/stores/empty_slot_open.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/app/stores/save_as.hpp"
#include "src/ui/app/stores/strip_filter.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/app/stores/top_menus.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/app/strip/taps.hpp"
#include "src/ui/app/window/window.hpp"
#include "src/ui/benchmark/open.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/link.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/inputs_popup/inputs_popup.hpp"
#include "src/ui/keyboard/kb_request.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/settings_screen/devices_page.hpp"
#include "src/ui/settings_screen/solo_bus.hpp"
#include "src/ui/soft/controls.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/strip_page/copy_popup.hpp"
#include "src/ui/templates/page/page.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::main_window {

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
// Faders, knobs and the drag overlay.
inline constexpr shared_ui::Asset LEVELS_CSS{"assets/corvalune-levels.css"};
inline constexpr shared_ui::Asset CONSOLE_CSS{"assets/corvalune-console.css"};
// Value tiles, channel pickers and the inputs popup.
inline constexpr shared_ui::Asset INPUTS_CSS{"assets/corvalune-inputs.css"};
// The Performance page and the benchmark screens.
inline constexpr shared_ui::Asset PERF_CSS{"assets/corvalune-perf.css"};
// The stock pages' frame and the stock home.
inline constexpr shared_ui::Asset STOCK_CSS{"assets/corvalune-stock.css"};
// The Strip page of the Edit screen and its copy popups.
inline constexpr shared_ui::Asset STRIP_CSS{"assets/corvalune-strip.css"};
// The automix bank.
inline constexpr shared_ui::Asset AUTOMIX_CSS{"assets/corvalune-automix.css"};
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
  app::stores::CopyMode copy;
  app::stores::SwapMode swap;
  rx::Signal<std::optional<touch::KbRequest>> keyboard;
  app::stores::SaveAs save_as;
  rx::Signal<bool> permissions_granted;
  app::console::Topology topology;
  app::scenes::NextScene next_scene;
  app::stores::EmptySlotOpen empty_slot;
  app::console::Modes modes;
  edit::CopyPopups copy_popups;
  benchmark::SetupPopup bench_setup;
  app::strip::SendFromHome send_home;
  app::console::Gestures gestures;
  app::console::JustDone done;
  app::stores::LayoutModes layout;
  app::stores::Reordering reordering;
  recorder::ScreenState rec_screen;
  strip_files::MenuState strip_menu;
  app::strip::Popups input_popups;
  app::stores::StripFilter strip_filter;
  soft::Controls soft_controls;
  inputs_popup::InputsOf inputs_of;
  file_browser::MovePopup move_popup;
  file_browser::OpenPrompt prompt;
  settings_screen::FollowPick follow_pick;
  settings_screen::AddDevice add_device;
  templates::LookPopup look;
  app::stores::UnitStatus units;
  app::scenes::Scenes scenes;
  app::stores::TopMenus menus;
};
struct OnRootValues {
  std::function<void(const RootValues&)> fn;
};
// Provides at `scope` every store of `values` that the root provides its screens, so a piece
// mounted beside the root (a test's side page) reads the root's own.
void provide(rx::Scope& scope, const RootValues& values);

// One item of the menu bar: an empty id is a separator; `accel` in GTK's form. An item with
// `editing` (a web view's editing command) acts on the page's focused field in the shell and
// never reaches the menu handler.
struct MenuItem {
  std::string id;
  std::string title;
  std::string accel;
  std::string editing;
};
struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};
// The menu bar on Linux: the Command key is Ctrl; Hide, Hide Others and Show All have no
// counterpart here and are left out. Edit's keys are GTK's own (Redo is Shift+Ctrl+Z).
std::vector<Menu> menu_bar();

// The page script that posts once the body has its theme class and every stylesheet is in.
extern const char* const READINESS_SCRIPT;

ui::vdom::VNode main_window();

// Turns changes of the engine link and of the clock device into notices; a hook of the root.
void use_notice_feed(const connection::Engine& engine, const notices::Notices& notices);

}  // namespace ui::main_window
