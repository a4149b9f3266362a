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
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/link.hpp"
#include "src/ui/console/topology.hpp"
#include "src/ui/main_window/app_signals.hpp"
#include "src/ui/partial/scenes.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::main_window {

class Window;
using WindowHandle = std::shared_ptr<Window>;

// A rectangle of the desktop, in logical pixels, the origin at the top left.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// A further window with its own tree (the overlay): its attributes and page head.
struct WindowSpec {
  std::string title;
  bool resizable = true;
  bool minimizable = true;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool focused = true;
  bool shadow = true;
  std::string head;
};

// The shell's handle of one window, as the root uses it. The native operations have
// do-nothing defaults, so a shell that has no such window (the browser) leaves them out.
class Window {
 public:
  virtual ~Window() = default;
  virtual void reveal() = 0;
  // Like the window's close button: the close handler decides.
  virtual void close_request() = 0;
  virtual void set_close_handler(std::function<bool()> handler) = 0;
  virtual void set_menu_handler(std::function<void(const std::string&)> handler) = 0;
  // Greys a menu item out, or makes it choosable again; a shell without menus ignores it.
  virtual void set_menu_enabled(const std::string& /*id*/, bool /*enabled*/) {}
  // The page's content process died and the page is not running again yet.
  virtual bool recovering() const = 0;

  // Called when the page's content process died and the shell starts bringing it back:
  // the root renders (nothing, while recovering()).
  virtual void set_recovery_handler(std::function<void()>) {}
  // The root follows page generations (the shell warns of a crashed page whose root never
  // did).
  virtual void follow_generations() {}
  virtual bool visible() const { return false; }
  virtual bool minimized() const { return false; }
  // The window has the keyboard focus.
  virtual bool key() const { return false; }
  // Shown, in front and focused.
  virtual void make_key_and_front() {}
  // Shown and in front without taking the focus.
  virtual void order_front() {}
  virtual void hide() {}
  // Whether the window's pointer, touch and keys reach its page and menus: off while the lock
  // screen lies over it, so nothing it leaves uncovered, nor a focus handed back, operates it.
  virtual void set_input_enabled(bool) {}
  // The outer frame and the content area (without the title bar), when known.
  virtual std::optional<Rect> frame() const { return std::nullopt; }
  virtual std::optional<Rect> content_rect() const { return frame(); }
  // Physical pixels per point, and the window's number among the desktop's windows (where the
  // plug-in host places an editor), when known.
  virtual double scale() const { return 1; }
  virtual std::optional<std::uint64_t> window_number() const { return std::nullopt; }
  // Where the window that window_number() names and the page's content begin on the screen,
  // in physical pixels (a menu bar counts as content's offset), when known.
  struct Origins {
    double frame_x = 0, frame_y = 0, content_x = 0, content_y = 0;
    bool operator==(const Origins&) const = default;
  };
  virtual std::optional<Origins> origins() const {
    const auto outer = frame();
    const auto inner = content_rect();
    if (!outer || !inner) return std::nullopt;
    return Origins{double(outer->x), double(outer->y), double(inner->x), double(inner->y)};
  }
  // The pointer on the screen, in physical pixels, when known.
  virtual std::optional<std::pair<double, double>> pointer() const { return std::nullopt; }
  // The number of the topmost window at a screen point (window_number() when it is this one).
  virtual std::optional<std::uint64_t> window_at(double /*x*/, double /*y*/) const {
    return std::nullopt;
  }
  // The page loses its hover while another window has the focus, so the root draws it by hand.
  virtual bool needs_hand_hover() const { return false; }
  virtual void set_frame(const Rect&) {}
  // Opens a further window running `app` in a tree of its own; `opened` gets its handle
  // once it is open. False when this shell cannot open one.
  virtual bool open_window(const WindowSpec&, vdom::VNode /*app*/,
                           std::function<void(WindowHandle)> /*opened*/) {
    return false;
  }
};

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
  strip_files::CopyMode copy;
  strip_files::SwapMode swap;
  rx::Signal<std::optional<touch::KbRequest>> keyboard;
  sessions_screen::SaveAs save_as;
  rx::Signal<bool> permissions_granted;
  console::Topology topology;
  soft::NextScene next_scene;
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
