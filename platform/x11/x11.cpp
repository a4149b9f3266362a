/*
 * Wraps the Xlib, XTest, XShape, XRes and libpng calls with which windows are inspected, input is
 * faked and the screen is captured. Xlib hands request errors to one process-wide handler, which
 * here only counts them; ErrorTrap compares that count around a query, so a helper can return
 * "nothing" when its window has vanished. Conn holds a connection and its event pump, while the
 * free functions work on a plain Display. When the server goes away a process-wide flag is set,
 * which the pump and Conn's destructor check before they touch the display.
 */
#include "platform/x11/x11.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <png.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

namespace platform::x11 {

namespace {

// Only grows; users compare two readings. It covers the whole process, so an error on another
// connection while a trap is open counts for that trap too.
std::atomic<std::uint64_t> g_errors{0};

int on_error(::Display*, XErrorEvent*) {
  // A vanished window is an ordinary event for a host of foreign windows: count, go on.
  g_errors.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Set once and never cleared: after a loss, `lost` stays true for every connection of the process.
std::atomic<bool> g_lost{false};

int on_io_error(::Display*) {
  g_lost.store(true, std::memory_order_relaxed);
  // Returning is not enough to keep the process alive: Xlib then calls the display's exit handler,
  // which `open` replaces.
  return 0;
}

// Xlib's default ends the process when the server goes away; a plug-in host must keep its
// audio running without a display, so the connection is only marked lost.
void on_io_exit(::Display*, void*) { g_lost.store(true, std::memory_order_relaxed); }

}  // namespace

std::uint64_t error_count() { return g_errors.load(std::memory_order_relaxed); }
bool lost() { return g_lost.load(std::memory_order_relaxed); }

namespace {

void install_handlers() {
  static std::once_flag threads;
  std::call_once(threads, [] {
    // Has to come before other Xlib calls, which is why both ways to a connection pass through
    // here first.
    XInitThreads();
    XSetErrorHandler(&on_error);
    XSetIOErrorHandler(&on_io_error);
  });
}

}  // namespace

tl::expected<std::unique_ptr<Conn>, std::string> Conn::open() {
  install_handlers();
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return tl::unexpected(std::string(kNoServer));
  // This handler belongs to one display, so it is set for each connection right after opening.
  XSetIOErrorExitHandler(dpy, &on_io_exit, nullptr);
  std::unique_ptr<Conn> c(new Conn);
  c->dpy_ = dpy;
  // False creates an atom that does not exist yet, so these are valid even when no window manager
  // runs.
  c->atoms_.wm_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  c->atoms_.wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  c->atoms_.net_wm_state = XInternAtom(dpy, "_NET_WM_STATE", False);
  c->atoms_.net_wm_state_above = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
  c->atoms_.net_active_window = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  c->atoms_.net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  int ev = 0, err = 0, major = 0, minor = 0;
  // Only the presence of each extension is kept; the event and error bases are overwritten by the
  // next query.
  c->shape_ = XShapeQueryExtension(dpy, &ev, &err);
  c->xtest_ = XTestQueryExtension(dpy, &ev, &err, &major, &minor);
  c->xres_ = XResQueryExtension(dpy, &ev, &err);
  return c;
}

Conn::~Conn() {
  // After a loss the display is left unclosed, since closing it would talk to the server again.
  if (dpy_ && !lost()) XCloseDisplay(dpy_);
}

tl::expected<Conn*, std::string> Conn::get() {
  install_handlers();
  static Conn* conn = nullptr;
  if (conn) return conn;
  auto c = open();
  // `conn` stays null after a failure, so the next call tries again.
  if (!c) return tl::unexpected(c.error());
  // The shared connection lives as long as the process.
  conn = c->release();
  return conn;
}

Window Conn::root() const { return DefaultRootWindow(dpy_); }
int Conn::fd() const { return ConnectionNumber(dpy_); }

// One turn of the event loop: waits up to `timeout_ms`, without limit if negative, then hands out
// X events first and ready descriptors second. Either callback may be empty.
void Conn::pump(int timeout_ms, std::span<const int> fds,
                const std::function<void(XEvent&)>& on_event,
                const std::function<void(int)>& on_fd) {
  std::vector<pollfd> p;
  p.reserve(fds.size() + 1);
  // A lost connection is not polled (it would be readable for ever); plug-ins' descriptors
  // still are.
  p.push_back({lost() ? -1 : fd(), POLLIN, 0});
  // The X connection has index 0, so the caller's descriptors start at 1 in the loops below.
  for (int f : fds) p.push_back({f, POLLIN, 0});
  if (lost()) {
    int r;
    // A signal restarts the wait with the full timeout.
    do r = ::poll(p.data(), p.size(), timeout_ms);
    while (r < 0 && errno == EINTR);
    for (std::size_t i = 1; i < p.size(); ++i)
      if (p[i].revents & (POLLIN | POLLHUP | POLLERR))
        if (on_fd) on_fd(p[i].fd);
    return;
  }
  // Buffered requests must reach the server before the wait, or the replies and events they cause
  // would not come.
  XFlush(dpy_);
  // Events that Xlib has already read into its queue no longer make the socket readable, so
  // sleeping in poll would leave them lying. With events queued, the other branch only looks at
  // the descriptors without waiting.
  if (XPending(dpy_) == 0) {
    int r;
    do r = ::poll(p.data(), p.size(), timeout_ms);
    while (r < 0 && errno == EINTR);
  } else {
    ::poll(p.data(), p.size(), 0);
  }
  // Asked again after each event, so events that a callback brings about can be handled in the
  // same turn.
  while (XPending(dpy_) > 0) {
    XEvent e;
    XNextEvent(dpy_, &e);
    if (on_event) on_event(e);
  }
  // Uses the readiness found before the X events were handled. Hang-ups and errors are passed on
  // as well, so that the owner of the descriptor learns of them.
  for (std::size_t i = 1; i < p.size(); ++i)
    if (p[i].revents & (POLLIN | POLLHUP | POLLERR))
      if (on_fd) on_fd(p[i].fd);
}

// Errors arrive later than the requests that cause them. The sync brings in those of earlier
// requests, and only then is the count taken that matters; the initial value is replaced.
ErrorTrap::ErrorTrap(::Display* dpy) : dpy_(dpy), start_(error_count()) { XSync(dpy_, False); start_ = error_count(); }

// The sync waits until the server has dealt with everything sent since the trap began. The count
// is not reset, so a trap that has failed once keeps answering true.
bool ErrorTrap::failed() {
  XSync(dpy_, False);
  return error_count() != start_;
}

// The area inside the border, in root coordinates, or nothing for a window that is gone or not
// viewable.
std::optional<Rect> client_rect(::Display* dpy, Window w) {
  ErrorTrap trap(dpy);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, w, &a) || trap.failed()) return std::nullopt;
  if (a.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  // The attributes give a position relative to the parent, which is a frame under most window
  // managers; translating the window's own (0, 0) gives it relative to the root.
  Window child = None;
  if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child) ||
      trap.failed())
    return std::nullopt;
  return Rect{x, y, a.width, a.height};
}

