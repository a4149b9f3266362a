// The lock in the desktop window under a display of its own (Xvfb in CTest): started locked, the
// overlay lies exactly over the page, and clicks, wheels and keys at points across the whole
// window (menu bar, top bar, side bars, bottom bar), with the overlay and then the main window
// focused, reach neither the page, the menus nor the engine. A mouse click on Unlock unlocks,
// and the same click on the Sessions tab that did nothing locked then switches the screen: the
// points were the page's. A PNG of the locked window.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "platform/x11/x11.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/serde/serde.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/desktop/desktop_testing.hpp"
#include "src/uikit/shell/gtk/gtk_shell.hpp"

// Last: Xlib's macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace ui::desktop {
namespace {

using testing::Probe;
using testing::Script;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool near(int px, int py, int margin) const {
    return px >= x - margin && py >= y - margin && px < x + w + margin && py < y + h + margin;
  }
};

// "x,y,w,h" of a page's element, in its client pixels.
std::string rect_of(const std::string& selector) {
  return "(() => { const e = document.querySelector(" + std::string("'") + selector +
         "'); if (!e) return ''; const r = e.getBoundingClientRect(); return [r.x, r.y, "
         "r.width, r.height].map(Math.round).join(','); })()";
}

std::optional<Box> parse_box(const std::string& s) {
  int v[4];
  if (std::sscanf(s.c_str(), "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]) != 4) return std::nullopt;
  return Box{v[0], v[1], v[2], v[3]};
}

// The widget's top-left on the screen.
std::pair<int, int> origin_of(GtkWidget* w) {
  GtkWidget* top = gtk_widget_get_toplevel(w);
  int x = 0, y = 0, dx = 0, dy = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &x, &y);
  gtk_widget_translate_coordinates(w, top, 0, 0, &dx, &dy);
  return {x + dx, y + dy};
}

// A window's rectangle on the screen as the X server has it.
Box x_rect(::Display* dpy, unsigned long xid) {
  ::Window root = 0, child = 0;
  int x = 0, y = 0, rx = 0, ry = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  XGetGeometry(dpy, xid, &root, &x, &y, &w, &h, &border, &depth);
  XTranslateCoordinates(dpy, xid, root, 0, 0, &rx, &ry, &child);
  return Box{rx, ry, static_cast<int>(w), static_cast<int>(h)};
}

// A mouse click at a screen point, through XTest on a connection of its own.
void click_at(int x, int y) {
  ::Display* d = XOpenDisplay(nullptr);
  if (!d) std::_Exit(2);
  platform::x11::fake_motion(d, x, y);
  platform::x11::fake_button(d, 1, true);
  platform::x11::fake_button(d, 1, false);
  XSync(d, False);
  XCloseDisplay(d);
}

// The page's record of what reached it: pointer presses, clicks, wheels, keys and focus moves,
// taken before anything of the page sees them.
constexpr const char* kRecorder =
    "(() => { window._cvSeen = []; for (const t of ['pointerdown', 'mousedown', 'click', "
    "'auxclick', 'contextmenu', 'wheel', 'keydown', 'focusin', 'touchstart']) "
    "window.addEventListener(t, (e) => window._cvSeen.push(t + '@' + Math.round(e.clientX ?? -1) "
    "+ ',' + Math.round(e.clientY ?? -1) + (e.code ? ':' + e.code : '')), {capture: true}); "
    "return 'ok'; })()";

TEST(DesktopLock, NothingReachesTheConsoleThroughTheLockAndUnlockingGivesItBack) {
  char home[] = "/tmp/cv-desktop-lock-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  setenv("HOME", home, 1);
  setenv("CV_START_LOCKED", "", 1);
  const auto png = std::filesystem::path(CV_SCREENSHOT_DIR) / "desktop-locked.png";
  std::filesystem::create_directories(CV_SCREENSHOT_DIR);
  std::filesystem::remove(png);

  auto transport = std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> engine;
  shell::GtkShell* window = nullptr;
  shell::GtkShell* overlay = nullptr;
  Probe probe, over;
  std::optional<Box> tab, unlock;
  std::size_t sent_before = 0;
  // What went to the engine from the first sampled point to Unlock, but the meter feed's own.
  std::vector<std::string> sent;
  const auto sent_since = [&](std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < engine->sent.size(); ++i)
      if (!std::holds_alternative<proto::cmd::WatchMeters>(engine->sent[i]))
        out.push_back(serde::to_json(engine->sent[i]));
    return out;
  };
  std::string seen;
  std::vector<std::string> menus_shown;
  const auto view_box = [&](shell::GtkShell& s) {
    const auto [x, y] = origin_of(s.view());
    return Box{x, y, gtk_widget_get_allocated_width(s.view()),
               gtk_widget_get_allocated_height(s.view())};
  };
  // Every other visible window of this process: a menu of the menu bar, a popup.
  const auto other_windows = [&] {
    std::vector<std::string> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (w == window->window() || (overlay && w == overlay->window())) continue;
      if (!gtk_widget_get_mapped(w)) continue;
      std::string what = G_OBJECT_TYPE_NAME(w);
      if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w)))
        what += std::string(" of ") + G_OBJECT_TYPE_NAME(child);
      if (GtkWidget* for_ = gtk_window_get_attached_to(GTK_WINDOW(w)))
        what += std::string(" on ") + G_OBJECT_TYPE_NAME(for_);
      out.push_back(what);
    }
    g_list_free(all);
    return out;
  };
  const auto answered_box = [](Probe& p, const std::string& expr, std::optional<Box>& into) {
    return [&p, &into, expr] {
      if (p.answered && (into = parse_box(p.answer))) return true;
      p.ask(expr);
      return false;
    };
  };
  Script script;
  script.about = [&] {
    std::string others;
    for (const auto& w : other_windows()) others += " " + w;
    return "main page: " + probe.answer + ", overlay page: " + over.answer +
           ", other windows:" + others;
  };
  script.steps = {
      // Locked from the start: the lock card up in the overlay, the console's strip in the page.
      {[&] {
         return window && window->revealed() && overlay &&
                gtk_widget_get_visible(overlay->window());
       },
       [] {}},
      {testing::ask_until(over, "String(!!document.querySelector('.cv-lock .cv-lock-hold'))",
                          "true"),
       [&] { over.answered = false; }},
      {testing::ask_until(probe, "document.querySelectorAll('.cv-fader-cap').length", "1"),
       [&] { probe.answered = false; }},
      // Where the X server has the overlay once it has done every request made so far.
      {[] { return true; },
       [&] {
         ::Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
         gdk_display_sync(gdk_display_get_default());
         const Box page = view_box(*window);
         const auto card =
             x_rect(dpy, gdk_x11_window_get_xid(gtk_widget_get_window(overlay->window())));
         EXPECT_EQ(std::tie(card.x, card.y, card.w, card.h),
                   std::tie(page.x, page.y, page.w, page.h))
             << "the overlay lies exactly over the page";
         int wx = 0, wy = 0;
         gdk_window_get_origin(gtk_widget_get_window(window->window()), &wx, &wy);
         EXPECT_TRUE(platform::x11::screenshot_png(
             dpy,
             {wx, wy, gtk_widget_get_allocated_width(window->window()),
              gtk_widget_get_allocated_height(window->window())},
             png.string()));
       }},
      {testing::ask_until(probe, kRecorder, "ok"), [&] { probe.answered = false; }},
      {answered_box(probe, rect_of(".cv-view-sessions"), tab), [&] { probe.answered = false; }},
      {answered_box(over, rect_of(".cv-lock-hold"), unlock),
       [&] {
         over.answered = false;
         sent_before = engine->sent.size();
         // Points every 16 px down the menu bar and the top and bottom bars, every 40 px
         // elsewhere, across the whole window; Unlock and a margin round it left out.
         int wx = 0, wy = 0;
         GtkWidget* top = window->window();
         gdk_window_get_origin(gtk_widget_get_window(top), &wx, &wy);
         const int ww = gtk_widget_get_allocated_width(top),
                   wh = gtk_widget_get_allocated_height(top);
         const Box page = view_box(*window);
         const auto [ox, oy] = origin_of(overlay->view());
         const Box hold{ox + unlock->x, oy + unlock->y, unlock->w, unlock->h};
         // The top strip of the Sessions tab, where the fault was found.
         std::vector<std::pair<int, int>> points = {
             {page.x + tab->x + tab->w / 2, page.y + tab->y + 3},
             {page.x + tab->x + tab->w / 2, page.y + tab->y + tab->h / 2}};
         for (int y = wy + 2; y < wy + wh; y += (y < page.y + 90 || y > wy + wh - 90) ? 16 : 40)
           for (int x = wx + 4; x < wx + ww; x += 40) points.emplace_back(x, y);
         ::Display* x = XOpenDisplay(nullptr);
         ASSERT_TRUE(x);
         for (const auto& [px, py] : points) {
           if (hold.near(px, py, 12)) continue;
           platform::x11::fake_motion(x, px, py);
           for (unsigned button : {1u, 3u, 4u, 5u}) {
             platform::x11::fake_button(x, button, true);
             platform::x11::fake_button(x, button, false);
           }
         }
         // Keys with the overlay focused, then with the main window focused, as another
         // window's alt-tab would leave it: shortcuts, menus, fields and focus moves.
         const std::vector<std::vector<KeySym>> chords = {{XK_Escape},
                                                          {XK_Control_L, XK_v},
                                                          {XK_Control_L, XK_q},
                                                          {XK_Control_L, XK_s},
                                                          {XK_Control_L, XK_n},
                                                          {XK_F10},
                                                          {XK_Alt_L, XK_f},
                                                          {XK_Tab},
                                                          {XK_Tab},
                                                          {XK_Return},
                                                          {XK_space},
                                                          {XK_Left},
                                                          {XK_Right},
                                                          {XK_Up},
                                                          {XK_Down},
                                                          {XK_a},
                                                          {XK_b},
                                                          {XK_c}};
         const auto type = [&] {
           for (const auto& chord : chords) {
             for (KeySym k : chord) platform::x11::fake_key(x, k, true);
             for (auto k = chord.rbegin(); k != chord.rend(); ++k)
               platform::x11::fake_key(x, *k, false);
           }
         };
         type();
         XSync(x, False);
         XSetInputFocus(x, gdk_x11_window_get_xid(gtk_widget_get_window(top)), RevertToParent,
                        CurrentTime);
         type();
         XSync(x, False);
         XCloseDisplay(x);
         menus_shown = other_windows();
         // Last, Unlock: the events before it have all been handed out when it has.
         click_at(hold.x + hold.w / 2, hold.y + hold.h / 2);
       }},
      {[&] { return !gtk_widget_get_visible(overlay->window()); },
       [&] {
         sent = sent_since(sent_before);
         const auto after = other_windows();
         menus_shown.insert(menus_shown.end(), after.begin(), after.end());
         const Box page = view_box(*window);
         click_at(page.x + tab->x + tab->w / 2, page.y + tab->y + 3);
       }},
      // Unlocked, the same click switches the screen; what reached the page before it is
      // only that click.
      {testing::ask_until(
           probe,
           "String(document.querySelector('.cv-view-sessions').classList.contains('toggled'))",
           "true"),
       [&] { probe.answered = false; }},
      {[&] {
         if (probe.answered) return true;
         probe.ask("window._cvSeen.join(' ')");
         return false;
       },
       [&] {
         seen = probe.answer;
         EXPECT_TRUE(window->activate_accel("<Primary>q"));
       }},
      testing::enter_until_quit(window),
  };
  RunOptions o;
  o.link = testing::fake_link(transport);
  o.overlay_opened = [&](shell::GtkShell& w) {
    overlay = &w;
    over.view = testing::find_view(w.window());
  };
  o.started = testing::start_one_strip(window, probe, transport, engine, script);
  const int status = testing::run_role(std::move(o));
  unsetenv("CV_START_LOCKED");
  EXPECT_EQ(status, 0);
  ASSERT_GE(script.next, 10u) << "locked, sampled, unlocked and switched";
  EXPECT_EQ(menus_shown, std::vector<std::string>{}) << "no menu or popup opened while locked";
  // The page heard the one click after unlocking, nothing of what came while locked.
  const auto x = std::to_string(tab->x + tab->w / 2), y = std::to_string(tab->y + 3);
  EXPECT_EQ(seen, "pointerdown@" + x + "," + y + " mousedown@" + x + "," + y +
                      " focusin@-1,-1 click@" + x + "," + y);
  ASSERT_TRUE(engine);
  EXPECT_EQ(sent, std::vector<std::string>{}) << "nothing went to the engine while locked";
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace ui::desktop
