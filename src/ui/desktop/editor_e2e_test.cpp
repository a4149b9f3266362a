// A plug-in's editor kept over its area of the Edit screen, end to end: the desktop window
// (GtkShell on X11) against the real engine it starts, on an X server of the test's own, in a
// private network namespace, with a temporary HOME holding the project's test bundles in .vst3
// and a virtual audio device. CV Editor picked into a slot is set on the strip, loads, and its
// editor (the host's panel, in CV Editor's colour) appears inside the area's rectangle, read
// back from the screen; the insert settings popup blocks it (clicks pass through to the page),
// and its View switch puts the parameter list in the editor's place (the panel leaves) and back;
// a PNG of the window with the editor in place. Then CV Many Params lists its parameters and a
// slider dragged with the X pointer changes a value in the engine.
//
// Waits are on events (a state the mirror reaches, a pixel, a page answer); the bounds only
// stop a broken run.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "api/src/client/mtime.hpp"
#include "platform/ns/ns_testing.hpp"
#include "platform/x11/x11.hpp"
#include "platform/x11/xvfb_testing.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/settings/saver.hpp"
#include "src/ui/desktop/desktop_testing.hpp"
#include "src/ui/desktop/editor_e2e_testing.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/uikit/shell/gtk/gtk_shell.hpp"

// Last: Xlib's macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

