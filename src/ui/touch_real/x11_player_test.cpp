// The X11 pointer player against an Xvfb of the test's own, with the test's own windows: an
// ordinary one, a utility window (a panel) and an override-redirect pop-up menu, all of this
// process, which the injected check takes for the console's own executable.

#include "src/ui/touch_real/x11_player.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <string>
#include <vector>

#include "platform/bundle/bundle.hpp"
#include "platform/x11/x11.hpp"
#include "platform/x11/xvfb_testing.hpp"
#include "src/plugin_host/editor/editor.hpp"
#include "src/plugin_host/vst3/objects.hpp"
#include "src/plugin_host/vst3/testing.hpp"
#include "src/plugin_host/vst3/vst3.hpp"
#include "src/uikit/rx/log.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace ui::touch_real {
namespace {

namespace x11 = ::platform::x11;
using namespace std::chrono_literals;
using touch::MouseFinger;
using touch::ScreenPoint;
using Events = std::vector<std::string>;

// First (gtest runs death-test suites first), in a child with a server of its own.
TEST(X11PlayerDeathTest, WithoutXTestThereIsNoPlayerAndThatIsLoggedOnce) {
  EXPECT_EXIT(
      {
        x11::testing::Xvfb own("640x480x24", {"-extension", "XTEST"});
        if (own.display().empty()) std::exit(0);  // no Xvfb: nothing to show
        std::vector<std::string> logged;
        rx::set_log_sink([&](rx::Level, std::string_view t) { logged.emplace_back(t); });
        const auto ours = [](std::uint32_t) { return true; };
        const bool none = !x11_mouse_player(ours) && !x11_mouse_player(ours);
        std::exit(none && logged ==
                              std::vector<std::string>{
                                  "touch: the X server has no XTest: fingers on other "
                                  "windows go to the embedded editor or the page"}
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class X11Player : public ::testing::Test {
 protected:
  void SetUp() override {
    if (x11::testing::Xvfb::shared().display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    // The shared connection keeps the server (started with -terminate) up between tests.
    ASSERT_TRUE(x11::Conn::get());
    dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    normal = window(100, 100, 300, 200, false, nullptr);
    panel = window(500, 100, 300, 300, false, "_NET_WM_WINDOW_TYPE_UTILITY");
    popup = window(100, 400, 200, 150, true, "_NET_WM_WINDOW_TYPE_POPUP_MENU", false);
    if (!x11::owner_pid(dpy, normal)) GTEST_SKIP() << "no X-Resource: owners cannot be read";
    XSelectInput(dpy, DefaultRootWindow(dpy), KeyPressMask | KeyReleaseMask);
    player = x11_mouse_player(ours_by_exe({std::filesystem::read_symlink("/proc/self/exe")}));
    ASSERT_TRUE(player) << "Xvfb has XTest";
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 10, 10);
    XSync(dpy, False);
  }
  void TearDown() override {
    player.reset();
    if (!dpy) return;
    for (Window w : made) XDestroyWindow(dpy, w);
    XCloseDisplay(dpy);
  }
  Window window(int x, int y, int w, int h, bool over, const char* type, bool mapped = true) {
    XSetWindowAttributes a{};
    a.override_redirect = over;
    a.event_mask =
        ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask;
    const Window win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    if (type) x11::set_window_type(dpy, win, type);
    if (mapped) XMapRaised(dpy, win);
    XSync(dpy, False);
    made.push_back(win);
    return win;
  }
  // The window's input events until `last` arrives for the `nth` time (the player's earlier
  // requests are then all done); a 5 s guard against a hang.
  Events until(Window w, const std::string& last, int nth = 1) {
    Events got;
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < give_up) {
      XEvent e;
      if (!XCheckWindowEvent(dpy, w, ~0L, &e)) {
        XSync(dpy, False);
        if (!XPending(dpy)) ::usleep(1000);
        continue;
      }
      if (e.type == ButtonPress || e.type == ButtonRelease) {
        got.push_back(
            fmt::format("{} {}", e.type == ButtonPress ? "press" : "release", e.xbutton.button));
      } else if (e.type == MotionNotify) {
        got.push_back(fmt::format("move {},{}", e.xmotion.x_root, e.xmotion.y_root));
      } else if (e.type == KeyPress || e.type == KeyRelease) {
        const bool esc = XLookupKeysym(&e.xkey, 0) == XK_Escape;
        got.push_back(
            fmt::format("{} {}", e.type == KeyPress ? "key" : "unkey", esc ? "Escape" : "other"));
      }
      if (!got.empty() && got.back() == last && --nth == 0) return got;
    }
    got.push_back("(timed out)");
    return got;
  }
  // What is queued for the window now, after a round trip.
  Events queued(Window w) {
    XSync(dpy, False);
    Events got;
    XEvent e;
    while (XCheckWindowEvent(dpy, w, ~0L, &e)) got.push_back(std::to_string(e.type));
    return got;
  }
  std::pair<int, int> pointer() {
    Window r, c;
    int x = 0, y = 0, wx, wy;
    unsigned m;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &r, &c, &x, &y, &wx, &wy, &m);
    return {x, y};
  }
  // The pointer once it is at `want` (the player's warp is its last request); a 5 s guard.
  std::pair<int, int> pointer_at(std::pair<int, int> want) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    auto p = pointer();
    while (p != want && std::chrono::steady_clock::now() < give_up) {
      ::usleep(1000);
      p = pointer();
    }
    return p;
  }
  // The pointer stays at `at` until `after` has passed since the lift, then is back at the
  // 10, 10 each test starts from.
  void back_after(std::chrono::milliseconds after, std::pair<int, int> at) {
    now += after - 1ms;
    player->check(now);
    EXPECT_EQ(pointer(), at) << after.count();
    now += 1ms;
    player->check(now);
    EXPECT_EQ(pointer_at({10, 10}), (std::pair{10, 10})) << after.count();
  }
  void finger(double x, double y, bool down, Window w, bool cancel = false,
              std::uint8_t clicks = 1) {
    player->play(MouseFinger{ScreenPoint{x, y}, down, clicks, std::uint64_t(w), cancel}, now);
  }
  void tap(double x, double y, Window w, std::uint8_t clicks = 1) {
    finger(x, y, true, w, false, clicks);
    finger(x, y, false, w, false, clicks);
  }

  ::Display* dpy = nullptr;
  std::vector<Window> made;
  Window normal = 0, panel = 0, popup = 0;
  std::shared_ptr<touch::MousePlayer> player;
  task::TimePoint now{};
};

TEST_F(X11Player, ATapOnAnOrdinaryWindowPressesThereAndGivesThePointerBack) {
  tap(200, 150, normal);
  EXPECT_EQ(until(normal, "release 1"), (Events{"move 200,150", "press 1", "release 1"}));
  EXPECT_TRUE(player->restoring());
  back_after(30ms, {200, 150});
  EXPECT_FALSE(player->restoring());

  // A double tap is two presses, each at its own time: the toolkit counts the click.
  now += 100ms;
  tap(210, 150, normal);
  now += 100ms;
  tap(210, 150, normal, 2);
  EXPECT_EQ(until(normal, "release 1"), (Events{"move 210,150", "press 1", "release 1"}));
  EXPECT_EQ(until(normal, "release 1"), (Events{"move 210,150", "press 1", "release 1"}));

  // A drag follows the finger with the button down; a cancel still releases it.
  now += 1s;
  finger(150, 120, true, normal);
  finger(180, 130, true, normal);
  finger(190, 140, false, normal, true);
  EXPECT_EQ(until(normal, "release 1"),
            (Events{"move 150,120", "press 1", "move 180,130", "move 190,140", "release 1"}));
}

TEST_F(X11Player, APanelHoversClicksAtTheLiftAndScrollsInWheelStepsAfter12Points) {
  // The finger moves `travel` down and lifts: a click only within the slop.
  struct Case {
    double travel;
    Events events;
  };
  const Case cases[] = {
      {12, {"move 600,200", "move 600,212", "press 1", "release 1"}},
      {13, {"move 600,200"}},
  };
  for (const auto& c : cases) {
    now += 1s;
    finger(600, 200, true, panel);
    finger(600, 200 + c.travel, true, panel);
    finger(600, 200 + c.travel, false, panel);
    EXPECT_EQ(until(panel, c.events.back()), c.events) << c.travel;
    now += 30ms;
    player->check(now);
    EXPECT_EQ(pointer_at({10, 10}), (std::pair{10, 10})) << c.travel;
    EXPECT_TRUE(queued(panel).empty()) << c.travel;  // the player's requests are all done
  }

  // A swipe: 13 points start it, then one wheel step per 50 points, the rest carried; up
  // is the other wheel button; no click at the lift.
  now += 1s;
  for (double y : {200.0, 213.0, 240.0, 263.0, 320.0}) finger(600, y, true, panel);
  for (double y : {300.0, 240.0, 180.0}) finger(600, y, true, panel);
  finger(600, 180, false, panel);
  EXPECT_EQ(until(panel, "release 5", 2),
            (Events{"move 600,200", "press 4", "release 4", "press 4", "release 4", "press 5",
                    "release 5", "press 5", "release 5"}));
  // The pointer never left the start: the restore sees no move of the user's.
  now += 30ms;
  player->check(now);
  EXPECT_EQ(pointer_at({10, 10}), (std::pair{10, 10}));
  EXPECT_FALSE(player->restoring());
}

TEST_F(X11Player, APopUpTheTapOpenedKeepsThePointerAndAPageFingerSendsItEscape) {
  const auto open_popup = [&] {
    XMapRaised(dpy, popup);
    XSync(dpy, False);
    XGrabKeyboard(dpy, popup, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(dpy, False);
  };
  const auto close_popup = [&] {
    XUngrabKeyboard(dpy, CurrentTime);
    XUnmapWindow(dpy, popup);
    XSync(dpy, False);
  };
  // Kept until the pop-up goes.
  tap(200, 150, normal);
  until(normal, "release 1");
  open_popup();
  now += 30ms;
  player->check(now);
  now += 1400ms;
  player->check(now);
  EXPECT_EQ(pointer(), (std::pair{200, 150}));
  close_popup();
  player->check(now);
  EXPECT_EQ(pointer_at({10, 10}), (std::pair{10, 10}));

  // Kept no longer than 1.5 s.
  tap(200, 150, normal);
  until(normal, "release 1");
  open_popup();
  back_after(1500ms, {200, 150});

  // A finger on the page: Escape to the console's pop-up, none to another program's.
  auto foreign = x11_mouse_player([](std::uint32_t) { return false; });
  foreign->close_popup();
  player->close_popup();
  EXPECT_EQ(until(popup, "unkey Escape"), (Events{"key Escape", "unkey Escape"}));
  close_popup();
  player->close_popup();  // none up: nothing
  tap(200, 150, normal);
  EXPECT_EQ(until(normal, "release 1"), (Events{"move 200,150", "press 1", "release 1"}));
  EXPECT_TRUE(queued(popup).empty());
  EXPECT_TRUE(queued(DefaultRootWindow(dpy)).empty());
}

TEST_F(X11Player, TheUsersOwnPointerMoveCancelsTheRestore) {
  struct Case {
    int moved;
    std::pair<int, int> after;
  };
  const Case cases[] = {{4, {10, 10}}, {5, {205, 150}}};
  for (const auto& c : cases) {
    now += 1s;
    tap(200, 150, normal);
    until(normal, "release 1");
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 200 + c.moved, 150);
    XSync(dpy, False);
    now += 30ms;
    player->check(now);
    EXPECT_EQ(pointer_at(c.after), c.after) << c.moved;
    EXPECT_FALSE(player->restoring());
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 10, 10);
    queued(normal);
  }
}

// The touch task and the player together: the second finger moves nothing until the first
// lifts, then takes the pointer on its next frame.
TEST_F(X11Player, ASecondFingerWaitsForTheFirstToLift) {
  touch::Env env;
  env.on_display = [] { return true; };
  env.screen = [] { return std::optional(touch::ScreenFrame{0, 0, 1280, 800}); };
  env.window_under = [this](double x, double y) -> std::optional<std::uint64_t> {
    const auto w = x11::top_level_at(dpy, static_cast<int>(x), static_cast<int>(y));
    return w ? std::optional<std::uint64_t>(*w) : std::nullopt;
  };
  env.main_window = [] { return std::optional<std::uint64_t>(1); };
  env.trusted = [] { return true; };
  env.to_page = [](double x, double y) { return std::optional(std::pair{x, y}); };
  env.mouse = player;
  touch::Tracker tracker(std::move(env), now);
  using touch_hid::frames::Contact;
  using touch_hid::frames::Frame;
  const auto feed = [&](std::vector<Contact> c) { tracker.item(Frame{std::move(c), {}}, now); };
  // 1280 × 800: (0.15625, 0.1875) is 200, 150 on the ordinary window; (0.46875, 0.25) is
  // 600, 200 on the panel.
  // The second finger's lift on the panel is a click at its last point (a hover of its own).
  feed({{1, 0.15625f, 0.1875f, true}});
  feed({{1, 0.15625f, 0.1875f, true}, {2, 0.46875f, 0.25f, true}});
  feed({{1, 0.1875f, 0.1875f, true}, {2, 0.46875f, 0.3125f, true}});
  EXPECT_EQ(until(normal, "move 240,150"), (Events{"move 200,150", "press 1", "move 240,150"}));
  EXPECT_TRUE(queued(panel).empty());
  feed({{1, 0.1875f, 0.1875f, false}, {2, 0.46875f, 0.3125f, true}});
  EXPECT_EQ(until(normal, "release 1"), (Events{"release 1"}));
  feed({{2, 0.46875f, 0.3125f, false}});
  EXPECT_EQ(until(panel, "release 1"), (Events{"move 600,250", "press 1", "release 1"}));
}

// A real editor panel (the CV Editor test plug-in's view, which counts left clicks and opens a
// pop-up of its own on the right button) reads as a panel: a tap clicks at the lift, a swipe
// clicks nothing; a finger on the page closes its pop-up, which holds no keyboard grab.
TEST_F(X11Player, ARealEditorPanelClicksAtTheLiftAndItsPopUpClosesWithEscape) {
  namespace ed = plugin_host::editor;
  auto made_ctx = ed::Context::make();
  ASSERT_TRUE(made_ctx) << made_ctx.error();
  auto ctx = std::move(*made_ctx);
  plugin_host::vst3::testing::Vst3Home home;
  const auto path = home.install("cv_editor");
  auto code = platform::bundle::open(path);
  ASSERT_TRUE(code);
  auto* stats =
      reinterpret_cast<void (*)(int*)>(platform::bundle::symbol(*code, "cv_editor_stats"));
  auto* reset = reinterpret_cast<void (*)()>(platform::bundle::symbol(*code, "cv_editor_reset"));
  ASSERT_TRUE(stats && reset);
  reset();
  plugin_host::vst3::Host host;
  auto plugin =
      plugin_host::try_load(host, 0, plugin_host::vst3::testing::vst3_kind(path, "CV Editor"), 2,
                            48000, std::nullopt, nullptr);
  ASSERT_TRUE(plugin) << plugin.error();
  ed::SlotPlugins slots{*plugin};
  ed::Editors editors;
  std::map<std::uint8_t, proto::EditorState> states;
  const Window console = window(0, 300, 900, 480, false, nullptr);
  ed::Places places;
  places[0] = {proto::Placement{static_cast<std::uint32_t>(console), {0, 0, 600, 400}, false}, 0};
  ed::embed(
      *ctx, editors, places, slots, states, [](shm::FromHost) {}, plugin_host::vst3::now_ns());
  ASSERT_EQ(editors.size(), 1u);
  const Window panel_window = editors[0]->window;
  // The host's pump runs the plug-in's handler; waits for its figure, 5 s at most.
  const auto stat = [&](int index, int want) {
    int out[16] = {};
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    do {
      XSync(dpy, False);
      ctx->pump(0.01);
      stats(out);
    } while (out[index] != want && std::chrono::steady_clock::now() < give_up);
    return out[index];
  };
  constexpr int kClicks = 0, kPopUpOpen = 5;
  const auto r = *x11::client_rect(dpy, panel_window);
  const double x = r.x + 100, y = r.y + 100;

  tap(x, y, panel_window);
  EXPECT_EQ(stat(kClicks, 1), 1);
  now += 1s;
  finger(x, y, true, panel_window);
  finger(x, y + 60, true, panel_window);
  finger(x, y + 60, false, panel_window);
  now += 30ms;
  player->check(now);  // the pointer's round trip: the swipe's requests are all done
  EXPECT_EQ(stat(kClicks, 1), 1);

  x11::fake_motion(dpy, static_cast<int>(x), static_cast<int>(y));
  x11::fake_button(dpy, 3, true);
  x11::fake_button(dpy, 3, false);
  ASSERT_EQ(stat(kPopUpOpen, 1), 1);
  player->close_popup();
  EXPECT_EQ(stat(kPopUpOpen, 0), 0);
  editors.clear();
  ctx->pump(0.01);
}

}  // namespace
}  // namespace ui::touch_real
