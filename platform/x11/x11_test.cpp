// The X layer against an Xvfb of the test's own.

#include "platform/x11/x11.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/x11/xvfb_testing.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace platform::x11 {
namespace {

// Runs first (gtest orders death-test suites first), before the connection exists.
TEST(X11DeathTest, NoDisplayIsRefusedWithoutEndingTheProcess) {
  // The statement runs in a child process, so neither the cleared DISPLAY nor the refusal that
  // Conn::get remembers reaches the tests that follow.
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        auto c = Conn::get();
        std::exit(!c && c.error() == kNoServer ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The child starts a server of its own, whose constructor points DISPLAY at it before Conn::get,
// so killing it leaves the shared server alone. Exit code 0 means the loss was noticed or Xvfb
// could not start, 2 that no connection was made, 3 that lost() stayed false through 100 pumps of
// up to 20 ms each, about two seconds. The client_rect call has to return on the dead connection
// for the exit line to be reached.
TEST(X11DeathTest, ALostServerLeavesTheProcessRunning) {
  EXPECT_EXIT(
      {
        testing::Xvfb own;
        if (own.display().empty()) std::exit(0);  // nothing to lose
        auto c = Conn::get();
        if (!c) std::exit(2);
        const Window w = XCreateSimpleWindow((*c)->dpy(), (*c)->root(), 0, 0, 10, 10, 0, 0, 0);
        XMapWindow((*c)->dpy(), w);
        XSync((*c)->dpy(), False);
        const pid_t server = own.pid();
        ::kill(server, SIGKILL);
        for (int i = 0; i < 100 && !lost(); ++i) (*c)->pump(20, {}, {}, {});
        (void)client_rect((*c)->dpy(), w);
        std::exit(lost() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

class X11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // This comes before Conn::get because starting the shared server sets DISPLAY, and get keeps
    // its first outcome for the rest of the process.
    if (testing::Xvfb::shared().display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    auto c = Conn::get();
    ASSERT_TRUE(c) << c.error();
    conn = *c;
    dpy = conn->dpy();
  }
  void TearDown() override {
    // Holds top-levels only, since destroying a window destroys its children too. After a skipped
    // SetUp the list is empty and dpy null, and TearDown still runs.
    for (Window w : made) XDestroyWindow(dpy, w);
    if (dpy) XSync(dpy, False);
  }
  Window window(int x, int y, int w, int h, unsigned long colour, bool over = true,
                Window parent = None) {
    XSetWindowAttributes a{};
    a.override_redirect = over;
    a.background_pixel = colour;
    a.event_mask = ButtonPressMask;
    const Window win = XCreateWindow(dpy, parent ? parent : conn->root(), x, y,
                                     static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                     CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    // Raising puts each new window above its older siblings, which the stacking and click tests
    // count on. The sync makes the server finish creating and mapping it before the caller goes
    // on.
    XMapRaised(dpy, win);
    XSync(dpy, False);
    if (!parent) made.push_back(win);
    return win;
  }
  // Button presses each window received.
  int presses(Window w) {
    // Waits until the server has handled the earlier requests, so the presses they caused are in
    // the queue. The loop below removes what it counts, so each call reports only presses since
    // the last one.
    XSync(dpy, False);
    int n = 0;
    XEvent e;
    while (XCheckTypedWindowEvent(dpy, w, ButtonPress, &e)) ++n;
    return n;
  }
  Conn* conn = nullptr;
  ::Display* dpy = nullptr;
  std::vector<Window> made;
};

TEST_F(X11, GeometryFollowsMapStateAndSurvivesAVanishedWindow) {
  const Window top = window(100, 120, 200, 100, 0x202020);
  const Window child = window(10, 20, 50, 40, 0x808080, false, top);
  EXPECT_EQ(client_rect(dpy, top), (Rect{100, 120, 200, 100}));
  // The child's position is relative to its parent: 100 + 10 and 120 + 20 give 110, 140 on the
  // root.
  EXPECT_EQ(client_rect(dpy, child), (Rect{110, 140, 50, 40}));
  EXPECT_EQ(top_level(dpy, child), top);

  XUnmapWindow(dpy, top);
  XSync(dpy, False);
  // The child itself is still mapped, but an unmapped ancestor makes it unviewable.
  EXPECT_EQ(client_rect(dpy, child), std::nullopt);
  EXPECT_FALSE(viewable(dpy, top));

  const Window gone = window(0, 0, 10, 10, 0);
  XDestroyWindow(dpy, gone);
  // Already destroyed, so it must leave the list or TearDown would destroy it a second time.
  made.pop_back();
  const auto errors = error_count();
  EXPECT_EQ(client_rect(dpy, gone), std::nullopt);
  EXPECT_EQ(top_level(dpy, gone), std::nullopt);
  EXPECT_GT(error_count(), errors);  // counted, and the process lives on
}

TEST_F(X11, StackingAndTheWindowAtAPoint) {
  const Window low = window(0, 0, 300, 300, 0x111111);
  const Window high = window(100, 100, 300, 300, 0x222222);
  const auto order = stacking(dpy);
  const auto pos = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
  EXPECT_LT(pos(low), pos(high));
  EXPECT_EQ(top_level_at(dpy, 50, 50), low);
  // The point lies in both windows, which overlap from 100 to 299 on each axis, so stacking
  // decides; 50, 50 lies in the lower one alone.
  EXPECT_EQ(top_level_at(dpy, 150, 150), high);
  EXPECT_TRUE(override_redirect(dpy, high));
  if (conn->has_xres()) {
    EXPECT_EQ(owner_pid(dpy, high), static_cast<std::uint32_t>(::getpid()));
  }
}

TEST_F(X11, AnEmptyInputRegionLetsClicksThroughAndPixelsReadBack) {
  if (!conn->has_xtest() || !conn->has_shape()) GTEST_SKIP() << "no XTest or XShape";
  const Window under = window(400, 400, 200, 200, 0x0000FF);
  const Window over = window(450, 450, 100, 100, 0xFF0000);
  EXPECT_EQ(pixel(dpy, 420, 420), 0x0000FFu);
  EXPECT_EQ(pixel(dpy, 500, 500), 0xFF0000u);

  // The release matters as much as the press: a press grabs the pointer for the window that got it
  // until the button is up.
  const auto click = [&] {
    fake_motion(dpy, 500, 500);
    fake_button(dpy, 1, true);
    fake_button(dpy, 1, false);
  };
  click();
  EXPECT_EQ(presses(over), 1);
  EXPECT_EQ(presses(under), 0);
  pass_through(dpy, over, true);
  click();
  EXPECT_EQ(presses(over), 0);
  EXPECT_EQ(presses(under), 1);
  pass_through(dpy, over, false);
  click();
  EXPECT_EQ(presses(over), 1);
  EXPECT_EQ(pixel(dpy, 500, 500), 0xFF0000u);  // drawing was never affected
  warp(dpy, 7, 9);
  EXPECT_EQ(pointer(dpy), (std::pair{7, 9}));
}

TEST_F(X11, PumpWakesForDescriptorsAndEventsAndKeepsItsTimeout) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  int ready = -1;
  const auto t0 = std::chrono::steady_clock::now();
  // Nothing has been written to the pipe, so the wait runs its full 30 ms; the check below allows
  // 5 ms less.
  conn->pump(30, std::span<const int>(&p[0], 1), {}, [&](int fd) { ready = fd; });
  EXPECT_EQ(ready, -1);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
  ASSERT_EQ(::write(p[1], "x", 1), 1);
  conn->pump(1000, std::span<const int>(&p[0], 1), {}, [&](int fd) { ready = fd; });
  EXPECT_EQ(ready, p[0]);

  const Window w = window(0, 0, 20, 20, 0);
  // Selected only after window() has mapped it, so the move is the one change that reports a
  // ConfigureNotify. Neither request is flushed here, so the count also rests on pump sending what
  // Xlib has buffered.
  XSelectInput(dpy, w, StructureNotifyMask);
  XMoveWindow(dpy, w, 5, 5);
  int configures = 0;
  conn->pump(1000, {}, [&](XEvent& e) { configures += e.type == ConfigureNotify; }, {});
  EXPECT_EQ(configures, 1);
  ::close(p[0]);
  ::close(p[1]);
}

TEST_F(X11, LayersFromTypeStateAndOverrideRedirect) {
  const auto set_atoms = [&](Window w, const char* prop, std::vector<const char*> names) {
    std::vector<Atom> atoms;
    for (const char* n : names) atoms.push_back(XInternAtom(dpy, n, False));
    // Xlib takes format 32 data as an array of C longs, whatever their size; Atom is an unsigned
    // long, so the vector can be passed as it is.
    XChangeProperty(dpy, w, XInternAtom(dpy, prop, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  };
  struct Case {
    const char* what;
    bool over;
    // An empty list leaves the property unset, which is what the untyped rows need.
    std::vector<const char*> types, states;
    int layer;
  };
  // The tooltip row shows that override-redirect alone gives the pop-up layer only to untyped
  // windows. The kept-above row puts another state first, so the whole list has to be searched.
  const Case cases[] = {
      {"untyped managed", false, {}, {}, kNormalLayer},
      {"normal typed", false, {"_NET_WM_WINDOW_TYPE_NORMAL"}, {}, kNormalLayer},
      {"untyped override-redirect", true, {}, {}, kPopUpLayer},
      {"popup menu", true, {"_NET_WM_WINDOW_TYPE_POPUP_MENU"}, {}, kPopUpLayer},
      {"dropdown menu", true, {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"}, {}, kPopUpLayer},
      {"combo", true, {"_NET_WM_WINDOW_TYPE_COMBO"}, {}, kPopUpLayer},
      {"tooltip override-redirect", true, {"_NET_WM_WINDOW_TYPE_TOOLTIP"}, {}, kNormalLayer},
      {"utility", false, {"_NET_WM_WINDOW_TYPE_UTILITY"}, {}, kPanelLayer},
      {"utility wins over override-redirect", true, {"_NET_WM_WINDOW_TYPE_UTILITY"}, {}, kPanelLayer},
      {"dialog", false, {"_NET_WM_WINDOW_TYPE_DIALOG"}, {}, kPanelLayer},
      {"kept above", false, {}, {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"}, kPanelLayer},
  };
  for (const auto& c : cases) {
    const Window w = window(0, 0, 20, 20, 0, c.over);
    if (!c.types.empty()) set_atoms(w, "_NET_WM_WINDOW_TYPE", c.types);
    if (!c.states.empty()) set_atoms(w, "_NET_WM_STATE", c.states);
    EXPECT_EQ(layer(dpy, w), c.layer) << c.what;
  }
  // set_window_type writes what layer reads.
  const Window typed = window(0, 0, 20, 20, 0, true);
  set_window_type(dpy, typed, "_NET_WM_WINDOW_TYPE_UTILITY");
  EXPECT_EQ(layer(dpy, typed), kPanelLayer);

  // Below a frame (which a window manager may make override-redirect) the client counts; a
  // vanished window has no layer.
  const Window frame = window(0, 0, 40, 40, 0, true);
  const Window client = window(2, 2, 30, 30, 0, false, frame);
  // WM_STATE holds a state and an icon window: 1 is NormalState, 0 is no icon.
  long normal[2] = {1, 0};
  XChangeProperty(dpy, client, XInternAtom(dpy, "WM_STATE", False), XInternAtom(dpy, "WM_STATE", False),
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(normal), 2);
  EXPECT_EQ(client_of(dpy, frame), client);
  // Judged by itself the frame is untyped and override-redirect, which would give 101; the 0 comes
  // from the client below it.
  EXPECT_EQ(layer(dpy, frame), kNormalLayer);
  set_window_type(dpy, client, "_NET_WM_WINDOW_TYPE_DIALOG");
  EXPECT_EQ(layer(dpy, frame), kPanelLayer);
  const Window gone = window(0, 0, 10, 10, 0);
  XDestroyWindow(dpy, gone);
  made.pop_back();
  EXPECT_EQ(layer(dpy, gone), std::nullopt);
}

TEST_F(X11, AnOwnConnectionIsSeparateAndClosesWithItsOwner) {
  auto own = Conn::open();
  ASSERT_TRUE(own) << own.error();
  EXPECT_NE((*own)->dpy(), dpy);
  EXPECT_EQ((*own)->has_xtest(), conn->has_xtest());
  // Made on the shared connection and read through the other one. The server keeps order only
  // within a connection, so the sync inside window() is what guarantees that the window exists by
  // then.
  const Window w = window(30, 40, 10, 10, 0);
  EXPECT_EQ(client_rect((*own)->dpy(), w), (Rect{30, 40, 10, 10}));
}

}  // namespace
}  // namespace platform::x11
