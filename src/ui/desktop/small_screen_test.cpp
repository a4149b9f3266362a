// The desktop window on a screen smaller than its 1280×800 (Xvfb at 1024×768 in CTest) under a
// window manager, with a 40 px panel along the bottom: in windowed mode (--windowed) the window
// and its frame open exactly over the work area the panel leaves; in fixed-display mode it fills
// the screen. Never larger than the screen either way. A PNG of the screen for review.
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "platform/process/process.hpp"
#include "platform/x11/x11.hpp"
#include "src/ui/desktop/desktop_testing.hpp"

// Last: Xlib's macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace ui::desktop {
namespace {

using platform::x11::Rect;
using testing::Script;

bool started_windowed() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(std::string("\0--windowed\0", 12)) != std::string::npos;
}

// Waits on the X server for `done`, reading what it answers; false after 20 s of nothing.
template <class F>
bool x_until(::Display* dpy, F done) {
  for (int i = 0; i < 1000; ++i) {
    XSync(dpy, False);
    if (done()) return true;
    usleep(20'000);
  }
  return false;
}

std::optional<std::vector<long>> cardinals(::Display* dpy, ::Window w, const char* name) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 64, False, AnyPropertyType,
                         &type, &format, &n, &after, &data) != Success ||
      !data)
    return std::nullopt;
  std::vector<long> out(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
  XFree(data);
  return out;
}

// The work area the window manager gives out (its first desktop's).
std::optional<Rect> work_area(::Display* dpy) {
  const auto v = cardinals(dpy, DefaultRootWindow(dpy), "_NET_WORKAREA");
  if (!v || v->size() < 4) return std::nullopt;
  return Rect{int((*v)[0]), int((*v)[1]), int((*v)[2]), int((*v)[3])};
}

// A dock along the bottom that keeps `height` px of the screen from other windows.
::Window bottom_panel(::Display* dpy, int height) {
  const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
  const ::Window w =
      XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, sh - height, sw, height, 0, 0, 0x303030);
  const Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
  const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, sw - 1};
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 4);
  XMapWindow(dpy, w);
  return w;
}

// The window as the screen shows it: the window manager's frame around it, when it has one.
std::optional<Rect> frame_of(::Display* dpy, ::Window client) {
  const auto top = platform::x11::top_level(dpy, client);
  if (!top) return std::nullopt;
  ::Window root = 0, child = 0;
  int x = 0, y = 0, rx = 0, ry = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(dpy, *top, &root, &x, &y, &w, &h, &border, &depth)) return std::nullopt;
  XTranslateCoordinates(dpy, *top, root, 0, 0, &rx, &ry, &child);
  return Rect{rx, ry, int(w + 2 * border), int(h + 2 * border)};
}

std::string text_of(const std::optional<Rect>& r) {
  if (!r) return "none";
  return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->w) + "x" +
         std::to_string(r->h);
}

TEST(DesktopSmallScreen, TheWindowOpensInsideTheWorkAreaAndNeverLargerThanTheScreen) {
  char home[] = "/tmp/cv-desktop-small-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  setenv("HOME", home, 1);
  const bool windowed = started_windowed();
  ::Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy) << "no display";
  const Rect screen{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)),
                    DisplayHeight(dpy, DefaultScreen(dpy))};
  ASSERT_EQ(screen, (Rect{0, 0, 1024, 768})) << "the test runs on a 1024×768 screen";

  // The panel first: the window manager takes it up as it starts.
  bottom_panel(dpy, 40);
  XSync(dpy, False);
  namespace pp = platform::process;
  auto wm = pp::spawn({.argv = {"openbox", "--sm-disable"},
                       .in = pp::Stream::Null,
                       .out = pp::Stream::Null,
                       .err = pp::Stream::Null});
  ASSERT_TRUE(wm) << "openbox: " << wm.error();
  ASSERT_TRUE(x_until(dpy, [&] {
    return cardinals(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK").has_value();
  })) << "openbox did not start";
  const Rect area{0, 0, 1024, 728};
  ASSERT_TRUE(x_until(dpy, [&] { return work_area(dpy) == area; }))
      << "the panel left the work area " << text_of(work_area(dpy));
  const Rect want = windowed ? area : screen;

  auto transport = std::make_shared<connection::testing::FakeTransport>();
  shell::GtkShell* window = nullptr;
  std::optional<Rect> frame;
  int inner_w = 0, inner_h = 0, frames = 0;
  const auto png = std::filesystem::path(CV_SCREENSHOT_DIR) /
                   (windowed ? "small-screen-windowed.png" : "small-screen-fixed.png");
  std::filesystem::create_directories(CV_SCREENSHOT_DIR);
  std::filesystem::remove(png);
  Script script;
  script.about = [&] {
    return "the window's frame at " + text_of(frame) + ", wanted " + text_of(want);
  };
  script.steps = {
      // Shown, framed where the window manager frames it, and placed where it is wanted.
      {[&] {
         if (!window || !window->revealed()) return false;
         GdkWindow* g = gtk_widget_get_window(window->window());
         if (!g || !gtk_widget_get_mapped(window->window())) return false;
         frame = frame_of(dpy, gdk_x11_window_get_xid(g));
         const bool framed =
             !windowed || (frame && platform::x11::top_level(dpy, gdk_x11_window_get_xid(g)) !=
                                        gdk_x11_window_get_xid(g));
         return framed && frame == want;
       },
       [&] { gtk_window_get_size(GTK_WINDOW(window->window()), &inner_w, &inner_h); }},
      // The capture is for a person to look at: give the page a moment to be drawn.
      {[&] { return ++frames > 25; },
       [&] {
         EXPECT_TRUE(platform::x11::screenshot_png(dpy, screen, png.string()));
         EXPECT_TRUE(window->activate_accel("<Primary>q"));
       }},
      testing::enter_until_quit(window),
  };
  RunOptions o;
  o.link = testing::fake_link(transport);
  o.started = [&](shell::GtkShell& w) {
    window = &w;
    g_timeout_add(20, Script::tick, &script);
  };
  EXPECT_EQ(testing::run_role(std::move(o)), 0);
  EXPECT_EQ(script.next, 2u) << "the window came up where it was wanted and was captured";
  EXPECT_EQ(text_of(frame), text_of(want));
  EXPECT_LE(inner_w, screen.w);
  EXPECT_LE(inner_h, screen.h);
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
  XCloseDisplay(dpy);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace ui::desktop
