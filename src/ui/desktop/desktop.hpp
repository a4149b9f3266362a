#pragma once
// The desktop UI role: the main window (GTK with WebKitGTK) on the GLib main loop, its root
// component, the menu bar and the Linux platform.

#include <functional>
#include <optional>

#include "src/ui/connection/link.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/update_offer.hpp"

namespace ui::shell {
class GtkShell;
}

namespace ui::desktop {

struct RunOptions {
  // The engine link (tests give a fake transport); the engine port by default.
  std::optional<connection::LinkOptions> link;
  // The update client (tests give one that asks no server); the real one by default.
  std::optional<update_offer::Service> updates;
  // Fills the root's scope before it mounts (tests look at the root's values).
  std::function<void(vdom::Root&)> provide;
  // Called once the window and its root exist, on the UI thread.
  std::function<void(shell::GtkShell&)> started;
  // Called once the overlay window exists, on the UI thread.
  std::function<void(shell::GtkShell&)> overlay_opened;
};

// The handle the root of a window of `shell` gets (without the overlay window it may open).
app::window::WindowHandle window_handle(shell::GtkShell& shell);

// Before the process goes (a power-off, an update's relaunch): the control surfaces' sessions
// end at once, the settings saver writes what it holds (waiting at most half a second), then
// the log is written out.
void flush_logs();

// Runs until the user quits; returns the exit status. Status 3 when there is no display.
int run(int argc, char** argv, RunOptions options = {});

}  // namespace ui::desktop
