// The desktop window, menu bar and all, over the populated console of the layout walk, driven
// from standard input by the walk's script (shared-ui/tests/browser/desktop_page.mjs), which
// clicks and types with the X pointer and keyboard itself. Run with --windowed under an X server
// without a window manager: the window is then exactly the size asked. Prints "reveal" once the
// window shows; lines in:
//   populate [N]      a stand-in engine answers with the populated console (N channels: 16
//                     unless given), a watched template loaded as its live strip
//   network off|on    the console's network taken away, and given back
//   session NAME      the console's session named NAME
//   ping              "pong"
//   size W H          the window (menu bar included) W×H; "sized X Y VW VH": where the page's
//                     area stands on the screen and its size
//   eval ID BASE64    the script's value as a string: "value ID <text>" or "error ID <why>"
//   overlay-eval ID BASE64
//                     the same in the overlay window's page (the questions' and the lock's):
//                     "error ID no overlay" before the window has made it
//   shot PATH         a PNG of the window as the screen shows it: "shot ok" or "shot failed"
// End of input quits.
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <glib-unix.h>
#include <unistd.h>

#include "platform/x11/x11.hpp"
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/desktop/desktop_testing.hpp"
#include "src/ui/main_window/testing/layout_console.hpp"
#include "src/ui/main_window/testing/layout_engine.hpp"
#include "src/ui/main_window/testing/template_watch.hpp"

// Last: Xlib's macros.
#include <gdk/gdkx.h>

namespace {

using namespace ui;
using shell::testing::say;

struct Host {
  std::shared_ptr<connection::testing::FakeTransport> transport =
      std::make_shared<connection::testing::FakeTransport>();
  shell::GtkShell* window = nullptr;
  WebKitWebView* view = nullptr;
  std::optional<connection::testing::StandIn> engine;
  main_window::testing::TemplateWatches watches;
  std::string pending;
  bool revealed = false;
  int want_w = 0, want_h = 0;
  guint sizing = 0;

  GtkWidget* top() const { return window->window(); }

  void populate(std::uint32_t channels) {
    if (engine) return;
    engine.emplace(task::loop(), transport->accept_next(),
                   main_window::testing::layout_state(channels));
    engine->echo = "cmd";
    engine->answer = [this, channels](const proto::Command& c) {
      return main_window::testing::layout_answer(*engine, watches, c, task::loop().now(), channels);
    };
    engine->on_turn = [this] { watches.tick(*engine, task::loop().now()); };
    engine->start(4242);
    for (auto& n : main_window::testing::layout_notices())
      engine->conn->delta(proto::delta::Notice{std::move(n)});
  }

  // Answers once the window and its web view have taken the size asked.
  static gboolean sized(gpointer data) {
    auto* h = static_cast<Host*>(data);
    int w = 0, ht = 0;
    gtk_window_get_size(GTK_WINDOW(h->top()), &w, &ht);
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(h->view), &a);
    GtkAllocation t;
    gtk_widget_get_allocation(h->top(), &t);
    if (w != h->want_w || ht != h->want_h || t.width != w || t.height != ht || a.width != w ||
        a.y + a.height != ht)
      return G_SOURCE_CONTINUE;
    const auto [x, y] = desktop::testing::screen_point(h->view, 0, 0);
    say("sized " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(a.width) +
        " " + std::to_string(a.height));
    h->sizing = 0;
    return G_SOURCE_REMOVE;
  }

  void size(int w, int h) {
    want_w = w;
    want_h = h;
    gtk_window_resize(GTK_WINDOW(top()), w, h);
    if (!sizing) sizing = g_timeout_add(20, sized, this);
  }

  // The overlay window's page: the web view of a top-level other than the main window's.
  WebKitWebView* overlay() const {
    GList* tops = gtk_window_list_toplevels();
    WebKitWebView* found = nullptr;
    for (GList* t = tops; t && !found; t = t->next)
      if (WebKitWebView* v = desktop::testing::find_view(GTK_WIDGET(t->data)); v && v != view)
        found = v;
    g_list_free(tops);
    return found;
  }

  void eval(WebKitWebView* in, const std::string& id, const std::string& b64) {
    if (!in) {
      say("error " + id + " no overlay");
      return;
    }
    gsize n = 0;
    guchar* bytes = g_base64_decode(b64.c_str(), &n);
    const std::string script(reinterpret_cast<const char*>(bytes), n);
    g_free(bytes);
    auto* tag = new std::string(id);
    webkit_web_view_evaluate_javascript(
        in, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::string> held(static_cast<std::string*>(data));
          GError* error = nullptr;
          JSCValue* v =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &error);
          if (!v) {
            std::string why = error ? error->message : "no value";
            for (char& c : why)
              if (c == '\n') c = ' ';
            say("error " + *held + " " + why);
          } else {
            char* s = jsc_value_to_string(v);
            say("value " + *held + " " + (s ? s : ""));
            g_free(s);
            g_object_unref(v);
          }
          if (error) g_error_free(error);
        },
        tag);
  }

  void shot(const std::string& path) {
    GdkWindow* g = gtk_widget_get_window(top());
    ::Display* dpy = gdk_x11_display_get_xdisplay(gtk_widget_get_display(top()));
    gint x = 0, y = 0;
    gdk_window_get_origin(g, &x, &y);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(top()), &w, &h);
    const bool ok = ::platform::x11::screenshot_png(dpy, {x, y, w, h}, path);
    say(ok ? "shot ok" : "shot failed");
  }

  void line(const std::string& l) {
    if (engine && main_window::testing::layout_line(*engine, l)) return;
    std::istringstream in(l);
    std::string cmd;
    in >> cmd;
    if (cmd == "populate") {
      std::uint32_t channels = 0;
      if (!(in >> channels)) channels = 16;
      populate(channels);
    } else if (cmd == "ping") {
      say("pong");
    } else if (cmd == "size") {
      int w = 0, h = 0;
      in >> w >> h;
      size(w, h);
    } else if (cmd == "eval" || cmd == "overlay-eval") {
      std::string id, b64;
      in >> id >> b64;
      eval(cmd == "eval" ? view : overlay(), id, b64);
    } else if (cmd == "shot") {
      std::string path;
      in >> path;
      shot(path);
    }
  }

  static gboolean input(gint fd, GIOCondition, gpointer data) {
    auto* h = static_cast<Host*>(data);
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      // The role's own stop: the run ends as a quit does.
      ::raise(SIGTERM);
      return G_SOURCE_REMOVE;
    }
    h->pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t i; (i = h->pending.find('\n')) != std::string::npos;) {
      const std::string l = h->pending.substr(0, i);
      h->pending.erase(0, i + 1);
      h->line(l);
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean watch_reveal(gpointer data) {
    auto* h = static_cast<Host*>(data);
    if (!h->window->revealed() || !gtk_widget_get_mapped(h->top())) return G_SOURCE_CONTINUE;
    gtk_window_present(GTK_WINDOW(h->top()));
    say("reveal");
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

int main() {
  shell::testing::TempHome home("cv-desktop-layout-home");
  if (!home.ok()) return 1;
  Host host;
  desktop::RunOptions o;
  o.link = connection::testing::fake_link(host.transport);
  o.started = [&host](shell::GtkShell& w) {
    host.window = &w;
    host.view = desktop::testing::find_view(w.window());
    if (!host.view) {
      std::fprintf(stderr, "the window has no web view\n");
      std::exit(2);
    }
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), Host::input, &host);
    g_timeout_add(20, Host::watch_reveal, &host);
  };
  return desktop::testing::run_role(std::move(o));
}
