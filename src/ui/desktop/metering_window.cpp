// The desktop window on a console of N strips (first argument, default 64) whose meters move
// at the engine's meter tick, for measuring its web process (docs/17; bench/ui_page_bench's
// ConsoleCpuWebKit): a stand-in engine holds the console and sends a meter frame every 33 ms
// for the strips the page last watched (all of them until it asks). With a folder (second
// argument) it writes the screen there after 25 s (home.png), asks to quit and writes it again
// 3 s later (quit.png), for a look at the meters, the dialog and its scrim. `--dynamics` turns
// every strip's gate, compressor and de-esser on, reducing; `--show BUTTON SELECTOR` presses
// the top bar's button of that class and prints "shown" once SELECTOR matches in the page.
// Runs until the window is quit.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>

#include "src/ui/desktop/desktop_testing.hpp"
#include "src/ui/main_window/testing/metering_console.hpp"

namespace {

using namespace ui;

struct Meters {
  std::shared_ptr<connection::testing::FakeConn> engine;
  std::uint32_t strips = 64;
  bool dynamics = false;
  std::optional<std::vector<proto::StripId>> watched;
  gint64 start = g_get_monotonic_time();
  static gboolean tick(gpointer data) {
    auto* s = static_cast<Meters*>(data);
    for (const auto& c : s->engine->sent)
      if (const auto* w = std::get_if<proto::cmd::WatchMeters>(&c)) s->watched = w->strips;
    s->engine->sent.clear();
    const double t = static_cast<double>(g_get_monotonic_time() - s->start) / 1e6;
    auto m = main_window::testing::meter_frame(t, s->watched, s->strips, s->dynamics);
    s->engine->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    return G_SOURCE_CONTINUE;
  }
};

struct Shots {
  std::string dir;
  shell::GtkShell* window = nullptr;
  static void save(const std::string& path) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    if (!shot) return;
    gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }
  static gboolean home(gpointer data) {
    auto* s = static_cast<Shots*>(data);
    save(s->dir + "/home.png");
    s->window->activate_accel("<Primary>q");
    g_timeout_add(3000, quit, s);
    return G_SOURCE_REMOVE;
  }
  static gboolean quit(gpointer data) {
    save(static_cast<Shots*>(data)->dir + "/quit.png");
    return G_SOURCE_REMOVE;
  }
};

// Presses the button each turn until the selector matches, then says so once.
struct Show {
  std::string button, selector;
  shell::GtkShell* window = nullptr;
  desktop::testing::Probe probe;
  static gboolean tick(gpointer data) {
    auto* s = static_cast<Show*>(data);
    if (!s->window->revealed()) return G_SOURCE_CONTINUE;
    if (!s->probe.view) s->probe.view = desktop::testing::find_view(s->window->window());
    if (s->probe.answered && s->probe.answer == "true") {
      std::printf("shown\n");
      std::fflush(stdout);
      return G_SOURCE_REMOVE;
    }
    const auto quoted = [](const std::string& v) {
      std::string q = "'";
      for (char c : v) {
        if (c == '\\' || c == '\'') q += '\\';
        q += c;
      }
      return q + "'";
    };
    s->probe.ask("(() => { const b = document.querySelector(" +
                 quoted(".cv-top button." + s->button) +
                 "); if (b) b.click(); return String(Boolean(document.querySelector(" +
                 quoted(s->selector) + "))); })()");
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Meters meters;
  Shots shots;
  Show show;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dynamics") {
      meters.dynamics = true;
    } else if (a == "--show" && i + 2 < argc) {
      show.button = argv[++i];
      show.selector = argv[++i];
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() > 0) meters.strips = static_cast<std::uint32_t>(std::stoul(positional[0]));
  if (positional.size() > 1) shots.dir = positional[1];
  char home[] = "/tmp/cv-metering-window-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("HOME", home, 1);
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  desktop::RunOptions o;
  o.link = desktop::testing::fake_link(transport);
  o.started = [&](shell::GtkShell& window) {
    meters.engine = transport->accept_next();
    meters.engine->hello(1, 1);
    meters.engine->snapshot(main_window::testing::metering_console(meters.strips, meters.dynamics));
    g_timeout_add(std::chrono::milliseconds(main_window::testing::kMeterTick).count(), Meters::tick,
                  &meters);
    shots.window = &window;
    if (!shots.dir.empty()) g_timeout_add(25000, Shots::home, &shots);
    show.window = &window;
    if (!show.button.empty()) g_timeout_add(250, Show::tick, &show);
  };
  const int status = desktop::testing::run_role(std::move(o));
  std::filesystem::remove_all(home);
  return status;
}
