#pragma once
// The shell's handle of a window as the root and the screens use it (a screen asks it where the
// window lies, or for the pointer), and the UI thread's cells of the main and overlay windows.
// The shells implement it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "src/uikit/vdom/vdom.hpp"

namespace ui::app::window {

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
  // The system's own quit (the desktop session ending): `handler` runs for each such request.
  virtual void set_system_quit_handler(std::function<void()> /*handler*/) {}
  // Holds the system's quit while a question it brought is up (true), or lets it go on (false).
  virtual void hold_system_quit(bool /*hold*/) {}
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

// The main window as the overlay and the field commands reach it: its handle, and the root
// whose page the scripts run in.
struct MainWindowRef {
  window::WindowHandle window;
  vdom::Root* root = nullptr;
};
// Per-thread cells of the UI thread: the main window and the overlay window.
MainWindowRef& MAIN();
window::WindowHandle& OVERLAY();
// The overlay is up (touch input sends touches to it then).
inline std::atomic<bool> OVERLAY_SHOWN{false};

}  // namespace ui::app::window