// Climbs to the ancestor directly below the root: for a client inside a frame it returns the
// frame, and for an unframed window the window itself. The root has no parent and is returned as
// it is.
std::optional<Window> top_level(::Display* dpy, Window w) {
  ErrorTrap trap(dpy);
  const Window root = DefaultRootWindow(dpy);
  // Bounds the climb; a window nested deeper gives nothing.
  for (int depth = 0; depth < 64; ++depth) {
    Window r = None, parent = None, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &r, &parent, &kids, &n) || trap.failed()) return std::nullopt;
    // Xlib allocates the list of children even though only the parent is wanted here.
    if (kids) XFree(kids);
    if (parent == root || parent == None) return w;
    w = parent;
  }
  return std::nullopt;
}

// The root's children from bottom to top, unmapped ones included. Empty when the query fails or
// there are none.
std::vector<Window> stacking(::Display* dpy) {
  Window r = None, parent = None, *kids = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &r, &parent, &kids, &n) && kids) {
    out.assign(kids, kids + n);
    XFree(kids);
  }
  return out;
}

bool viewable(::Display* dpy, Window w) {
  ErrorTrap trap(dpy);
  XWindowAttributes a{};
  return XGetWindowAttributes(dpy, w, &a) && !trap.failed() && a.map_state == IsViewable;
}