namespace ui::desktop {
namespace {

namespace fs = std::filesystem;
using testing::ask_until;
using testing::Box;
using testing::box_of;
using testing::rect_js;
using testing::Script;

constexpr std::uint32_t kEditorColour = 0x2E8B57;  // CV Editor's view

// The overlay window's page: the web view of a top-level other than the main window's.
WebKitWebView* overlay_view(WebKitWebView* main_view) {
  GList* tops = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* t = tops; t && !found; t = t->next)
    if (WebKitWebView* v = testing::find_view(GTK_WIDGET(t->data)); v && v != main_view) found = v;
  g_list_free(tops);
  return found;
}

// Picks `name` in the insert settings popup's View list: opens the list first when it is shut
// (then answers "no", to be asked again once it shows).
std::string view_pick_js(const std::string& name) {
  return "(() => { const s = document.querySelector('.cv-insert-settings'); if (!s) return 'no';"
         " const p = [...s.querySelectorAll('.cv-pick')].find((e) =>"
         " (e.getAttribute('style') || '').includes('View')); if (!p) return 'no';"
         " const m = [...p.querySelectorAll('.cv-session-menu button')].find((e) =>"
         " e.textContent.trim() === '" +
         name +
         "'); if (m) { m.click(); return 'yes'; }"
         " if (!p.querySelector('.cv-session-menu')) p.querySelector('button').click();"
         " return 'no'; })()";
}

// Root pixels of the display, through a connection of the test's own.
std::optional<std::uint32_t> colour(::Display* x, int px, int py) {
  return platform::x11::pixel(x, px, py);
}

// The host's panel over `area` (screen pixels, a pixel of leeway): a shown top-level of
// another process lying inside it. Found again at each look: a host whose placement lapsed (a
// build or machine slow enough that the refresh came late) closes the panel and opens a new one
// when the next placement comes, so a window found once may be gone.
std::optional<::Window> panel_over(::Display* x, const Box& area) {
  for (const ::Window w : platform::x11::stacking(x)) {
    if (!platform::x11::viewable(x, w) ||
        platform::x11::owner_pid(x, w) == std::uint32_t(::getpid()))
      continue;
    const auto r = platform::x11::client_rect(x, w);
    if (r && r->x >= area.x - 1 && r->y >= area.y - 1 && r->x + r->w <= area.x + area.w + 1 &&
        r->y + r->h <= area.y + area.h + 1)
      return w;
  }
  return std::nullopt;
}

TEST(EditorE2E, PlacedOverItsAreaBlockedUnderThePopupAndASliderReachesThePlugin) {
  if (!::platform::ns::testing::private_net())
    GTEST_SKIP() << "needs a private network namespace (root)";
  platform::x11::testing::Xvfb xvfb("1400x900x24");
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  char home_t[] = "/tmp/cv-editor-e2e-XXXXXX";
  ASSERT_TRUE(mkdtemp(home_t));
  testing::EditorEngine engine{home_t, CV_EXE};
  setenv("HOME", home_t, 1);
  testing::fill_home(engine.home, CV_VST3_DIR, {"cv_editor.vst3", "cv_params.vst3"});
  const auto shot = fs::path(CV_SCREENSHOT_DIR) / "editor_in_place.png";
  fs::create_directories(CV_SCREENSHOT_DIR);
  fs::remove(shot);
  ::Display* x = XOpenDisplay(nullptr);
  ASSERT_TRUE(x);

  std::optional<main_window::RootValues> values;
  shell::GtkShell* window = nullptr;
  app::window::WindowHandle handle;
  testing::Probe probe;
  testing::Probe over;  // the overlay window's page, where the insert settings popup shows
  const auto state = [&]() -> const proto::MixerState* {
    return values && values->engine.state.peek() ? &*values->engine.state.peek() : nullptr;
  };
  const auto strip = [&]() { return state()->strips.front().id; };
  const auto slot_is = [&](std::uint8_t i, const char* name) {
    const auto& s = state()->strips.front();
    return i < s.inserts.size() && s.inserts[i] && s.inserts[i]->vst3() &&
           s.inserts[i]->vst3()->name == name;
  };
  const auto loaded = [&](std::uint8_t i) -> const proto::load_result::Ok* {
    for (const auto& p : state()->plugins)
      if (p.strip == strip() && p.slot == i) return std::get_if<proto::load_result::Ok>(&p.result);
    return nullptr;
  };
  const auto params = [&]() -> const proto::ParamList* {
    for (const auto& l : state()->params)
      if (l.strip == strip() && l.slot == 1) return &l;
    return nullptr;
  };
  const auto pick = [&](const char* name) {
    return ask_until(
        probe,
        std::string(
            "(() => { const b = [...document.querySelectorAll('.cv-pane-rows .cv-device-grid "
            ".cv-device-box')].find((e) => e.textContent.includes('") +
            name + "')); if (!b) return 'no'; b.click(); return 'yes'; })()",
        "yes");
  };
  const auto params_view = [&] {
    return values->settings.field<&settings::Settings::params_view>().peek();
  };
  Box area, screen;
  ::Window editor = 0;
  std::vector<double> before;
  Box slider;
  double page_x = 0, page_y = 0;
  int sx = 0, sy = 0, frames = 0;
  std::string answer;
  // Screen pixels of a page box.
  const auto on_screen = [&](const Box& b) {
    const auto o = handle->origins();
    return Box{o->content_x + b.x, o->content_y + b.y, b.w, b.h};
  };
  const auto motion = [&](int mx, int my) {
    XTestFakeMotionEvent(x, -1, mx, my, CurrentTime);
    XSync(x, False);
  };
  const auto button = [&](bool down) {
    XTestFakeButtonEvent(x, 1, down, CurrentTime);
    XSync(x, False);
  };
  // A step's condition: the page box of the first element at `selector`, once laid out.
  const auto measure = [&](const char* selector, Box& out) {
    return [&probe, &out, js = rect_js(selector)] {
      if (probe.answered)
        if (const auto b = box_of(probe.answer)) {
          out = *b;
          probe.answered = false;
          return true;
        }
      probe.ask(js);
      return false;
    };
  };
  Script script;
  script.bound_us = Script::kSlowStepBoundUs;
  script.steps = testing::desk_with_a_strip(values);
  const std::vector<testing::Step> rest = {
      {[&] {
         if (state()->strips.empty() || state()->plugin_list.scanning) return false;
         std::size_t n = 0;
         for (const auto& b : state()->plugin_list.bundles)
           n += b.path.find("cv_") != std::string::npos;
         return n == 2;
       },
       [&] { values->settings.edit(strip(), settings::section::Insert{0}); }},
      // The picker of the empty first slot: CV Editor goes in.
      {pick("CV Editor"), [] {}},
      {[&] { return slot_is(0, "CV Editor"); }, [] {}},
      {[&] { return loaded(0) != nullptr; }, [] {}},
      // The area's rectangle, once the page has laid it out; then its colour on the screen.
      {measure(".cv-plugin-area", area), [&] { screen = on_screen(area); }},
      {[&] {
         return colour(x, static_cast<int>(screen.x + screen.w / 2),
                       static_cast<int>(screen.y + screen.h / 2)) == kEditorColour;
       },
       [&] {
         const auto top = platform::x11::top_level_at(x, static_cast<int>(screen.x + screen.w / 2),
                                                      static_cast<int>(screen.y + screen.h / 2));
         ASSERT_TRUE(top);
         editor = *top;
         EXPECT_NE(std::optional<std::uint64_t>(editor), handle->window_number())
             << "the host's panel, in front";
       }},
      // The panel lies over the area as the page laid it out last: the page may still move the
      // area by a pixel after the first measure, and the panel follows the page, not the test.
      {[&] {
         if (!measure(".cv-plugin-area", area)()) return false;
         screen = on_screen(area);
         return panel_over(x, screen).has_value();
       },
       [] {}},
      // For a person to look at: the page drawn around it.
      {[&] { return ++frames > 25; },
       [&] {
         const auto o = handle->origins();
         EXPECT_TRUE(platform::x11::screenshot_png(
             x, {static_cast<int>(o->frame_x), static_cast<int>(o->frame_y), 1280, 800},
             shot.string()));
         // The insert settings popup: the second square button of the insert's bar.
         probe.answered = false;
       }},
      {ask_until(probe,
                 "(() => { const b = document.querySelectorAll('.cv-insert-bar button.cv-square');"
                 " if (b.length !== 2) return 'no'; b[1].click(); return 'yes'; })()",
                 "yes"),
       [] {}},
      // Blocked: the panel takes no input, so clicks reach the popup over it.
      {[&] {
         if (!values->engine.insert_settings.peek()) return false;
         const auto panel = panel_over(x, screen);
         if (!panel) return false;
         int n = -1, order = 0;
         XRectangle* r = XShapeGetRectangles(x, *panel, ShapeInput, &n, &order);
         if (r) XFree(r);
         return n == 0;
       },
       [&] { probe.answered = false; }},
      // The popup's View switch: "Parameters" puts the parameter list in the editor's place and
      // the host's panel leaves the screen; "Editor" brings the panel back over its area.
      {[&] { return (over.view = overlay_view(probe.view)) != nullptr; }, [] {}},
      {ask_until(over, view_pick_js("Parameters"), "yes"), [&] { over.answered = false; }},
      {[&] { return params_view() && !panel_over(x, screen); }, [&] { probe.answered = false; }},
      {ask_until(probe, "String(!!document.querySelector('.cv-pane-scroll .cv-slide'))", "true"),
       [&] { probe.answered = false; }},
      {ask_until(over, view_pick_js("Editor"), "yes"), [&] { over.answered = false; }},
      {[&] { return !params_view() && panel_over(x, screen).has_value(); },
       [&] {
         values->engine.insert_settings.set(std::nullopt);
         values->settings.edit(strip(), settings::section::Insert{1});
         probe.answered = false;
       }},
      {pick("CV Many Params"), [] {}},
      {[&] { return slot_is(1, "CV Many Params") && params() && !params()->params.empty(); },
       [&] {
         for (const auto& p : params()->params) before.push_back(p.value);
         probe.answered = false;
       }},
      // The first slider of the list, where a person would take it.
      {measure(".cv-flat-pane .cv-typed-field + .cv-slide", slider),
       [&] {
         page_x = slider.x + 40;
         page_y = slider.y + slider.h / 2;
         slider = on_screen(slider);
         sx = static_cast<int>(slider.x + 40);
         sy = static_cast<int>(slider.y + slider.h / 2);
         probe.answered = false;
       }},
      // Pressed once the point is the slider's for a person too: the first slot's panel lay
      // over the same area and leaves the screen on its own time, and the long list may still
      // move as the page lays it out.
      {[&] {
         if (handle->window_at(sx, sy) != handle->window_number()) return false;
         if (probe.answered) {
           probe.answered = false;
           if (probe.answer == "yes") return true;
         }
         probe.ask("(() => { const e = document.elementFromPoint(" + std::to_string(page_x) + ", " +
                   std::to_string(page_y) +
                   "); return e && e.closest('.cv-slide') ? 'yes' : 'no'; })()");
         return false;
       },
       [&] {
         motion(sx, sy);
         button(true);
         probe.answered = false;
       }},
      {ask_until(probe, "String(!!document.querySelector('.cv-drag-overlay'))", "true"),
       [&] { motion(sx + static_cast<int>(slider.w / 3), sy); }},
      {[&] {
         const auto* l = params();
         if (!l) return false;
         for (std::size_t i = 0; i < l->params.size() && i < before.size(); ++i)
           if (l->params[i].value != before[i]) return true;
         return false;
       },
       [&] {
         button(false);
         EXPECT_TRUE(window->activate_accel("<Primary>q"));
       }},
      testing::enter_until_quit(window),
  };
  script.steps.insert(script.steps.end(), rest.begin(), rest.end());
  const int status = testing::run_desktop(engine, values, [&](shell::GtkShell& w) {
    window = &w;
    handle = window_handle(w);
    probe.view = testing::find_view(w.window());
    g_timeout_add(20, Script::tick, &script);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(script.next, script.steps.size() - 1) << "every step came about";
  EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 1000u);
  values.reset();
  XCloseDisplay(x);
  testing::finish(engine);
}

// A test program that dies while its engine runs (a step bound's exit, ctest's kill) takes
// the engine with it: nothing is left holding the X server and its memory.
TEST(EditorE2E, TheEngineEndsWithATestProgramThatDies) {
  char home_t[] = "/tmp/cv-editor-e2e-XXXXXX";
  ASSERT_TRUE(mkdtemp(home_t));
  const fs::path stand_in = fs::path(home_t) / "engine";
  std::ofstream(stand_in) << "#!/bin/sh\nexec sleep 600\n";
  fs::permissions(stand_in, fs::perms::owner_all);
  int ids[2];
  ASSERT_EQ(::pipe(ids), 0);
  const pid_t program = ::fork();
  if (program == 0) {
    ::setenv("DISPLAY", ":99", 1);
    testing::EditorEngine engine{home_t, stand_in.string()};
    engine.start();
    (void)!::write(ids[1], &engine.pid, sizeof engine.pid);
    std::_Exit(2);
  }
  ::close(ids[1]);
  pid_t engine = -1;
  ASSERT_EQ(::read(ids[0], &engine, sizeof engine), static_cast<ssize_t>(sizeof engine));
  ::close(ids[0]);
  ASSERT_GT(engine, 0);
  ::waitpid(program, nullptr, 0);
  // Gone, or a zombie for its new parent to reap.
  const auto running = [engine] {
    std::ifstream stat("/proc/" + std::to_string(engine) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state != "Z";
  };
  for (int i = 0; i < 1000 && running(); ++i) ::usleep(10'000);
  EXPECT_FALSE(running()) << "the engine outlived its test program";
  if (running()) ::kill(engine, SIGKILL);
  fs::remove_all(home_t);
}

}  // namespace
}  // namespace ui::desktop
