#pragma once
// What the program running the console can do where it runs, provided at the root's scope:
// screens ask here rather than which build they are in. The desktop has everything; the web
// remote's page has no engine of its own to start or stop (a stopped engine ends the
// supervisor and the web role with it) and no process to quit, and reaches the supervisor's
// restart and power-off through the web role.

#include <functional>
#include <string>

#include "src/ui/task/task.hpp"

namespace ui {

struct Capabilities {
  bool start_stop_engine = true;
  bool quit = true;
  // The supervisor's actions by HTTP POST to the page's own origin ("/restart",
  // "/power-off"): the answer's status, 0 when none came. Empty on the desktop, which stops
  // and restarts the engine over its own link and turns the computer off itself.
  std::function<task::Task<int>(std::string path)> post;
};

// A hook: what the root provided, else the desktop's.
const Capabilities& use_capabilities();

}  // namespace ui
