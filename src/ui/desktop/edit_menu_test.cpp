// The window's Edit menu on a strip's Name field, with the X pointer and keyboard: each item
// from the menu and each key once, the field's value read after each; outside a field the
// field-bound items are greyed and Select All selects nothing. The menu open over the field is
// captured at 1280×800 and 1024×768 (--windowed, so the test may size the window).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/x11/x11.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/ui/desktop/desktop_testing.hpp"

// Last: Xlib's macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace ui::desktop {
namespace {

using testing::Probe;
using testing::Script;
using testing::Step;

const std::string kField =
    "[...document.querySelectorAll('.cv-tile-caption')].find((c) => c.textContent === "
    "'Name')?.parentElement.querySelector('input')";
// The field's value and its selection, "value|start|end", or "focus" while it lacks the focus.
const std::string kState = "(() => { const f = " + kField +
                           "; if (!f) return 'none'; if (document.activeElement !== f) return "
                           "'blurred:' + f.value; return f.value + '|' + f.selectionStart + "
                           "'|' + f.selectionEnd; })()";

struct X {
  ::Display* dpy = XOpenDisplay(nullptr);
  ~X() {
    if (dpy) XCloseDisplay(dpy);
  }
  void click(int x, int y) const {
    platform::x11::fake_motion(dpy, x, y);
    platform::x11::fake_button(dpy, 1, true);
    platform::x11::fake_button(dpy, 1, false);
    XSync(dpy, False);
  }
  void chord(std::vector<KeySym> keys) const {
    for (KeySym k : keys) platform::x11::fake_key(dpy, k, true);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) platform::x11::fake_key(dpy, *k, false);
    XSync(dpy, False);
  }
};

// Where a widget's middle stands on the screen.
std::pair<int, int> middle_of(GtkWidget* w) {
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(w), &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  return {ox + a.x + a.width / 2, oy + a.y + a.height / 2};
}

struct Desk {
  std::shared_ptr<connection::testing::FakeTransport> transport =
      std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> engine;
  proto::MixerState state = testing::one_strip_console();
  std::optional<main_window::RootValues> values;
  shell::GtkShell* window = nullptr;
  Probe probe;
  Script script;
  X x;
  std::string home;
  Desk() {
    char dir[] = "/tmp/cv-desktop-edit-XXXXXX";
    if (mkdtemp(dir)) home = dir;
    setenv("HOME", home.c_str(), 1);
  }
  ~Desk() { std::filesystem::remove_all(home); }
  // The engine carries out what the page sent, as a real one would.
  static gboolean echo(gpointer data) {
    auto* d = static_cast<Desk*>(data);
    if (!d->engine) return G_SOURCE_CONTINUE;
    for (const auto& c : std::exchange(d->engine->sent, {})) {
      auto o = proto::delta_for(d->state, c);
      if (!o.has_delta()) continue;
      proto::apply(d->state, o.delta());
      d->engine->delta(o.delta());
    }
    return G_SOURCE_CONTINUE;
  }
  GtkWidget* item(const char* id) const { return window->menu_item(id); }
  GtkWidget* top() const {
    return gtk_menu_get_attach_widget(GTK_MENU(gtk_widget_get_parent(item("edit_undo"))));
  }
  bool menu_open() const { return gtk_widget_get_mapped(gtk_widget_get_parent(item("edit_undo"))); }
};

const char* const kItems[] = {"edit_undo", "edit_redo",  "edit_cut",
                              "edit_copy", "edit_paste", "edit_select_all"};

