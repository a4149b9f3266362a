// The touch menu end to end: the desktop window (GtkShell on X11) against the real engine it
// starts, on an X server of the test's own, in a private network namespace, with a temporary
// HOME holding the test bundles. CV Editor embedded in the Edit screen's first slot opens its
// nested menu under touch (a finger's tap on the editor opens the host's relay for a second,
// the middle button then asks for the menu); the engine relays it, the overlay window shows it, a
// finger in the overlay's page walks Item 1 › Level 1 › Level 2 and picks Level 3, and the
// plug-in's gain, which a pick sets, changes in the mirror. A PNG of the third level over the
// window.
//
// Waits are on events (a state the mirror reaches, a pixel, a page answer); the bounds only
// stop a broken run.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "api/src/client/mtime.hpp"
#include "platform/ns/ns_testing.hpp"
#include "platform/x11/x11.hpp"
#include "platform/x11/xvfb_testing.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/desktop/desktop_testing.hpp"
#include "src/ui/desktop/editor_e2e_testing.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/uikit/shell/gtk/gtk_shell.hpp"

// Last: Xlib's macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace ui::desktop {
namespace {

namespace fs = std::filesystem;
using testing::ask_until;
using testing::Box;
using testing::Script;

constexpr std::uint32_t kEditorColour = 0x2E8B57;  // CV Editor's view

// The web view of a top-level window other than `main`, once there is one.
WebKitWebView* other_view(GtkWidget* main) {
  WebKitWebView* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w && !found; w = w->next)
    if (GTK_WIDGET(w->data) != main) found = testing::find_view(GTK_WIDGET(w->data));
  g_list_free(all);
  return found;
}

// An overlay page expression: a finger taps the middle of the row titled `title`.
std::string tap_row(const std::string& title, int finger) {
  const std::string id = std::to_string(finger);
  return "(() => { const t = [...document.querySelectorAll('.cv-menu-row .cv-menu-title')].find("
         "(e) => e.textContent === '" +
         title +
         "'); if (!t) return 'no'; const b = "
         "t.parentElement.getBoundingClientRect(); const x = b.x + b.width / 2, y = b.y + b.height "
         "/ 2; window._cvTouch([[" +
         id + ", true, x, y, false]]); window._cvTouch([[" + id +
         ", false, x, y, false]]); return 'yes'; })()";
}
// The title of the shown level's back row, "" at the top level.
const char* const kBackTitle =
    "(() => { const r = document.querySelector('.cv-menu-row'); if (!r) return 'none';"
    " return r.firstChild.textContent === '\\u2039' ? r.textContent.slice(1) : ''; })()";