bool override_redirect(::Display* dpy, Window w) {
  ErrorTrap trap(dpy);
  XWindowAttributes a{};
  return XGetWindowAttributes(dpy, w, &a) && !trap.failed() && a.override_redirect;
}

// Asks the server which process owns the client, so it does not depend on the _NET_WM_PID
// property, which a client sets itself and may leave out.
std::optional<std::uint32_t> owner_pid(::Display* dpy, Window w) {
  int ev = 0, err = 0;
  if (!XResQueryExtension(dpy, &ev, &err)) return std::nullopt;
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  ErrorTrap trap(dpy);
  if (XResQueryClientIds(dpy, 1, &spec, &count, &values) != Success || trap.failed())
    return std::nullopt;
  std::optional<std::uint32_t> pid;
  for (long i = 0; i < count; ++i) {
    const pid_t p = XResGetClientPid(&values[i]);
    // An answer that holds no process ID gives -1 and is passed over.
    if (p > 0) pid = static_cast<std::uint32_t>(p);
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

std::optional<Window> active_window(::Display* dpy) {
  const Atom a = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(dpy);
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), a, 0, 1, False, XA_WINDOW, &type, &format,
                         &n, &after, &data) != Success ||
      trap.failed() || !data)
    return std::nullopt;
  std::optional<Window> w;
  // Xlib delivers format 32 items as C longs, eight bytes each on 64-bit Linux, so the data is
  // read as a Window and not as a 32-bit integer.
  if (type == XA_WINDOW && format == 32 && n == 1) w = *reinterpret_cast<Window*>(data);
  XFree(data);
  // A window manager may store None when no window is active.
  if (w && *w == None) return std::nullopt;
  return w;
}

std::optional<Window> top_level_at(::Display* dpy, int x, int y) {
  const auto order = stacking(dpy);
  // Backwards through the stacking order, so the topmost window that covers the point wins. Those
  // that are not viewable have no rectangle and are skipped.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const auto r = client_rect(dpy, *it);
    if (r && r->contains(x, y)) return *it;
  }
  return std::nullopt;
}

// Finds the application's window inside a window manager's frame by looking for WM_STATE, which
// window managers put on the client and not on the frame.
Window client_of(::Display* dpy, Window top) {
  const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  ErrorTrap trap(dpy);
  const auto has_state = [&](Window w) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads zero bytes: the type alone tells whether the property exists, as it is None when it
    // does not.
    const bool got = XGetWindowProperty(dpy, w, wm_state, 0, 0, False, AnyPropertyType, &type,
                                        &format, &n, &after, &data) == Success;
    if (data) XFree(data);
    return got && type != None;
  };
  if (has_state(top)) return top;
  // Breadth first, as deep as frames go.
  std::vector<Window> level{top};
  // Four levels below `top` at most; a whole level is checked before the next one is fetched.
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window w : level) {
      Window r = None, parent = None, *kids = nullptr;
      unsigned n = 0;
      // A window that vanished during the search is left out, and the search goes on.
      if (!XQueryTree(dpy, w, &r, &parent, &kids, &n)) continue;
      if (kids) {
        next.insert(next.end(), kids, kids + n);
        XFree(kids);
      }
    }
    for (Window w : next)
      if (has_state(w)) return w;
    level = std::move(next);
  }
  // Windows that no window manager has taken over, such as menus, carry no WM_STATE and stand for
  // themselves.
  return top;
}

