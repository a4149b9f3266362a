// Editors against an Xvfb of the test's own, with the CV Editor test plug-in: its view is a
// window in a known colour that counts left clicks into parameter 1.

#include "src/plugin_host/editor/editor.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "platform/bundle/bundle.hpp"
#include "platform/process/process.hpp"
#include "platform/x11/xvfb_testing.hpp"
#include "src/plugin_host/editor/menus.hpp"
#include "src/plugin_host/vst3/testing.hpp"
#include "src/plugin_host/vst3/vst3.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace plugin_host::editor {
namespace {

namespace x11 = platform::x11;
using vst3::testing::vst3_kind;
using vst3::testing::Vst3Home;

// These 24-bit colours are compared with pixels read from the screen, so they must differ from
// each other for a test to tell which window is in front.
constexpr std::uint32_t kEditorColour = 0x2E8B57;
constexpr std::uint32_t kConsoleColour = 0x203080;
// Nanoseconds in a millisecond; the times passed to the code under test are in nanoseconds.
constexpr std::uint64_t kMs = 1'000'000;

// Mirrors the array of ints the plug-in fills: eight counters, then eight path entries, sixteen in
// all. stats() copies the array over it byte for byte, so the order and number of fields must
// match the plug-in's.
struct Stats {
  // scale_milli is the content scale times 1000, so 500 means half size. path_len tells how many
  // entries of path are valid.
  int clicks, drags, popup_taps, native_menus, dismissed, popup_open, scale_milli, path_len;
  int path[8];
};

// Two X connections play two roles: ctx is the host's, and tdpy is a second client that owns the
// console window and acts as the user or window manager. Tests act on one side, call settle() or
// pass(), and then read the result from pixels, window rectangles, plug-in counters and the
// messages in sent.
class OnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion here still leads to TearDown, which is why that function checks
    // tdpy and ctx before using them.
    if (x11::testing::Xvfb::shared().display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    auto c = Context::make();
    ASSERT_TRUE(c) << c.error();
    ctx = std::move(*c);
    tdpy = XOpenDisplay(nullptr);
    ASSERT_NE(tdpy, nullptr);
    path = home.install("cv_editor");
    auto code = platform::bundle::open(path);
    ASSERT_TRUE(code);
    code_.emplace(std::move(*code));
    // The plug-in exports these as plain C symbols, so the casts must agree with its signatures;
    // nothing checks them at build time.
    stats_ = reinterpret_cast<void (*)(int*)>(platform::bundle::symbol(*code_, "cv_editor_stats"));
    reset_ = reinterpret_cast<void (*)()>(platform::bundle::symbol(*code_, "cv_editor_reset"));
    ASSERT_TRUE(stats_ && reset_);
    // The counters are reached without an instance, so values from an earlier test could otherwise
    // carry over.
    reset_();
    slots = {load("cv_editor", "CV Editor")};
    ASSERT_TRUE(slots[0]);
  }
  void TearDown() override {
    // Editors go first: closing one detaches its view and needs both the plug-in and ctx. The
    // plug-ins follow, then the second client's windows.
    editors.clear();
    slots.clear();
    if (tdpy) {
      // Each window here must still exist, or the server answers with BadWindow. Tests that
      // destroy one themselves clear made.
      for (Window w : made) XDestroyWindow(tdpy, w);
      XCloseDisplay(tdpy);
      tdpy = nullptr;
    }
    // tdpy is null by now, so settle() syncs and pumps the host's connection alone and drains the
    // events left by the closing windows.
    if (ctx) settle(2);
  }
  PluginPtr load(const std::string& bundle, const std::string& cls) {
    // cv_editor is loaded from the path SetUp opened, so the counters read through stats_ are
    // those this plug-in changes.
    const auto p = bundle == "cv_editor" ? path : home.install(bundle);
    auto r = try_load(host, 0, vst3_kind(p, cls), 2, 48000, std::nullopt, nullptr);
    // The error may be read only when the load failed, hence the condition. The caller gets null
    // then and must check it before use.
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : nullptr;
  }
  Stats stats() {
    int out[16] = {};
    stats_(out);
    Stats s{};
    // Both sides are sixteen ints, so the copy fills Stats exactly.
    std::memcpy(&s, out, sizeof out);
    return s;
  }
  double clicks_param() {
    auto c = slots[0]->instance.any_controller();
    // The plug-in adds a thousandth to the normalised value for each click, so one click reads as
    // 1.
    return c->get_parameter_normalised(c.get(), 1) * 1000;
  }
  // Lets both sides of the connection catch up: the host's pump runs the plug-in's handler.
  void settle(int rounds = 6) {
    for (int i = 0; i < rounds; ++i) {
      // The second client is synced first: the server has then carried out its requests, and the
      // host's sync below collects the events they caused. Several rounds are run because handling
      // one event can send requests whose own events arrive later.
      if (tdpy) XSync(tdpy, False);
      XSync(ctx->dpy(), False);
      ctx->pump(0.01);
    }
  }
  // A plain window of another client, standing for the console window.
  Window console(int x, int y, int w, int h) {
    XSetWindowAttributes a{};
    // Keeps a window manager from framing or moving the window, so it sits exactly at the given
    // root position.
    a.override_redirect = True;
    a.background_pixel = kConsoleColour;
    // Without this mask the presses that fall through to the console would not be delivered to
    // tdpy and console_presses() could not count them.
    a.event_mask = ButtonPressMask;
    const Window win = XCreateWindow(tdpy, DefaultRootWindow(tdpy), x, y, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(tdpy, win);
    XSync(tdpy, False);
    made.push_back(win);
    return win;
  }
  // Takes the presses out of the queue as it counts, so each call returns those since the last
  // one.
  int console_presses(Window w) {
    XSync(tdpy, False);
    int n = 0;
    XEvent e;
    while (XCheckTypedWindowEvent(tdpy, w, ButtonPress, &e)) ++n;
    return n;
  }
  // The time can be passed in, which lets a test reach a deadline without sleeping. The result is
  // embed's: whether at least one panel is shown.
  bool pass(std::uint64_t now = vst3::now_ns()) {
    const bool shown = embed(*ctx, editors, places, slots, slot_states, report, now);
    settle();
    return shown;
  }
  void click(int x, int y, unsigned button = 1) {
    // Moves the pointer first because a faked button acts wherever the pointer is. Coordinates are
    // root pixels.
    x11::fake_motion(ctx->dpy(), x, y);
    x11::fake_button(ctx->dpy(), button, true);
    x11::fake_button(ctx->dpy(), button, false);
    settle();
  }
  // The fallback lies outside the 24-bit range, so a failed read cannot equal an expected colour.
  std::uint32_t colour(int x, int y) { return x11::pixel(ctx->dpy(), x, y).value_or(0xFFFFFFFF); }

  std::unique_ptr<Context> ctx;
  ::Display* tdpy = nullptr;
  Vst3Home home;
  std::string path;
  // Declared before the plug-ins and editors so that it is destroyed after them: stats_ and reset_
  // point into this code.
  std::optional<platform::bundle::Code> code_;
  void (*stats_)(int*) = nullptr;
  void (*reset_)() = nullptr;
  vst3::Host host;
  SlotPlugins slots;
  Editors editors;
  Places places;
  std::map<std::uint8_t, proto::EditorState> slot_states;
  std::vector<shm::FromHost> sent;
  Report report = [this](shm::FromHost m) { sent.push_back(std::move(m)); };
  std::vector<Window> made;
};

// A window of another process, for the stacking rule (it tells clients apart by process).
struct ForeignWindow {
  // Forks a child that opens its own display and owns the window. One pipe carries the window's id
  // back, the other keeps the child alive until the destructor. If a pipe, the fork or the child's
  // display fails, window stays 0, so tests assert it before going on.
  ForeignWindow(int x, int y, int w, int h, bool managed = false) {
    int id[2], hold[2];
    if (::pipe(id) != 0 || ::pipe(hold) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(id[0]);
      ::close(hold[1]);
      ::Display* d = XOpenDisplay(nullptr);
      // The child leaves through _exit at every point, so the exit handlers and buffers it
      // inherited from the test process are not run or flushed a second time.
      if (!d) ::_exit(1);
      XSetWindowAttributes a{};
      // With managed set, a running window manager may frame and place the window; otherwise it
      // stays at x, y.
      a.override_redirect = managed ? False : True;
      a.background_pixel = 0x808080;
      Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                                 static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
      XMapRaised(d, win);
      // The server has made and mapped the window before its id is sent, so the parent can use the
      // id at once.
      XSync(d, False);
      if (::write(id[1], &win, sizeof win) != sizeof win) ::_exit(1);
      char c;
      // Blocks until the parent closes its end. The child closed its own copy of that write end
      // above, without which this read would never see the end of the pipe.
      while (::read(hold[0], &c, 1) > 0) {
      }
      ::_exit(0);  // the server drops the window with the connection
    }
    ::close(id[1]);
    ::close(hold[0]);
    release_ = hold[1];
    Window win = 0;
    // The parent's write end is already closed, so a child that died early gives an end of file
    // here instead of a hang.
    if (pid > 0 && ::read(id[0], &win, sizeof win) == sizeof win) window = win;
    ::close(id[0]);
  }
  ~ForeignWindow() {
    // The pipe must be closed before the wait: the child exits when it sees the end of it, and
    // waiting first would block for ever.
    if (release_ >= 0) ::close(release_);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
  Window window = 0;

 private:
  int release_ = -1;
};

// Returns copies of the messages holding a T, in the order they were sent, so a test can count one
// kind among others.
template <class T>
std::vector<T> of_kind(const std::vector<shm::FromHost>& msgs) {
  std::vector<T> out;
  for (const auto& m : msgs)
    if (auto* p = std::get_if<T>(&m)) out.push_back(*p);
  return out;
}

// ---- floating windows

TEST_F(OnScreen, FloatingWindowOpensOnceResizesWithinLimitsAndHidesOnClose) {
  // The missing context is reported before anything is opened, with the same text as a missing
  // server.
  EXPECT_EQ(open_editor(nullptr, editors, slots, 0, "t", std::nullopt).error(), x11::kNoServer);
  // slots has one entry, so slot 3 lies past its end and counts as empty.
  EXPECT_EQ(open_editor(ctx.get(), editors, slots, 3, "t", std::nullopt).error(), "it isn't loaded");

  ASSERT_TRUE(open_editor(ctx.get(), editors, slots, 0, "CV Editor", std::nullopt));
  ASSERT_TRUE(open_editor(ctx.get(), editors, slots, 0, "CV Editor", std::nullopt));
  ASSERT_EQ(editors.size(), 1u);  // brought forward, nothing new
  settle();
  Editor& ed = *editors[0];
  auto r = x11::client_rect(ctx->dpy(), ed.window);
  ASSERT_TRUE(r);
  // 600 by 400 is the test view's own size, which a new floating window takes.
  EXPECT_EQ(r->w, 600);
  EXPECT_EQ(r->h, 400);
  EXPECT_EQ(colour(r->x + 10, r->y + 10), kEditorColour);
  EXPECT_EQ(x11::layer(tdpy, ed.window), x11::kPanelLayer);  // typed a utility window

  std::vector<std::pair<std::uint8_t, proto::EditorState>> reported;
  // The first call sends the list and stores it in reported; the second finds the same list there
  // and sends nothing.
  editor_states(editors, slot_states, reported, report);
  editor_states(editors, slot_states, reported, report);  // unchanged: nothing more
  ASSERT_EQ(of_kind<shm::from_host::Editors>(sent).size(), 1u);
  EXPECT_EQ(reported, (decltype(reported){{0, proto::EditorState::Floating}}));

  // The plug-in asks for more than any side may have; a zero width is refused.
  v3_view_rect big{0, 0, 20000, 300};
  // Called directly, as the plug-in would through its frame.
  EXPECT_EQ(Frame::resize_view(ed.frame, ed.view.get(), &big), vst3::kResultOk);
  settle();
  EXPECT_EQ(ed.size->w, 16384);
  EXPECT_EQ(ed.size->h, 300);
  // The limit must reach the real window as well as the stored size.
  EXPECT_EQ(x11::client_rect(ctx->dpy(), ed.window)->w, 16384);
  v3_view_rect empty{0, 0, 0, 300};
  EXPECT_EQ(Frame::resize_view(ed.frame, ed.view.get(), &empty), vst3::kInvalidArgument);
  // A refused request leaves the stored size as it was.
  EXPECT_EQ(ed.size->w, 16384);

  // The user's resize snaps to the view's constraint (multiples of 100).
  XResizeWindow(tdpy, ed.window, 350, 250);
  settle();
  r = x11::client_rect(ctx->dpy(), ed.window);
  // Each side is rounded down: 350 becomes 300 and 250 becomes 200.
  EXPECT_EQ(r->w, 300);
  EXPECT_EQ(r->h, 200);

  // The close button unmaps; the next pass drops the editor and the report leaves it out.
  XEvent e{};
  // Builds the message a window manager sends when the close button is pressed. Sent with an empty
  // event mask, it goes to the client that created the window, which is the host.
  e.xclient.type = ClientMessage;
  e.xclient.window = ed.window;
  e.xclient.message_type = XInternAtom(tdpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(tdpy, "WM_DELETE_WINDOW", False));
  XSendEvent(tdpy, ed.window, False, NoEventMask, &e);
  settle();
  EXPECT_FALSE(x11::viewable(ctx->dpy(), ed.window));
  close_stale(editors, slots);
  EXPECT_TRUE(editors.empty());
  // The list is now empty and differs from the one stored, so a second message is sent.
  editor_states(editors, slot_states, reported, report);
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(of_kind<shm::from_host::Editors>(sent).size(), 2u);
}

TEST_F(OnScreen, AnEditorWhosePluginLeftTheSlotCloses) {
  ASSERT_TRUE(open_editor(ctx.get(), editors, slots, 0, "", std::pair{40.0, 50.0}));
  settle();
  const auto r = x11::client_rect(ctx->dpy(), editors[0]->window);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::pair(r->x, r->y), std::pair(40, 50));  // content corner where asked
  // The same class but another instance: the editor must close because its plug-in is no longer
  // the one in the slot, even though the two look alike. slots still holds the first, so it stays
  // alive meanwhile.
  SlotPlugins other = {load("cv_editor", "CV Editor")};
  close_stale(editors, other);
  EXPECT_TRUE(editors.empty());
}

// ---- panels over the console window

TEST_F(OnScreen, PanelFitsFollowsAndHidesWithTheConsoleWindow) {
  const Window win = console(100, 100, 800, 600);
  // The rectangle is relative to the console's client area, so its corner is at 150, 160 on the
  // screen.
  places[0] = {proto::Placement{static_cast<std::uint32_t>(win), {50, 60, 300, 300}, false}, 0};
  EXPECT_TRUE(pass());
  ASSERT_EQ(editors.size(), 1u);
  ASSERT_EQ(of_kind<shm::from_host::EditorOpened>(sent).size(), 1u);
  // The scale is the smaller of 300/600 and 300/400, which is 0.5.
  EXPECT_EQ(stats().scale_milli, 500);  // 600 × 400 into 300 × 300 by content scaling
  // Override-redirect, yet a panel to the touch player: typed a utility window.
  EXPECT_EQ(x11::layer(tdpy, editors[0]->window), x11::kPanelLayer);

  // 300 × 200, centred: 50 below the rectangle's top.
  const int left = 150, top = 160;
  // At 0.5 the view is 300 by 200. The spare 100 pixels of height are split, giving a top edge at
  // 160 + 50 = 210.
  EXPECT_EQ(x11::client_rect(ctx->dpy(), editors[0]->window), (x11::Rect{left, top + 50, 300, 200}));
  // This and the next three checks read pixels on either side of the edges: row 209 is console and
  // 210 editor, the last column and row are editor, and row 410 is console again.
  EXPECT_EQ(colour(left + 150, top + 49), kConsoleColour);
  EXPECT_EQ(colour(left + 150, top + 50), kEditorColour);
  EXPECT_EQ(colour(left + 299, top + 249), kEditorColour);
  EXPECT_EQ(colour(left + 150, top + 250), kConsoleColour);
  EXPECT_TRUE(x11::screenshot_png(ctx->dpy(), {100, 100, 800, 600},
                                  std::string(CV_SHOT_DIR) + "/editor-panel.png"));

  // An idle pass asks the server for nothing: no configure reaches the panel.
  XSelectInput(tdpy, editors[0]->window, StructureNotifyMask);
  // The event mask must be in force before the next pass, or a configure could be missed and the
  // check would prove nothing.
  XSync(tdpy, False);
  pass();
  XEvent e;
  EXPECT_FALSE(XCheckTypedWindowEvent(tdpy, editors[0]->window, ConfigureNotify, &e));

  // It follows a moved window at the next pass.
  XMoveWindow(tdpy, win, 200, 150);
  XSync(tdpy, False);
  pass();
  // The console moved by 100, 50, so the panel goes from 150, 210 to 250, 260 with its size
  // unchanged.
  EXPECT_EQ(x11::client_rect(ctx->dpy(), editors[0]->window), (x11::Rect{250, 260, 300, 200}));

  // Unmapped: hidden; back: shown; destroyed: hidden, and the host goes on.
  XUnmapWindow(tdpy, win);
  XSync(tdpy, False);
  EXPECT_FALSE(pass());
  EXPECT_FALSE(x11::viewable(ctx->dpy(), editors[0]->window));
  XMapWindow(tdpy, win);
  XSync(tdpy, False);
  EXPECT_TRUE(pass());
  EXPECT_TRUE(x11::viewable(ctx->dpy(), editors[0]->window));
  XDestroyWindow(tdpy, win);
  // The window is gone already, so TearDown must not destroy it again.
  made.clear();
  XSync(tdpy, False);
  EXPECT_FALSE(pass());
  EXPECT_FALSE(x11::viewable(ctx->dpy(), editors[0]->window));
  // The placement is still there, so the editor is kept hidden instead of being closed.
  EXPECT_EQ(editors.size(), 1u);

  // Without a placement the panel closes.
  places.clear();
  pass();
  EXPECT_TRUE(editors.empty());
}

TEST_F(OnScreen, PanelStaysJustAboveTheConsoleAndPassesClicksWhenBlocked) {
  const Window win = console(0, 0, 600, 500);
  places[0] = {proto::Placement{static_cast<std::uint32_t>(win), {0, 0, 600, 400}, false}, 0};
  pass();
  ASSERT_EQ(editors.size(), 1u);
  const XWindow panel = editors[0]->window;
  // The stacking list runs from bottom to top, so the panel must be the very next entry after the
  // console window.
  const auto above = [&] {
    const auto order = x11::stacking(ctx->dpy());
    const auto c = std::find(order.begin(), order.end(), win);
    return c + 1 < order.end() && *(c + 1) == panel;
  };
  EXPECT_TRUE(above());

  // Another client's window between the two: the panel goes back just above the console
  // window, under the other one.
  ForeignWindow other(300, 0, 300, 300);
  ASSERT_TRUE(other.window);
  // Lifts the panel over the foreign window to break the order on purpose. The check below
  // confirms it is broken, so the pass is what restores it.
  XRaiseWindow(tdpy, panel);
  XSync(tdpy, False);
  EXPECT_FALSE(above());
  pass();
  EXPECT_TRUE(above());
  // At 350, 100 all three windows overlap, and the foreign one must be what the user sees and
  // hits.
  EXPECT_EQ(x11::top_level_at(ctx->dpy(), 350, 100), other.window);

  // Clicks count on the view; blocked, they reach the console window instead.
  XLowerWindow(tdpy, other.window);
  XSync(tdpy, False);
  pass();
  // Throws away presses queued earlier so that the next count starts from zero.
  console_presses(win);
  click(100, 100);
  // The click is seen both in the plug-in's counter and in its parameter, and the console gets
  // none.
  EXPECT_EQ(stats().clicks, 1);
  EXPECT_EQ(clicks_param(), 1);
  EXPECT_EQ(console_presses(win), 0);
  places[0].first.blocked = true;
  pass();
  click(100, 100);
  // The counter stays at 1 and the console gains one press: the blocked panel let the click
  // through.
  EXPECT_EQ(stats().clicks, 1);
  EXPECT_EQ(console_presses(win), 1);
}

TEST_F(OnScreen, AViewWithoutContentScalingShowsCentredAndClippedAndKeepsAFixedWindow) {
  slots = {load("cv_editor", "CV Editor Fixed")};
  const Window win = console(100, 100, 800, 600);
  places[0] = {proto::Placement{static_cast<std::uint32_t>(win), {50, 60, 300, 300}, false}, 0};
  pass();
  ASSERT_EQ(editors.size(), 1u);
  // 1000 stands for a scale of 1.
  EXPECT_EQ(stats().scale_milli, 1000);  // never scaled
  const int left = 150, top = 160;
  EXPECT_EQ(x11::client_rect(ctx->dpy(), editors[0]->window), (x11::Rect{left, top + 50, 300, 200}));
  // The view keeps 600 × 400, centred in the panel, the rest clipped by it.
  EXPECT_EQ(x11::client_rect(ctx->dpy(), editors[0]->embed->host),
            (x11::Rect{left - 150, top + 50 - 100, 600, 400}));
  // The view's window starts at 0, 110 and is 600 wide, but the panel cuts it to 150 up to 450.
  // Column 151 therefore shows the view and column 149 the console, though the view's window
  // reaches over both.
  EXPECT_EQ(colour(left + 1, top + 51), kEditorColour);
  EXPECT_EQ(colour(left - 1, top + 100), kConsoleColour);
  EXPECT_EQ(colour(left + 150, top + 49), kConsoleColour);

  // Its own window cannot be resized by the user: fixed size hints.
  ASSERT_TRUE(open_editor(ctx.get(), editors, slots, 0, "fixed", std::nullopt));
  settle();
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(tdpy, editors.back()->window, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  // Equal minimum and maximum sizes leave a window manager no room to resize.
  EXPECT_EQ(std::pair(hints.min_width, hints.min_height), std::pair(600, 400));
  EXPECT_EQ(std::pair(hints.max_width, hints.max_height), std::pair(600, 400));
}

TEST_F(OnScreen, APluginWithoutAnEditorIsNotedOnceAndNotReported) {
  const Window win = console(0, 0, 400, 400);
  slots = {load("cv_gain", "CV Gain")};
  places[0] = {proto::Placement{static_cast<std::uint32_t>(win), {0, 0, 300, 300}, false}, 0};
  // Two passes show that the outcome is stable: the slot is marked as having no editor, and no
  // failure message is sent on either.
  pass();
  pass();
  EXPECT_TRUE(editors.empty());
  EXPECT_EQ(slot_states[0], proto::EditorState::NoEditor);
  EXPECT_TRUE(of_kind<shm::from_host::EditorFailed>(sent).empty());
  EXPECT_EQ(open_editor(ctx.get(), editors, slots, 0, "t", std::nullopt).error(), "it has no editor");
}

TEST(Fit, TableOfRectangles) {
  struct Case {
    double w0, h0;
    proto::Rect rect;
    std::optional<x11::Rect> frame;
  };
  // The scale is the smaller of the two side ratios. For 600 by 400 in 1200 by 800 both are 2, so
  // the view fills the rectangle; a width of 0.5 gives a frame half a pixel wide, hence none. Zero
  // and negative sides must give none as well.
  const Case cases[] = {
      {600, 400, {0, 0, 300, 300}, x11::Rect{0, 50, 300, 200}},
      {600, 400, {10, 20, 1200, 800}, x11::Rect{10, 20, 1200, 800}},  // grows to fit
      {600, 400, {0, 0, 0.5, 300}, std::nullopt},                     // under one pixel wide
      {0, 400, {0, 0, 300, 300}, std::nullopt},
      {600, 400, {0, 0, -5, 300}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto f = fit(c.w0, c.h0, c.rect, 0, 0);
    // Compares optionals, so a fit where none is expected fails just as a wrong rectangle does.
    EXPECT_EQ(f ? std::optional(f->frame) : std::nullopt, c.frame) << c.rect.w << "x" << c.rect.h;
  }
}

// ---- touch

// Windows as the touch code sees them, without a server.
struct FakeScreen : Screen {
  // Any window id but 0 will do here: each touch finds one of our windows under it.
  std::optional<XWindow> at = 7;
  bool is_popup = false;
  // Where the pointer stands before a touch, and so where it must be put back afterwards.
  std::pair<double, double> home{5, 5};
  std::optional<XWindow> ours_at(double, double) override { return at; }
  bool popup(XWindow) override { return is_popup; }
  std::pair<double, double> pointer() override { return home; }
};

proto::TouchContact finger(std::uint32_t id, bool down, float x, float y, bool cancel = false) {
  proto::TouchContact c;
  c.id = id;
  c.down = down;
  c.x = x;
  c.y = y;
  // One click stands for a plain tap, not a double one.
  c.clicks = 1;
  c.cancel = cancel;
  return c;
}

// Drops holds, warps and the other acts, so the tables state just the button sequence.
std::vector<std::uint8_t> mice(const Acts& acts) {
  std::vector<std::uint8_t> out;
  for (const auto& a : acts)
    if (a.kind == Act::Mouse) out.push_back(a.mouse);
  return out;
}

TEST(TouchMachine, PressesDragsAndTapsAsTheWindowCalls) {
  struct Case {
    const char* what;
    bool popup;
    std::vector<std::vector<proto::TouchContact>> msgs;
    std::vector<std::uint8_t> mouse;  // 0 down, 1 drag, 2 up
  };
  // An editor is pressed as soon as the finger lands, while a pop-up is pressed at the lift and
  // only if the finger stayed close. From 100, 100 to 105, 104 is about 6.4 points and counts as a
  // tap; to 113, 100 is 13 and does not. With two fingers, the second moves but gives no drag.
  const Case cases[] = {
      {"knob: down, drag, up", false,
       {{finger(1, true, 100, 100)}, {finger(1, true, 130, 100)}, {finger(1, false, 130, 100)}},
       {0, 1, 2}},
      {"pop-up tap: down and up at the lift", true,
       {{finger(1, true, 100, 100)}, {finger(1, false, 105, 104)}},
       {0, 2}},
      {"pop-up: moved beyond 12 points presses nothing", true,
       {{finger(1, true, 100, 100)}, {finger(1, true, 113, 100)}, {finger(1, false, 113, 100)}},
       {}},
      {"pop-up: cancelled presses nothing", true,
       {{finger(1, true, 100, 100)}, {finger(1, false, 100, 100, true)}},
       {}},
      {"two fingers: the second is ignored", false,
       {{finger(1, true, 100, 100), finger(2, true, 300, 300)},
        {finger(2, true, 320, 300)},
        {finger(1, false, 100, 100)}},
       {0, 2}},
  };
  for (const auto& c : cases) {
    FakeScreen screen;
    screen.is_popup = c.popup;
    Touch t;
    Acts acts;
    std::uint64_t now = 1000 * kMs;
    // Messages come 1 ms apart, far below the second after which a silent finger is let go.
    for (const auto& m : c.msgs) t.handle(m, false, screen, now += kMs, acts);
    EXPECT_EQ(mice(acts), c.mouse) << c.what;
    // Each sequence ends with the tracked finger lifted, so nothing may stay held.
    EXPECT_FALSE(t.tracking()) << c.what;
  }
}

TEST(TouchMachine, ASilentFingerIsLetGoAndThePointerGoesHome) {
  FakeScreen screen;
  Touch t;
  Acts acts;
  const std::uint64_t t0 = 1000 * kMs;
  t.handle({finger(1, true, 100, 100)}, false, screen, t0, acts);
  acts.clear();
  // One millisecond short of the limit: the press is still held.
  t.upkeep(t0 + 999 * kMs, acts);
  EXPECT_TRUE(acts.empty());
  t.upkeep(t0 + 1000 * kMs, acts);
  EXPECT_EQ(mice(acts), std::vector<std::uint8_t>{2});
  // The release happens where the finger was last seen, since no newer position exists.
  EXPECT_EQ(acts.back().x, 100);
  acts.clear();
  // The return is due 30 ms after the release at 1000 ms, so 1029 ms is still too early and 1030
  // ms performs it.
  t.upkeep(t0 + 1029 * kMs, acts);
  EXPECT_TRUE(acts.empty());
  t.upkeep(t0 + 1030 * kMs, acts);
  ASSERT_EQ(acts.size(), 1u);
  // Act compares every field, so this also checks that clicks, mouse state and window keep their
  // defaults.
  EXPECT_EQ(acts[0], (Act{Act::Warp, 5, 5}));
}

TEST(TouchMachine, APressTakenByARelayedMenuIsNotReleasedAndItsFingerStartsNothing) {
  FakeScreen screen;
  Touch t;
  Acts acts;
  std::uint64_t now = 1000 * kMs;
  t.handle({finger(1, true, 100, 100)}, false, screen, now, acts);
  acts.clear();
  // The relayed flag means a menu took the press, so the touch ends without a mouse-up act and the
  // finger's id is set aside.
  t.handle({finger(1, true, 100, 100)}, true, screen, now += kMs, acts);
  EXPECT_TRUE(mice(acts).empty());
  EXPECT_FALSE(t.tracking());
  // The same finger moving on must not begin a new press; it is ignored until it lifts.
  t.handle({finger(1, true, 140, 100)}, false, screen, now += kMs, acts);
  EXPECT_FALSE(t.tracking());
  t.handle({finger(1, false, 140, 100)}, false, screen, now += kMs, acts);
  t.handle({finger(1, true, 140, 100)}, false, screen, now += kMs, acts);
  EXPECT_TRUE(t.tracking());  // lifted, then down again: a new touch
}

TEST_F(OnScreen, TouchTapsDragsAndClosesPopups) {
  const Window win = console(0, 0, 700, 500);
  places[0] = {proto::Placement{static_cast<std::uint32_t>(win), {0, 0, 600, 400}, false}, 0};
  pass();
  ASSERT_EQ(editors.size(), 1u);
  // Read before the first touch, as this is where the pointer must end up.
  const auto start = *x11::pointer(ctx->dpy());
  auto t = vst3::now_ns();
  const auto send = [&](std::vector<proto::TouchContact> c) {
    // Runs on the test's own clock, 1 ms further with each message, so the deadlines below do not
    // depend on how long settle() takes.
    touch(*ctx, editors, 0, c, t += kMs);
    settle();
  };
  send({finger(1, true, 200, 200)});
  send({finger(1, false, 200, 200)});
  EXPECT_EQ(stats().clicks, 1);
  send({finger(2, true, 200, 200)});
  send({finger(2, true, 260, 220)});
  send({finger(2, false, 260, 220)});
  // A drag begins with one press, so it adds one to the clicks.
  EXPECT_EQ(stats().clicks, 2);
  EXPECT_GT(stats().drags, 0);
  // The pointer goes home 30 ms after the lift, at the next pass.
  pass(t + 31 * kMs);
  // The pass was given a time 31 ms after the lift, just past the 30 ms delay.
  EXPECT_EQ(*x11::pointer(ctx->dpy()), start);

  // The right button opens the plug-in's pop-up; a finger moving on it presses nothing, a
  // finger down outside the editor closes it.
  click(300, 300, 3);
  ASSERT_EQ(stats().popup_open, 1);
  send({finger(3, true, 330, 330)});
  // Moves 20 pixels, beyond the 12 that still count as a tap.
  send({finger(3, true, 350, 330)});
  send({finger(3, false, 350, 330)});
  EXPECT_EQ(stats().popup_taps, 0);
  EXPECT_EQ(stats().popup_open, 1);
  auto out = finger(4, true, 650, 450);
  // Marks the finger as down outside the editor, which is what closes the pop-up; the position
  // alone is not relied on here.
  out.outside = true;
  send({out});
  send({finger(4, false, 650, 450)});
  EXPECT_EQ(stats().popup_open, 0);
  // A tap on a pop-up reaches it.
  click(300, 300, 3);
  send({finger(5, true, 330, 330)});
  send({finger(5, false, 331, 331)});
  EXPECT_EQ(stats().popup_taps, 1);
  // Still 2: touches on the pop-up did not reach the view beneath it.
  EXPECT_EQ(stats().clicks, 2);
}

// ---- menus

TEST_F(OnScreen, MenusGoToTheEngineUnderTouchAndOpenNativelyWithout) {
  const Window win = console(0, 0, 700, 500);
  places[0] = {proto::Placement{static_cast<std::uint32_t>(win), {0, 0, 600, 400}, false}, 0};
  pass();
  ASSERT_EQ(editors.size(), 1u);

  // Without touch: the menu opens natively after the gate's 50 ms.
  click(100, 100, 2);
  EXPECT_EQ(stats().native_menus, 1);
  EXPECT_EQ(stats().popup_open, 1);
  // Leaves no pop-up open, so the relayed menu below starts from a clean count.
  perform(*ctx, {Act{Act::ClosePopups}}, vst3::now_ns());
  settle();
  EXPECT_EQ(stats().popup_open, 0);

  shm::from_host::Menu seen;
  std::promise<shm::from_host::Menu> menu;
  std::uint64_t to_member = 0;
  // Stands in for the link to the engine and records the member each menu is sent to. The promise
  // can be set once, so a second menu message would throw.
  menus::wire({ctx.get(), [&](std::uint64_t m, shm::FromHost msg) {
                 to_member = m;
                 menu.set_value(std::get<shm::from_host::Menu>(msg));
                 return true;
               }});
  // A finger down inside the editor opens the gate for member 9, slot 0, and menus go to the
  // engine while it is open.
  menus::note_touch(9, 0, {finger(1, true, 100, 100)}, vst3::now_ns());
  // The answer has to come from another thread: click() below runs the plug-in's menu call on this
  // one, and the pick must arrive while that call is waiting.
  std::thread engine([&] {
    auto f = menu.get_future();
    // Bounded, so a menu that is not sent makes the test fail instead of blocking the join.
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return;
    auto m = f.get();
    seen = m;
    menus::note_pick(9, 0, m.token + 1, menus::Path{4});  // another token: ignored
    // Gives the waiting side time to see the pick with the wrong token and drop it before the
    // right one arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // The path holds one index for each menu level, from the top down.
    menus::note_pick(9, 0, m.token, menus::Path{1, 0, 0, 0});
  });
  click(100, 100, 2);
  // After the join, seen can be read without a lock. The wiring is removed next because its
  // callback refers to locals of this test.
  engine.join();
  menus::wire({});

  // 400 items in all, the pull-down title left out and the indexes as the plug-in counts.
  std::function<std::size_t(const std::vector<proto::MenuItem>&)> count =
      [&](const std::vector<proto::MenuItem>& items) {
        std::size_t n = items.size();
        for (const auto& i : items)
          if (i.submenu) n += count(*i.submenu);
        return n;
      };
  EXPECT_EQ(count(seen.items), 400u);
  ASSERT_GE(seen.items.size(), 3u);
  EXPECT_EQ(seen.items[0].index, 1);
  EXPECT_EQ(seen.items[2].index, 4);  // 3 is hidden
  EXPECT_EQ(seen.at, (std::pair<float, float>{100, 100}));

  const Stats s = stats();
  // Still 1 from the first part: the relayed menu did not also open natively.
  EXPECT_EQ(s.native_menus, 1);
  ASSERT_EQ(s.path_len, 4);
  // The plug-in received the path exactly as picked, in its own numbering.
  EXPECT_EQ((std::vector<int>(s.path, s.path + 4)), (std::vector<int>{1, 0, 0, 0}));
  EXPECT_EQ(to_member, 9u);
  EXPECT_FALSE(menus::gate(vst3::now_ns()));  // closed after the relay
  // The flag tells the touch code that the press was used up by a menu.
  EXPECT_TRUE(menus::take_relayed());

  // In a floating window the plug-in's menu stays its own, even with the gate open.
  ASSERT_TRUE(open_editor(ctx.get(), editors, slots, 0, "CV Editor", std::nullopt));
  settle();
  const auto r = *x11::client_rect(ctx->dpy(), editors.back()->window);
  menus::note_touch(9, 0, {finger(1, true, 100, 100)}, vst3::now_ns());
  click(r.x + r.w - 20, r.y + r.h / 2, 2);
  EXPECT_EQ(stats().native_menus, 2);
  // The gate is shared by the whole process and would otherwise stay open for later tests.
  menus::close_gate();
}

TEST(MenuSnapshot, TitleLeftOutHiddenSkippedIndexesKeptAndCapped) {
  std::vector<std::string> titles;
  // The entries below keep bare pointers into these strings, so the list must be complete before
  // they are taken; a later push_back could move them.
  for (int i = 0; i <= 500; ++i) titles.push_back("Item " + std::to_string(i));
  titles.push_back(std::string(100, 'x'));
  std::vector<cv_menu_entry> levels[5];
  // Built from the deepest level up, so each entry points at a level that is already filled. The
  // five levels are one chain with a single entry each.
  for (int l = 4; l >= 0; --l)
    levels[l].push_back({"Deep", 1, 0, 0, 0, l < 4 ? levels[l + 1].data() : nullptr, l < 4 ? 1 : 0});
  std::vector<cv_menu_entry> top;
  // Entry 2 gets the state 5 to show that it comes out as 1, and entry 3 is hidden.
  for (int i = 0; i <= 500; ++i)
    top.push_back({titles[static_cast<std::size_t>(i)].c_str(), 1, i == 2 ? 5 : 0, 0, i == 3, nullptr, 0});
  // Hangs the chain under entry 1, the first one after the title.
  top[1].submenu = levels[0].data();
  top[1].submenu_count = 1;
  top[4].title = titles[501].c_str();

  // Counts entries across every level and is lowered by the call as they are taken.
  int budget = 400;
  const auto items = menus::snapshot(top.data(), 501, 1, 0, budget);
  // 397 at the top and three nested make 400, so the budget ends at 0 and the remaining entries
  // are cut.
  ASSERT_EQ(items.size(), 397u);  // 400 less the three nested entries
  EXPECT_EQ(budget, 0);
  EXPECT_EQ(items[0].index, 1);
  EXPECT_EQ(items[1].index, 2);
  EXPECT_EQ(items[1].state, 1);
  EXPECT_EQ(items[2].index, 4);  // 3 is hidden
  // The 100-character title is cut to 80.
  EXPECT_EQ(items[2].title.size(), 80u);
  // Four levels in all: the item at the fourth has no submenu.
  const auto* m = &items[0];
  int depth = 0;
  while (m->submenu) {
    m = &m->submenu->front();
    ++depth;
  }
  // The top level and three below it are kept; the last two entries of the five-level chain are
  // dropped.
  EXPECT_EQ(depth, 3);
}

TEST(MenuPicks, OnlyTheMatchingPickIsTakenAndTheGateFollowsTouches) {
  menus::note_pick(1, 2, 3, menus::Path{7});
  // Asking with another token also throws the stored pick away, so the next line finds nothing
  // even with the right one.
  EXPECT_FALSE(menus::picked(1, 2, 4));  // dropped
  EXPECT_FALSE(menus::picked(1, 2, 3));
  menus::note_pick(1, 2, 3, std::nullopt);
  const auto dismissed = menus::picked(1, 2, 3);
  ASSERT_TRUE(dismissed);
  // Two optionals are nested: the outer one says an answer came, and the empty inner one says the
  // menu was dismissed.
  EXPECT_FALSE(*dismissed);

  const std::uint64_t t = 5'000'000'000;
  auto outside = finger(1, true, 0, 0);
  outside.outside = true;
  menus::close_gate();
  menus::note_touch(4, 1, {outside}, t);
  // A touch outside the editor does not open the gate.
  EXPECT_FALSE(menus::gate(t));
  menus::note_touch(4, 1, {finger(1, true, 0, 0)}, t);
  // The gate is still open 29 seconds after the touch with no further message, and it returns the
  // member and slot that opened it.
  EXPECT_EQ(menus::gate(t + 29'000'000'000), (std::pair<std::uint64_t, std::uint8_t>{4, 1}));
  menus::note_touch(4, 1, {finger(1, false, 0, 0)}, t);
  // The finger has lifted, so a second later the gate is shut.
  EXPECT_FALSE(menus::gate(t + 1'000'000'000));
}

// ---- under a window manager (last: it manages every window made while it runs)

TEST_F(OnScreen, UnderOpenboxThePanelStaysJustAboveTheConsoleFrame) {
  auto wm = platform::process::spawn({.argv = {"openbox", "--sm-disable"},
                                      .in = platform::process::Stream::Null,
                                      .out = platform::process::Stream::Null,
                                      .err = platform::process::Stream::Null});
  if (!wm) GTEST_SKIP() << "openbox is not installed";
  // Stops the window manager on every way out, including a failed assertion, and before TearDown
  // runs. The wait is limited to five seconds.
  struct Stop {
    platform::process::Child& c;
    ~Stop() {
      (void)c.handle().signal(SIGTERM);
      (void)c.wait_for(std::chrono::milliseconds(5000));
    }
  } stop{*wm};
  const Atom check = XInternAtom(tdpy, "_NET_SUPPORTING_WM_CHECK", False);
  // Tries up to 500 times with a 10 ms sleep between, so about five seconds or more. It pumps the
  // host in each round, since what is waited for may depend on the host's own events.
  const auto wait_for = [&](auto&& ok) {
    for (int i = 0; i < 500 && !ok(); ++i) {
      settle(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ok();
  };
  ASSERT_TRUE(wait_for([&] {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // The call succeeds even when the property is missing, so the returned data is what shows that
    // a window manager has set it.
    const bool set = XGetWindowProperty(tdpy, DefaultRootWindow(tdpy), check, 0, 1, False,
                                        AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
                     data;
    if (data) XFree(data);
    return set;
  })) << "openbox did not start";
  // It announces itself before it has finished starting.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));

  // A managed console window: the window manager frames it.
  XSetWindowAttributes a{};
  a.background_pixel = kConsoleColour;
  const Window win = XCreateWindow(tdpy, DefaultRootWindow(tdpy), 100, 100, 700, 500, 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
  made.push_back(win);
  XMapWindow(tdpy, win);
  ASSERT_TRUE(wait_for([&] { return x11::viewable(ctx->dpy(), win); }));
  // The console is now a child of the window manager's frame. Stacking is a matter between
  // top-level windows, so the checks below compare the frame and not win.
  const auto frame = x11::top_level(ctx->dpy(), win);
  ASSERT_TRUE(frame);
  places[0] = {proto::Placement{static_cast<std::uint32_t>(win), {0, 0, 600, 400}, false}, 0};
  pass();
  ASSERT_EQ(editors.size(), 1u);
  const XWindow panel = editors[0]->window;
  const auto above = [&] {
    const auto order = x11::stacking(ctx->dpy());
    const auto c = std::find(order.begin(), order.end(), *frame);
    return c + 1 < order.end() && *(c + 1) == panel;
  };
  EXPECT_TRUE(above());
  // Asked from the server, because the frame's borders and the manager's placement shift the
  // client area away from 100, 100.
  const auto r = *x11::client_rect(ctx->dpy(), win);
  EXPECT_EQ(colour(r.x + 300, r.y + 200), kEditorColour);

  // Another client's window over both: the panel stays just above the console's frame,
  // hidden behind the other window.
  ForeignWindow other(r.x + 100, r.y + 100, 300, 200, true);
  ASSERT_TRUE(other.window);
  ASSERT_TRUE(wait_for([&] { return x11::viewable(ctx->dpy(), other.window); }));
  // The window manager places it where it likes: move it over the panel.
  XMoveWindow(tdpy, other.window, r.x + 100, r.y + 100);
  XSync(tdpy, False);
  // The fallback of -1, -1 lies outside the panel, so a missing window keeps the wait going
  // instead of passing it.
  const auto middle = [&] {
    const auto o = x11::client_rect(ctx->dpy(), other.window);
    return o ? std::pair(o->x + o->w / 2, o->y + o->h / 2) : std::pair(-1, -1);
  };
  ASSERT_TRUE(wait_for([&] {
    const auto [mx, my] = middle();
    // The centre of the other window must lie over the 600 by 400 panel, or the checks at that
    // point would say nothing about stacking.
    return x11::Rect{r.x, r.y, 600, 400}.contains(mx, my);
  }));
  settle();
  pass();
  EXPECT_TRUE(above());
  const auto other_frame = x11::top_level(ctx->dpy(), other.window);
  ASSERT_TRUE(other_frame);

  const auto [mx, my] = middle();
  // The point belongs to the other window's frame, so the panel is truly behind it.
  EXPECT_EQ(x11::top_level_at(ctx->dpy(), mx, my), other_frame);

  // The console raised over the other window: the panel follows it up.
  XRaiseWindow(tdpy, win);
  XSync(tdpy, False);
  ASSERT_TRUE(wait_for([&] {
    const auto order = x11::stacking(ctx->dpy());
    // A later position in the list means higher on the screen. The raise goes through the window
    // manager, hence the wait.
    return std::find(order.begin(), order.end(), *frame) >
           std::find(order.begin(), order.end(), *other_frame);
  }));
  pass();
  EXPECT_TRUE(above());
  // The same point that showed the other window now shows the editor.
  EXPECT_EQ(colour(mx, my), kEditorColour);
  // The panel is closed before the console window it follows, and while the window manager still
  // runs.
  editors.clear();
  places.clear();
  XDestroyWindow(tdpy, win);
  made.clear();
  settle();
}

}  // namespace
}  // namespace plugin_host::editor
