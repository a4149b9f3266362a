#pragma once
// The desktop role's tests under a display: steps run on the UI thread as their conditions
// come about, the page's Enter that answers the quit question, and the role run as
// `corvalune` with no update server.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/rt/testing/slowdown.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/desktop/desktop.hpp"
#include "src/uikit/shell/gtk/gtk_shell.hpp"

namespace ui::desktop::testing {

struct Step {
  std::function<bool()> ready;
  std::function<void()> act;
};

// When the program started, near enough to when ctest started its test.
inline const gint64 kRunStartUs = g_get_monotonic_time();

// The whole run's deadline: ctest's timeout of the test (CV_TEST_TIMEOUT, in seconds, which the
// window tests' properties set) less the room to say which step stood and to end, counted from
// the program's start; none when the test is run by hand.
inline std::optional<gint64> run_deadline_us() {
  // The X server's start before the program, the line and the exit.
  constexpr gint64 kRoomUs = 15'000'000LL;
  static const std::optional<gint64> deadline = []() -> std::optional<gint64> {
    const char* v = std::getenv("CV_TEST_TIMEOUT");
    char* end = nullptr;
    const long long secs = v ? std::strtoll(v, &end, 10) : 0;
    if (!v || end == v || *end || secs * 1'000'000LL <= kRoomUs) return std::nullopt;
    return kRunStartUs + secs * 1'000'000LL - kRoomUs;
  }();
  return deadline;
}

// Runs the steps in order on the UI thread, each once its condition holds; ends the process
// (status 2), naming the step, when one does not hold within its bound.
struct Script {
  // Each step waits on the window and the page, not on the clock: the bound only names a step
  // that never comes about, before ctest stops the program (a window test at 120 s in every
  // build). A step's bound is the smaller of its own and the time left before the whole run's
  // deadline, so a step that stands late in a long test is named too. A loaded machine has
  // held a step for over 20 s. The editor tests, which a sanitizer build runs alone with a
  // timeout of 1200 s, bound theirs by `kSlowStepBoundUs`, scaled by the build's slowdown (a
  // ThreadSanitizer build held one of their steps for 75 s).
  static constexpr gint64 kStepBoundUs = 90'000'000LL;
  static constexpr gint64 kSlowStepBoundUs = kStepBoundUs * rt::testing::kSanitizerSlowdown;
  gint64 bound_us = kStepBoundUs;
  std::vector<Step> steps;
  std::size_t next = 0;
  gint64 since = 0;
  // What the failure line adds, such as the page's last answer.
  std::function<std::string()> about;
  static gboolean tick(gpointer data) {
    auto* s = static_cast<Script*>(data);
    if (s->next >= s->steps.size()) return G_SOURCE_REMOVE;
    const gint64 now = g_get_monotonic_time();
    if (!s->since) s->since = now;
    if (s->steps[s->next].ready()) {
      s->steps[s->next].act();
      ++s->next;
      s->since = g_get_monotonic_time();
      return G_SOURCE_CONTINUE;
    }
    const auto deadline = run_deadline_us();
    const bool by_deadline = deadline && *deadline < s->since + s->bound_us;
    const gint64 limit = by_deadline ? *deadline : s->since + s->bound_us;
    if (now > limit) {
      const std::string why = by_deadline
                                  ? ", the run's deadline " +
                                        std::to_string((*deadline - kRunStartUs) / 1'000'000) +
                                        " s after its start"
                                  : "";
      std::fprintf(stderr, "step %zu did not come about within %lld s%s%s%s\n", s->next,
                   static_cast<long long>(std::max<gint64>(limit - s->since, 0) / 1'000'000),
                   why.c_str(), s->about ? ": " : "", s->about ? s->about().c_str() : "");
      std::_Exit(2);
    }
    return G_SOURCE_CONTINUE;
  }
};

// The window's web view.
inline WebKitWebView* find_view(GtkWidget* w) {
  if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* k = kids; k && !found; k = k->next) found = find_view(GTK_WIDGET(k->data));
  g_list_free(kids);
  return found;
}

// Evaluates a page expression; `answer` receives its value as a string ("" on failure).
struct Probe {
  WebKitWebView* view = nullptr;
  bool busy = false;
  std::string answer;
  bool answered = false;
  void ask(const std::string& expr) {
    if (busy) return;
    busy = true;
    answered = false;
    webkit_web_view_evaluate_javascript(
        view, expr.c_str(), static_cast<gssize>(expr.size()), nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* self = static_cast<Probe*>(data);
          GError* error = nullptr;
          JSCValue* v =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &error);
          self->answer.clear();
          if (v) {
            char* s = jsc_value_to_string(v);
            self->answer = s ? s : "";
            g_free(s);
            g_object_unref(v);
          }
          if (error) g_error_free(error);
          self->busy = false;
          self->answered = true;
        },
        this);
  }
};