TEST(DesktopEditMenu, ActsOnTheFocusedFieldOnceAndOnNothingOutsideOne) {
  Desk d;
  ASSERT_TRUE(d.x.dpy);
  std::uint32_t refreshes = 0;
  std::map<std::string, std::vector<std::string>> greyed;  // by when, the greyed items
  std::vector<std::string> seen;                           // the field after each act
  const auto shots = std::filesystem::path(CV_SCREENSHOT_DIR);
  std::filesystem::create_directories(shots);

  // The state the page shows, once it reads `want`.
  const auto until = [&](std::string want) {
    return [&d, &seen, want] {
      if (d.probe.answered && d.probe.answer == want) {
        seen.push_back(want);
        d.probe.answered = false;
        return true;
      }
      d.probe.ask(kState);
      return false;
    };
  };
  const auto after = [](std::function<void()> f) { return Step{[] { return true; }, f}; };
  // The Edit menu opened by a click on its title, its items' greying answered by the page.
  const auto open_menu = [&](std::string when) {
    return std::vector<Step>{
        after([&] {
          refreshes = d.window->editing_refreshes();
          const auto [x, y] = middle_of(d.top());
          d.x.click(x, y);
        }),
        {[&, when] {
           if (!d.menu_open() || d.window->editing_refreshes() == refreshes) return false;
           for (const char* id : kItems)
             if (!gtk_widget_get_sensitive(d.item(id))) greyed[when].push_back(id);
           return true;
         },
         [] {}},
    };
  };
  // An item clicked in the open menu.
  const auto choose = [&](const char* id) {
    return after([&, id] {
      const auto [x, y] = middle_of(d.item(id));
      d.x.click(x, y);
    });
  };
  const auto menu = [&](const char* id, std::string want) {
    auto steps = open_menu(std::string("before ") + id);
    steps.push_back(choose(id));
    steps.push_back({until(want), [] {}});
    return steps;
  };
  const auto keys = [&](std::vector<KeySym> chord, std::string want) {
    return std::vector<Step>{after([&d, chord] { d.x.chord(chord); }), {until(want), [] {}}};
  };
  // The menu over the field at a window size, captured from the screen, then closed.
  const auto shot = [&](int w, int h) {
    std::vector<Step> steps{
        after([&, w, h] { gtk_window_resize(GTK_WINDOW(d.window->window()), w, h); }),
        {[&, w, h] {
           return gtk_widget_get_allocated_width(d.window->window()) == w &&
                  gtk_widget_get_allocated_height(d.window->window()) == h;
         },
         [] {}},
        {until("Kick|0|4"), [] {}}};
    for (auto& s : open_menu("shot")) steps.push_back(std::move(s));
    steps.push_back(after([&, w, h] {
      GdkWindow* g = gtk_widget_get_window(d.window->window());
      int ox = 0, oy = 0;
      gdk_window_get_origin(g, &ox, &oy);
      GdkPixbuf* screen = testing::grab_screen();
      GdkPixbuf* part = gdk_pixbuf_new_subpixbuf(screen, ox, oy, w, h);
      const auto png =
          shots / ("edit-menu-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
      gdk_pixbuf_save(part, png.c_str(), "png", nullptr, nullptr);
      g_object_unref(part);
      g_object_unref(screen);
      d.x.chord({XK_Escape});
    }));
    steps.push_back({[&] { return !d.menu_open(); }, [] {}});
    return steps;
  };

  std::vector<Step> steps{
      {[&] { return d.values.has_value() && d.window->revealed(); },
       [&] { d.values->settings.edit(proto::StripId{1}, settings::section::Strip{}); }},
      {[&] {
         if (d.probe.answered && d.probe.answer == "ok") return true;
         d.probe.ask("(() => { const f = " + kField +
                     "; if (!f) return 'none'; f.focus(); f.setSelectionRange(4, 4); return 'ok'; "
                     "})()");
         return false;
       },
       [&] {
         // The window takes the X keyboard, as a window manager would give it.
         XSetInputFocus(d.x.dpy, gdk_x11_window_get_xid(gtk_widget_get_window(d.window->window())),
                        RevertToParent, CurrentTime);
         XSync(d.x.dpy, False);
         d.probe.answered = false;
       }},
      {until("Kick|4|4"), [] {}},
  };
  const auto add = [&](std::vector<Step> more) {
    for (auto& s : more) steps.push_back(std::move(s));
  };
  // From the menu: Select All, Cut, Paste, Undo, Redo.
  add(menu("edit_select_all", "Kick|0|4"));
  add(menu("edit_cut", "|0|0"));
  add(menu("edit_paste", "Kick|4|4"));
  add(menu("edit_undo", "|0|0"));
  add(menu("edit_redo", "Kick|4|4"));
  // From the keys, each acting once: typed, selected, cut, pasted, undone, redone.
  add(keys({XK_s}, "Kicks|5|5"));
  add(keys({XK_Control_L, XK_a}, "Kicks|0|5"));
  add(keys({XK_Control_L, XK_x}, "|0|0"));
  add(keys({XK_Control_L, XK_v}, "Kicks|5|5"));
  add(keys({XK_Control_L, XK_z}, "|0|0"));
  add(keys({XK_Control_L, XK_Shift_L, XK_z}, "Kicks|5|5"));
  add(keys({XK_BackSpace}, "Kick|4|4"));
  add(keys({XK_Control_L, XK_a}, "Kick|0|4"));
  // Copy from the menu, pasted after the name from the menu, undone by the key.
  add(menu("edit_copy", "Kick|0|4"));
  add(keys({XK_End}, "Kick|4|4"));
  add(menu("edit_paste", "KickKick|8|8"));
  add(keys({XK_Control_L, XK_z}, "Kick|4|4"));
  add(keys({XK_Control_L, XK_a}, "Kick|0|4"));
  add(shot(1280, 800));
  add(shot(1024, 768));
  // Outside a field: the field let go, then Select All from the keys and Paste, Cut and Select
  // All clicked though greyed. Nothing is selected and the field keeps its name.
  steps.push_back(after([&] {
    d.probe.answered = false;
    d.probe.ask("document.activeElement.blur(), getSelection().removeAllRanges(), 'ok'");
  }));
  steps.push_back({until("blurred:Kick"), [] {}});
  add(open_menu("outside"));
  for (const char* id : {"edit_paste", "edit_cut", "edit_select_all"}) steps.push_back(choose(id));
  steps.push_back(after([&] { d.x.chord({XK_Escape}); }));
  steps.push_back({[&] { return !d.menu_open(); }, [] {}});
  add(keys({XK_Control_L, XK_a}, "blurred:Kick"));
  steps.push_back({[&] {
                     if (d.probe.answered && d.probe.answer == "''") return true;
                     d.probe.ask("\"'\" + getSelection().toString() + \"'\"");
                     return false;
                   },
                   [&] { seen.push_back("nothing selected"); }});
  steps.push_back({[&] { return d.window->activate_accel("<Primary>q"); }, [] {}});
  steps.push_back(testing::enter_until_quit(d.window));
  d.script.steps = std::move(steps);
  d.script.about = [&] { return "the page reads " + d.probe.answer; };

  RunOptions o;
  o.link = testing::fake_link(d.transport);
  o.provide = [&](vdom::Root& root) {
    root.scope().provide(
        main_window::OnRootValues{[&](const main_window::RootValues& v) { d.values = v; }});
  };
  o.started = testing::start_one_strip(d.window, d.probe, d.transport, d.engine, d.script);
  g_timeout_add(20, Desk::echo, &d);
  const int status = testing::run_role(std::move(o));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(d.script.next, d.script.steps.size() - 1) << "all but the last, which quits";
  // In a field each item acts where something can be done: Cut and Copy with a selection,
  // Undo and Redo with something to undo or redo.
  EXPECT_EQ(greyed["before edit_select_all"],
            (std::vector<std::string>{"edit_undo", "edit_redo", "edit_cut", "edit_copy"}));
  EXPECT_EQ(greyed["before edit_cut"], (std::vector<std::string>{"edit_undo", "edit_redo"}));
  EXPECT_EQ(greyed["before edit_undo"],
            (std::vector<std::string>{"edit_redo", "edit_cut", "edit_copy"}));
  EXPECT_EQ(greyed["before edit_redo"], (std::vector<std::string>{"edit_cut", "edit_copy"}));
  EXPECT_EQ(greyed["outside"],
            (std::vector<std::string>{"edit_undo", "edit_redo", "edit_cut", "edit_copy",
                                      "edit_paste", "edit_select_all"}));
  EXPECT_EQ(d.state.strips[0].name, "Kick") << "the engine holds the name the field shows";
  for (const char* size : {"1280x800", "1024x768"})
    EXPECT_GT(std::filesystem::file_size(shots / (std::string("edit-menu-") + size + ".png")),
              1000u);
}

}  // namespace
}  // namespace ui::desktop
