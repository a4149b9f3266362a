#pragma once
// The desktop role's tests under a display: steps run on the UI thread as their conditions
// come about, the page's Enter that answers the quit question, and the role run as
// `corvalune` with no update server.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <glib.h>

#include "src/ui/desktop/desktop.hpp"
#include "src/ui/shell/gtk/gtk_shell.hpp"

namespace ui::desktop::testing {

struct Step {
  std::function<bool()> ready;
  std::function<void()> act;
};

// Runs the steps in order on the UI thread, each once its condition holds; ends the process
// (status 2) when one does not hold within 20 s.
struct Script {
  std::vector<Step> steps;
  std::size_t next = 0;
  gint64 since = 0;
  static gboolean tick(gpointer data) {
    auto* s = static_cast<Script*>(data);
    if (s->next >= s->steps.size()) return G_SOURCE_REMOVE;
    if (!s->since) s->since = g_get_monotonic_time();
    if (s->steps[s->next].ready()) {
      s->steps[s->next].act();
      ++s->next;
      s->since = g_get_monotonic_time();
    } else if (g_get_monotonic_time() - s->since > 20'000'000) {
      std::fprintf(stderr, "step %zu did not come about within 20 s\n", s->next);
      std::_Exit(2);
    }
    return G_SOURCE_CONTINUE;
  }
};

// Enter in the page: the quit question's first button.
inline void press_enter(shell::GtkShell& window) {
  window.sink()(
      R"({"Eval":{"request":null,"script":"window.dispatchEvent(new KeyboardEvent('keydown', {code: 'Enter', key: 'Enter'}));","channel":null}})");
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