TEST(TouchMenuE2E, AFingerPicksAThirdLevelItemOfTheEmbeddedEditorsMenu) {
  if (!::platform::ns::testing::private_net())
    GTEST_SKIP() << "needs a private network namespace (root)";
  platform::x11::testing::Xvfb xvfb("1400x900x24");
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
  char home_t[] = "/tmp/cv-touch-menu-e2e-XXXXXX";
  ASSERT_TRUE(mkdtemp(home_t));
  testing::EditorEngine engine{home_t, CV_EXE};
  setenv("HOME", home_t, 1);
  testing::fill_home(engine.home, CV_VST3_DIR, {"cv_editor.vst3"});
  const auto shot = fs::path(CV_SCREENSHOT_DIR) / "touch_menu_editor.png";
  fs::create_directories(CV_SCREENSHOT_DIR);
  fs::remove(shot);
  ::Display* x = XOpenDisplay(nullptr);
  ASSERT_TRUE(x);

  std::optional<main_window::RootValues> values;
  shell::GtkShell* window = nullptr;
  app::window::WindowHandle handle;
  testing::Probe probe, overlay;
  const auto state = [&]() -> const proto::MixerState* {
    return values && values->engine.state.peek() ? &*values->engine.state.peek() : nullptr;
  };
  const auto strip = [&]() { return state()->strips.front().id; };
  const auto loaded = [&]() {
    const auto& s = state()->strips.front();
    if (s.inserts.empty() || !s.inserts[0] || !s.inserts[0]->vst3()) return false;
    for (const auto& p : state()->plugins)
      if (p.strip == strip() && p.slot == 0)
        return std::holds_alternative<proto::load_result::Ok>(p.result);
    return false;
  };
  // Parameter i of the editor's plug-in: 0 its gain, 1 its clicks / 1000.
  const auto param = [&](std::size_t i) -> std::optional<double> {
    for (const auto& l : state()->params)
      if (l.strip == strip() && l.slot == 0 && l.params.size() > i) return l.params[i].value;
    return std::nullopt;
  };
  // The engine forgets a parameter list nobody asked for in 3 s, as the Edit screen's list
  // renews its watch each second; steps here can take longer than that under a sanitizer.
  std::function<void()> renew = [&] {
    if (state() && !state()->strips.empty())
      (void)values->engine.send_with(proto::cmd::WatchParams{strip(), 0}, false);
  };
  guint renewing = 0;
  Box area, screen;
  std::optional<double> before;
  int cx = 0, cy = 0, finger = 0;
  const auto walk = [&](const char* title, const char* then_back) {
    return std::vector<testing::Step>{
        {ask_until(overlay, tap_row(title, ++finger), "yes"), [&] { overlay.answered = false; }},
        {ask_until(overlay, kBackTitle, then_back), [&] { overlay.answered = false; }}};
  };
  Script script;
  script.bound_us = Script::kSlowStepBoundUs;
  script.steps = testing::desk_with_a_strip(values);
  const std::vector<testing::Step> rest = {
      {[&] {
         return !state()->strips.empty() && !state()->plugin_list.scanning &&
                !state()->plugin_list.bundles.empty();
       },
       [&] { values->settings.edit(strip(), settings::section::Insert{0}); }},
      {ask_until(probe,
                 "(() => { const b = [...document.querySelectorAll('.cv-pane-rows .cv-device-grid "
                 ".cv-device-box')].find((e) => e.textContent.includes('CV Editor')); if (!b) "
                 "return 'no'; b.click(); return 'yes'; })()",
                 "yes"),
       [] {}},
      {loaded,
       [&] {
         EXPECT_TRUE(values->engine.send_with(proto::cmd::WatchParams{strip(), 0}, false));
         renewing = g_timeout_add(
             1000,
             [](gpointer f) -> gboolean {
               (*static_cast<std::function<void()>*>(f))();
               return G_SOURCE_CONTINUE;
             },
             &renew);
       }},
      {[&] { return param(1).has_value(); },
       [&] {
         before = param(0);
         probe.answered = false;
       }},
      // The area's rectangle, once laid out; then the editor's colour at its middle.
      {[&] {
         if (probe.answered)
           if (const auto b = testing::box_of(probe.answer)) {
             area = *b;
             return true;
           }
         probe.ask(testing::rect_js(".cv-plugin-area"));
         return false;
       },
       [&] {
         const auto o = handle->origins();
         screen = {o->content_x + area.x, o->content_y + area.y, area.w, area.h};
         cx = static_cast<int>(screen.x + screen.w / 2);
         cy = static_cast<int>(screen.y + screen.h / 2);
       }},
      {[&] { return platform::x11::pixel(x, cx, cy) == kEditorColour; },
       [&] {
         // A finger's tap on the editor: its click shows the host has the touch, which keeps
         // the relay of the plug-in's menus open for a second after the lift.
         proto::TouchContact down{
             .id = 1, .down = true, .x = float(cx), .y = float(cy), .clicks = 1};
         auto up = down;
         up.down = false;
         EXPECT_TRUE(values->engine.send_with(proto::cmd::TouchEditor{strip(), 0, {down}}, false));
         EXPECT_TRUE(values->engine.send_with(proto::cmd::TouchEditor{strip(), 0, {up}}, false));
       }},
      {[&] { return param(1) > 0.0; },
       [&] {
         XTestFakeMotionEvent(x, -1, cx, cy, CurrentTime);
         XTestFakeButtonEvent(x, 2, True, CurrentTime);
         XTestFakeButtonEvent(x, 2, False, CurrentTime);
         XSync(x, False);
       }},
      {[&] { return values->engine.plugin_menu.peek().has_value(); }, [] {}},
      {[&] {
         overlay.view = other_view(window->window());
         return overlay.view != nullptr;
       },
       [] {}},
      {ask_until(overlay, kBackTitle, ""), [&] { overlay.answered = false; }},
  };
  script.steps.insert(script.steps.end(), rest.begin(), rest.end());
  for (auto [title, back] :
       {std::pair{"Item 1", "Item 1"}, {"Level 1", "Level 1"}, {"Level 2", "Level 2"}})
    for (auto& s : walk(title, back)) script.steps.push_back(std::move(s));
  // For a person to look at: the third level over the Edit screen.
  int frames = 0;
  script.steps.push_back(
      {[&] { return ++frames > 25; },
       [&] {
         EXPECT_TRUE(platform::x11::screenshot_png(x, {0, 0, 1400, 900}, shot.string()));
       }});
  script.steps.push_back({ask_until(overlay, tap_row("Level 3", ++finger), "yes"), [] {}});
  script.steps.push_back({[&] {
                            const auto gain = param(0);
                            return !values->engine.plugin_menu.peek() && gain && gain != before;
                          },
                          [&] {
                            EXPECT_DOUBLE_EQ(param(0).value_or(-1), 0.04)
                                << "the path of four indexes";
                            EXPECT_TRUE(window->activate_accel("<Primary>q"));
                          }});
  script.steps.push_back(testing::enter_until_quit(window));

  const int status = testing::run_desktop(engine, values, [&](shell::GtkShell& w) {
    window = &w;
    handle = window_handle(w);
    probe.view = testing::find_view(w.window());
    g_timeout_add(20, Script::tick, &script);
  });
  if (renewing) g_source_remove(renewing);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(script.next, script.steps.size() - 1) << "every step came about";
  EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 1000u);
  values.reset();
  XCloseDisplay(x);
  testing::finish(engine);
}

}  // namespace
}  // namespace ui::desktop