// A step's condition: the page expression answers `want` (asked again each turn until then).
inline std::function<bool()> ask_until(Probe& probe, std::string expr, std::string want) {
  return [&probe, expr = std::move(expr), want = std::move(want)] {
    if (probe.answered && probe.answer == want) return true;
    probe.ask(expr);
    return false;
  };
}

// Enter in the page: the quit question's first button.
inline void press_enter(shell::GtkShell& window) {
  window.sink()(
      R"({"Eval":{"request":null,"script":"window.dispatchEvent(new KeyboardEvent('keydown', {code: 'Enter', key: 'Enter'}));","channel":null}})");
}

// Runs xdotool with `args`; ends the process when it cannot start.
inline void xdotool(const std::string& args) {
  GError* error = nullptr;
  const std::string cmd = "xdotool " + args;
  if (!g_spawn_command_line_async(cmd.c_str(), &error)) {
    std::fprintf(stderr, "%s: %s\n", cmd.c_str(), error ? error->message : "?");
    if (error) g_error_free(error);
    std::_Exit(2);
  }
}

using connection::testing::fake_link;

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};
inline std::optional<Box> box_of(const std::string& answer) {
  Box b;
  if (std::sscanf(answer.c_str(), "%lf,%lf,%lf,%lf", &b.x, &b.y, &b.w, &b.h) != 4 || b.w <= 0)
    return std::nullopt;
  return b;
}
// A page expression: the box of the first element at `selector`, "" when there is none.
inline std::string rect_js(const std::string& selector) {
  return "(() => { const e = document.querySelector('" + selector +
         "'); if (!e) return ''; const r = e.getBoundingClientRect();"
         " return [r.x, r.y, r.width, r.height].join(','); })()";
}

// The whole screen as a person sees it (the caller unrefs it), and one channel of its pixel.
inline GdkPixbuf* grab_screen() {
  GdkWindow* root = gdk_get_default_root_window();
  return gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                    gdk_window_get_height(root));
}
inline int pixel(GdkPixbuf* p, int x, int y, int c) {
  return int(gdk_pixbuf_get_pixels(
      p)[y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p) + c]);
}

// Where the page's client point (px, py) of the view stands on the screen.
inline std::pair<int, int> screen_point(WebKitWebView* v, int px, int py) {
  GtkWidget* view = GTK_WIDGET(v);
  gint ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(view), &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(view, &a);
  if (!gtk_widget_get_has_window(view)) {
    ox += a.x;
    oy += a.y;
  }
  return {ox + px, oy + py};
}

// A console holding one strip, Kick at 0 dB, on the first layer's first slot, where the
// console page shows it.
inline proto::MixerState one_strip_console() {
  proto::MixerState state;
  proto::Strip strip;
  strip.id = {1};
  strip.name = "Kick";
  state.strips.push_back(strip);
  state.channel_list.push_back({1});
  state.layers = {proto::Layer{"", {}}};
  state.layers[0].slots.resize(16);
  state.layers[0].slots[0] = proto::StripId{1};
  state.next_id = 2;
  return state;
}

// A run's `started` over a fake engine: the window and its view for `probe` kept, the link's
// next attempt finding an engine holding `console`, and `script` ticking every 20 ms.
inline std::function<void(shell::GtkShell&)> start_console(
    shell::GtkShell*& window, Probe& probe,
    std::shared_ptr<connection::testing::FakeTransport> transport,
    std::shared_ptr<connection::testing::FakeConn>& engine, Script& script,
    proto::MixerState console) {
  return [&window, &probe, transport, &engine, &script,
          console = std::move(console)](shell::GtkShell& w) {
    window = &w;
    probe.view = find_view(w.window());
    if (!probe.view) {
      std::fprintf(stderr, "the window has no web view\n");
      std::_Exit(2);
    }
    engine = transport->accept_next();
    engine->hello(1, 1);
    engine->snapshot(console);
    g_timeout_add(20, Script::tick, &script);
  };
}

// The same over one_strip_console().
inline std::function<void(shell::GtkShell&)> start_one_strip(
    shell::GtkShell*& window, Probe& probe,
    std::shared_ptr<connection::testing::FakeTransport> transport,
    std::shared_ptr<connection::testing::FakeConn>& engine, Script& script) {
  return start_console(window, probe, std::move(transport), engine, script, one_strip_console());
}

// The last step: Enter in the page each turn until the quit question is up and takes it (its
// first button, "Quit", ends the run).
inline Step enter_until_quit(shell::GtkShell*& window) {
  return {[&window] {
            press_enter(*window);
            return false;
          },
          [] {}};
}

// Runs the role as `corvalune`; the update check answers at once, without the network.
inline int run_role(RunOptions o) {
  int argc = 1;
  char arg0[] = "corvalune";
  char* args[] = {arg0, nullptr};
  char** argv = args;
  o.updates = update_offer::Service{
      .check = []() -> tl::expected<std::optional<update_offer::Manifest>, std::string> {
        return std::optional<update_offer::Manifest>{};
      }};
  return run(argc, argv, std::move(o));
}

}  // namespace ui::desktop::testing