// The atoms in a list property, at most 64. A missing property, another type and a failed request
// all give an empty list.
std::vector<Atom> atoms_of(::Display* dpy, Window w, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(dpy);
  std::vector<Atom> out;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, property, False), 0, 64, False, XA_ATOM, &type,
                         &format, &n, &after, &data) == Success &&
      !trap.failed() && data && type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    out.assign(atoms, atoms + n);
  }
  // Outside the branch above, because Xlib can return a buffer even when the type or the count
  // does not fit.
  if (data) XFree(data);
  return out;
}

// The request stays in Xlib's buffer until the next flush or round trip.
void set_window_type(::Display* dpy, Window w, const char* type) {
  Atom t = XInternAtom(dpy, type, False);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&t), 1);
}

// The first match decides. An override-redirect window typed as a dialog is a panel, and one with
// no type is a pop-up; one with another type, such as a tooltip, goes on to the state check and is
// normal unless kept above.
std::optional<int> layer(::Display* dpy, Window top) {
  // The client's own attributes: a window manager's frame may itself be override-redirect.
  const Window client = client_of(dpy, top);
  ErrorTrap trap(dpy);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, client, &a) || trap.failed()) return std::nullopt;
  const auto types = atoms_of(dpy, client, "_NET_WM_WINDOW_TYPE");
  const auto typed = [&](const char* name) {
    const Atom t = XInternAtom(dpy, name, False);
    return std::find(types.begin(), types.end(), t) != types.end();
  };
  if (typed("_NET_WM_WINDOW_TYPE_UTILITY") || typed("_NET_WM_WINDOW_TYPE_DIALOG")) return kPanelLayer;
  if (a.override_redirect &&
      (types.empty() || typed("_NET_WM_WINDOW_TYPE_POPUP_MENU") ||
       typed("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU") || typed("_NET_WM_WINDOW_TYPE_COMBO")))
    return kPopUpLayer;
  const auto states = atoms_of(dpy, client, "_NET_WM_STATE");
  const Atom above = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
  if (std::find(states.begin(), states.end(), above) != states.end()) return kPanelLayer;
  return kNormalLayer;
}

// An empty input region lets clicks through to the window below while the window stays visible; a
// mask of None restores the default region. Without the shape extension nothing happens.
void pass_through(::Display* dpy, Window w, bool on) {
  int ev = 0, err = 0;
  if (!XShapeQueryExtension(dpy, &ev, &err)) return;
  if (on)
    XShapeCombineRectangles(dpy, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  else
    XShapeCombineMask(dpy, w, ShapeInput, 0, 0, None, ShapeSet);
  XFlush(dpy);
}

// Root coordinates, or nothing when the pointer is on another X screen.
std::optional<std::pair<int, int>> pointer(::Display* dpy) {
  Window root = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  return std::pair{rx, ry};
}

void warp(::Display* dpy, int x, int y) {
  // With the root as destination the coordinates are absolute; with no source window the move is
  // unconditional.
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
  XFlush(dpy);
}

void fake_motion(::Display* dpy, int x, int y) {
  // Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
  XFlush(dpy);
}

void fake_button(::Display* dpy, unsigned button, bool press) {
  XTestFakeButtonEvent(dpy, button, press ? True : False, CurrentTime);
  XFlush(dpy);
}

// Sends the bare key without modifiers: the keysyms for "A" and "a" usually share a keycode, so
// both type "a" unless Shift is pressed separately.
void fake_key(::Display* dpy, KeySym key, bool press) {
  const KeyCode code = XKeysymToKeycode(dpy, key);
  // Zero means that no key of the current layout produces this keysym.
  if (code == 0) return;
  XTestFakeKeyEvent(dpy, code, press ? True : False, CurrentTime);
  XFlush(dpy);
}

// Finds out by trying to grab, and gives a successful grab back at once. Call it only while this
// connection holds no keyboard grab of its own: the server would grant the new one, and it would
// be released here. Other refusals count as not grabbed.
bool keyboard_grabbed(::Display* dpy) {
  const int r = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync,
                              CurrentTime);
  if (r == GrabSuccess) XUngrabKeyboard(dpy, CurrentTime);
  XFlush(dpy);
  return r == AlreadyGrabbed;
}

