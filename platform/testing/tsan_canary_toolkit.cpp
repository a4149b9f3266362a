// The planted faults (tsan_canary_faults.hpp) in a program that loads GLib, GTK and WebKit as
// the desktop window does, a window with a web view on the display: each fault's second half
// runs in a GLib idle callback of ours (idle) or in our handler of the window's first draw,
// which GTK's frame clock emits (signal).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "tsan_canary_faults.hpp"

namespace {

struct Run {
  std::string fault;
  std::size_t size = 0;
  bool planted = false;
  bool known = true;
};

void plant(Run& run, const canary::Here& here) {
  run.planted = true;
  run.known = canary::plant(run.fault, here, run.size);
  gtk_main_quit();
}

const canary::Here kDirect = [](const std::function<void()>& fn) { fn(); };

gboolean canary_on_idle(gpointer data) {
  plant(*static_cast<Run*>(data), kDirect);
  return G_SOURCE_REMOVE;
}

gboolean canary_on_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  if (!run.planted) plant(run, kDirect);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view where = argc > 2 ? argv[1] : "";
  Run run{argc > 2 ? argv[2] : "", std::strlen(argv[0]) % 64 + 64};
  if (where != "idle" && where != "signal") {
    std::fprintf(stderr, "usage: tsan_canary_toolkit idle|signal <fault>\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "tsan_canary_toolkit: no display\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>canary</p>", nullptr);
  if (where == "idle")
    g_idle_add(canary_on_idle, &run);
  else
    g_signal_connect(window, "draw", G_CALLBACK(canary_on_draw), &run);
  gtk_widget_show_all(window);
  gtk_main();
  if (!run.known) {
    std::fprintf(stderr, "tsan_canary_toolkit: no fault %s\n", run.fault.c_str());
    return 2;
  }
  return 0;
}
