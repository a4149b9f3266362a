// The window handle's X11 queries in the desktop window under a display of its own (Xvfb in
// CTest): the window number is the top-level's XID, the content lies where the web view is,
// the pointer and the topmost window at a point come from the X server. And what settles the
// hand-drawn hover: while another X client holds the focus, WebKitGTK still takes the pointer
// moves, so the page keeps its own hover and the handle asks for none.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/desktop/desktop_testing.hpp"
#include "src/uikit/shell/gtk/gtk_shell.hpp"

// Last: Xlib's macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace ui::desktop {
namespace {

using testing::Script;

TEST(WindowQueries, X11NumbersOriginsPointerAndTopmostAndTheHoverKeptUnfocused) {
  char home[] = "/tmp/cv-desktop-queries-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  setenv("HOME", home, 1);
  ::Display* x = XOpenDisplay(nullptr);
  ASSERT_TRUE(x) << "no display";
  // Another client's window, away from the console's, that takes the focus.
  const ::Window other =
      XCreateSimpleWindow(x, DefaultRootWindow(x), 1000, 600, 200, 200, 0, 0, 0xff0000);
  XMapRaised(x, other);
  XSync(x, False);

  // Nobody answers.
  auto link =
      connection::testing::fake_link(std::make_shared<connection::testing::FakeTransport>());
  shell::GtkShell* window = nullptr;
  app::window::WindowHandle handle;
  testing::Probe probe;
  int px = 0, py = 0, wiggle = 0;
  const std::string hovered = "String(document.getElementById('cv-probe').matches(':hover'))";
  // The window is brought forward during its first minute until it was once in front; only
  // after that may another client keep the focus. The display check says when it saw it so.
  auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
  spdlog::default_logger()->sinks().push_back(lines);
  const auto was_in_front = [lines] {
    for (const auto& l : lines->last_formatted())
      if (l.find("display: frontmost true") != std::string::npos) return true;
    return false;
  };
  Script script;
  script.steps = {
      // A plain element where the pointer will be, put in the page once it is ready: a window
      // revealed by its timer on a loaded machine may still show the document before it.
      {[&] { return window && window->revealed() && window->generation() > 0; }, [] {}},
      {testing::ask_until(
           probe,
           "(() => { if (document.getElementById('cv-probe')) return 'ok';"
           " const d = document.createElement('div'); d.id = 'cv-probe';"
           " d.style.cssText = "
           "'position:fixed;left:40px;top:40px;width:200px;height:200px;z-index:99999';"
           " document.body.appendChild(d); return 'ok'; })()",
           "ok"),
       [] {}},
      {[&] { return was_in_front(); },
       [&] {
         XRaiseWindow(x, other);
         XSetInputFocus(x, other, RevertToParent, CurrentTime);
         XSync(x, False);
       }},
      {[&] { return !handle->key(); },
       [&] {
         const auto o = handle->origins();
         ASSERT_TRUE(o);
         GdkWindow* g = gtk_widget_get_window(window->window());
         EXPECT_EQ(handle->window_number(), gdk_x11_window_get_xid(g));
         int vx = 0, vy = 0;
         gdk_window_get_origin(g, &vx, &vy);
         EXPECT_EQ(o->frame_x, vx);
         EXPECT_EQ(o->frame_y, vy);
         // The web view lies below the menu bar, if any, at the window's left edge.
         EXPECT_EQ(o->content_x, o->frame_x);
         EXPECT_GE(o->content_y, o->frame_y);
         EXPECT_EQ(handle->scale(), 1);
         px = static_cast<int>(o->content_x) + 140;
         py = static_cast<int>(o->content_y) + 140;
         XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
         XSync(x, False);
       }},
      {[&] {
         const auto p = handle->pointer();
         return p && p->first == px && p->second == py;
       },
       [&] {
         EXPECT_EQ(handle->window_at(px, py), handle->window_number());
         EXPECT_EQ(handle->window_at(1100, 700), std::optional<std::uint64_t>(other))
             << "the other in front";
         EXPECT_FALSE(handle->needs_hand_hover());
         probe.answered = false;  // the next answers are the hover's
       }},
      // The page under the pointer matches :hover although the window is not focused. A page
      // busy with a frame may fold a lone move away, so while it answers "false" the pointer
      // goes on moving within the probe, as a hand's would.
      {[&] {
         if (probe.answered && probe.answer == "true") return true;
         if (probe.answered && probe.answer != "false") {
           ADD_FAILURE() << "the probe is gone from the page (answer \"" << probe.answer << "\")";
           return true;
         }
         if (probe.answered && probe.answer == "false") {
           XTestFakeMotionEvent(x, -1, px + (++wiggle % 2), py, CurrentTime);
           XSync(x, False);
         }
         probe.ask(hovered);
         return false;
       },
       [&] {
         EXPECT_FALSE(handle->key());
         EXPECT_TRUE(window->activate_accel("<Primary>q"));
       }},
      testing::enter_until_quit(window),
  };
  RunOptions o;
  o.link = link;
  o.started = [&](shell::GtkShell& w) {
    window = &w;
    handle = window_handle(w);
    probe.view = testing::find_view(w.window());
    ASSERT_TRUE(probe.view);
    g_timeout_add(20, Script::tick, &script);
  };
  const int status = testing::run_role(std::move(o));
  EXPECT_EQ(status, 0);
  EXPECT_GE(script.next, 6u) << "the queries answered and the page kept its hover";
  auto& sinks = spdlog::default_logger()->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), lines), sinks.end());
  XDestroyWindow(x, other);
  XCloseDisplay(x);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace ui::desktop