// Delivers the key to one window whatever has the focus, unlike `fake_key`. The server marks such
// events as sent, and a client may ignore them.
void send_key(::Display* dpy, Window w, KeySym key) {
  const KeyCode code = XKeysymToKeycode(dpy, key);
  for (int type : {KeyPress, KeyRelease}) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = dpy;
    e.xkey.window = w;
    e.xkey.root = DefaultRootWindow(dpy);
    e.xkey.subwindow = None;
    e.xkey.time = CurrentTime;
    e.xkey.same_screen = True;
    e.xkey.keycode = code;
    // With propagation on, the event goes to an ancestor if no client selected it on the window
    // itself.
    XSendEvent(dpy, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }
  XFlush(dpy);
}

namespace {

// Scales each colour channel to 8 bits by its mask. With red mask 0xF800 the shift is 11 and the
// maximum 31, so a stored 16 becomes 16 * 255 / 31 = 131.
std::uint32_t rgb_of(XImage* img, int x, int y) {
  const unsigned long p = XGetPixel(img, x, y);
  auto channel = [&](unsigned long mask) -> std::uint32_t {
    // The loop below would find no set bit in an empty mask.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long v = (p & mask) >> shift;
    const unsigned long max = mask >> shift;
    return static_cast<std::uint32_t>(v * 255 / max);
  };
  return (channel(img->red_mask) << 16) | (channel(img->green_mask) << 8) |
         channel(img->blue_mask);
}

}  // namespace

// The colour on the screen as 0xRRGGBB. A point outside the root window makes the request fail,
// which gives nothing.
std::optional<std::uint32_t> pixel(::Display* dpy, int x, int y) {
  ErrorTrap trap(dpy);
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img || trap.failed()) {
    if (img) XDestroyImage(img);
    return std::nullopt;
  }
  const auto v = rgb_of(img, 0, 0);
  XDestroyImage(img);
  return v;
}

bool screenshot_png(::Display* dpy, const Rect& r, const std::string& path) {
  // Checked before the casts to unsigned, which would turn a negative size into a huge one.
  if (r.w <= 0 || r.h <= 0) return false;
  ErrorTrap trap(dpy);
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), r.x, r.y, static_cast<unsigned>(r.w),
                          static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
  if (!img || trap.failed()) {
    if (img) XDestroyImage(img);
    return false;
  }
  // A lambda, because XDestroyImage is a macro and has no address. From here on each return frees
  // the image.
  std::unique_ptr<XImage, int (*)(XImage*)> hold(img, [](XImage* i) { return XDestroyImage(i); });
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this setjmp, so a failure in the png calls below ends
  // in this branch with both structures freed.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, f.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(r.w), static_cast<png_uint_32>(r.h), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Three bytes a pixel without padding; the one row is filled again for each line of the image.
  std::vector<png_byte> row(static_cast<std::size_t>(r.w) * 3);
  for (int y = 0; y < r.h; ++y) {
    for (int x = 0; x < r.w; ++x) {
      const auto v = rgb_of(img, x, y);
      row[static_cast<std::size_t>(x) * 3] = static_cast<png_byte>(v >> 16);
      // The cast keeps the low byte: for 0x12AB34 the shift leaves 0x12AB, and 0xAB is stored as
      // green.
      row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<png_byte>(v >> 8);
      row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<png_byte>(v);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace platform::x11
