#pragma once
// A small layer over Xlib and its extensions (XShape, XTest, X-Resource) for the plug-in
// host's editors: one process-wide connection opened on first need, the event pump, window
// geometry and stacking, input regions and synthetic input.
//
// Everything here runs on the host's main thread. Xlib's default error handler ends the
// process (a window that vanished between two requests gives BadWindow), so ours only
// counts errors; calls that may meet a vanished window check for errors themselves.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

// Xlib's own types, declared as Xlib does, so that including this header does not bring in
// Xlib's macros (None, Bool, Status, …) that clash with ordinary names elsewhere.
typedef struct _XDisplay Display;
typedef unsigned long XID;
typedef XID Window;
typedef XID KeySym;
typedef unsigned long Atom;
typedef union _XEvent XEvent;

namespace platform::x11 {

inline constexpr const char* kNoServer = "no window server (not a desktop session?)";

// A rectangle in root pixels, origin at the top left.
struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Atoms {
  Atom wm_protocols = 0;
  Atom wm_delete = 0;
  Atom net_wm_state = 0;
  Atom net_wm_state_above = 0;
  Atom net_active_window = 0;
  Atom net_wm_pid = 0;
};

// The process's connection. `get` opens it on the first call (after XInitThreads and with a
// non-exiting error handler); later calls give the same one, or the same refusal.
class Conn {
 public:
  static tl::expected<Conn*, std::string> get();
  // A connection of the caller's own, set up like the shared one and closed with it, for a
  // user whose requests must not queue behind the shared connection's.
  static tl::expected<std::unique_ptr<Conn>, std::string> open();
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  ::Display* dpy() const { return dpy_; }
  Window root() const;
  const Atoms& atoms() const { return atoms_; }
  bool has_shape() const { return shape_; }
  bool has_xtest() const { return xtest_; }
  bool has_xres() const { return xres_; }
  int fd() const;

  // Waits up to `timeout_ms` for X events or for one of `fds` to be readable, then hands
  // every queued X event to `on_event` and each readable descriptor to `on_fd`. A timeout of
  // 0 only drains what is there.
  void pump(int timeout_ms, std::span<const int> fds, const std::function<void(XEvent&)>& on_event,
            const std::function<void(int)>& on_fd);

 private:
  Conn() = default;
  ::Display* dpy_ = nullptr;
  Atoms atoms_;
  bool shape_ = false;
  bool xtest_ = false;
  bool xres_ = false;
};

// Counts X errors from the moment it is made; `failed` syncs and tells whether any came.
class ErrorTrap {
 public:
  explicit ErrorTrap(::Display* dpy);
  bool failed();

 private:
  ::Display* dpy_;
  std::uint64_t start_;
};

// How many X errors the process's handler has seen.
std::uint64_t error_count();
// The server went away: the process lives on without windows.
bool lost();

// Where a window's client area lies on the root, when it exists and is viewable.
std::optional<Rect> client_rect(::Display* dpy, Window w);
// The window's ancestor that is a child of the root (the window itself when it is one);
// none when the window is gone.
std::optional<Window> top_level(::Display* dpy, Window w);
// The root's children, bottom to top.
std::vector<Window> stacking(::Display* dpy);
bool viewable(::Display* dpy, Window w);
bool override_redirect(::Display* dpy, Window w);
// The process that made the window, through X-Resource; none without the extension.
std::optional<std::uint32_t> owner_pid(::Display* dpy, Window w);
// `_NET_ACTIVE_WINDOW` of the root, when a window manager sets it.
std::optional<Window> active_window(::Display* dpy);
// The topmost viewable child of the root that holds the point.
std::optional<Window> top_level_at(::Display* dpy, int x, int y);

// The window a top-level shows for its client: itself when it carries WM_STATE or nothing
// below it does (unmanaged and override-redirect windows), else the first descendant that
// does (below a window manager's frame).
Window client_of(::Display* dpy, Window top);
// The atoms of a list property such as `_NET_WM_WINDOW_TYPE` or `_NET_WM_STATE`; empty when
// unset or the window is gone.
std::vector<Atom> atoms_of(::Display* dpy, Window w, const char* property);
// Sets `_NET_WM_WINDOW_TYPE` to the one type named (such as "_NET_WM_WINDOW_TYPE_UTILITY").
void set_window_type(::Display* dpy, Window w, const char* type);

// The level a top-level sits at among other windows, as the touch player compares them:
// pop-up menus above panels above ordinary windows.
inline constexpr int kNormalLayer = 0;
inline constexpr int kPanelLayer = 8;
inline constexpr int kPopUpLayer = 101;
// A pop-up: override-redirect and typed a popup menu, dropdown menu or combo, or untyped.
// A panel: typed utility or dialog (which wins over override-redirect), or kept above.
// Else normal. None when the window is gone.
std::optional<int> layer(::Display* dpy, Window top);

// An empty input region lets every click through to what lies below; false restores it.
void pass_through(::Display* dpy, Window w, bool on);

// The real pointer, in root pixels.
std::optional<std::pair<int, int>> pointer(::Display* dpy);
void warp(::Display* dpy, int x, int y);
// Synthetic input through XTest, taken by every toolkit as real input.
void fake_motion(::Display* dpy, int x, int y);
void fake_button(::Display* dpy, unsigned button, bool press);
void fake_key(::Display* dpy, KeySym key, bool press);
// Whether another client holds the keyboard grabbed (an open menu does); found by trying a
// grab of our own, which is let go at once.
bool keyboard_grabbed(::Display* dpy);
// A key event sent straight to one window.
void send_key(::Display* dpy, Window w, KeySym key);

// Root pixels as 0xRRGGBB, read from the screen (tests and screenshots).
std::optional<std::uint32_t> pixel(::Display* dpy, int x, int y);
// Writes a PNG of a root rectangle; false on failure.
bool screenshot_png(::Display* dpy, const Rect& r, const std::string& path);

}  // namespace platform::x11
