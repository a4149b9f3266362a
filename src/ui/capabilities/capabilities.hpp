#pragma once
// What the program running the console can do where it runs, provided at the root's scope:
// screens ask here rather than which build they are in. The desktop has everything; the web
// remote's page has no engine of its own to start or stop (a stopped engine ends the
// supervisor and the web role with it), no process to quit and none of the computer's own
// seams, and reaches the supervisor's restart and power-off through the web role.

#include <functional>
#include <string>

#include "src/uikit/task/task.hpp"

namespace ui {

struct Capabilities {
  bool start_stop_engine = true;
  bool quit = true;
  // The computer's own seams, which a page on another device has none of: the display the
  // window fills, the touch screen it reads (its aim, calibration and the plug-in touch
  // trust), the on-screen keyboard, update offers, folders in the file manager and control
  // surfaces. (Login items and this process's memory row need the Platform, which a page has
  // none of.)
  bool display = true;
  bool touch_screen = true;
  bool keyboard = true;
  bool updates = true;
  bool folders = true;
  bool control_surfaces = true;
  // Plug-ins' own editors, kept over the window's page: without them an insert's page lists
  // its parameters.
  bool plugin_editors = true;
  // The supervisor's actions by HTTP POST to the page's own origin ("/restart",
  // "/power-off"): the answer's status, 0 when none came. Empty on the desktop, which stops
  // and restarts the engine over its own link and turns the computer off itself.
  std::function<task::Task<int>(std::string path)> post;
};

// The web remote's page: none of the computer's own seams, and the supervisor's actions
// through `post`.
Capabilities web_remote_capabilities(std::function<task::Task<int>(std::string path)> post);

// A hook: what the root provided, else the desktop's.
const Capabilities& use_capabilities();

}  // namespace ui
