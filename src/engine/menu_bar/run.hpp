#pragma once
// The menu-bar helper role: the executable under the name "Corvalune Engine". It runs the
// supervisor on a thread and shows a status-bar menu of the engine's state, this computer's
// web remote and the other consoles on the network; without a graphical session it runs
// the supervisor alone.

#include <functional>

namespace engine::menu_bar {

// `release_log` writes out the role's queued log lines and stops its file log. Returns the
// exit status on the path without a menu; with one, the process ends from the supervisor
// thread once the supervisor ends, and only a returning main loop returns (0).
int run(std::function<void()> release_log);

// Whether this process can show a menu: on the main thread, DISPLAY or WAYLAND_DISPLAY set,
// and GTK starts. Sets GTK up when it can.
bool gui_session();

}  // namespace engine::menu_bar
