#pragma once
// The desktop UI role: the main window (GTK with WebKitGTK) on the GLib main loop, its root
// component, the menu bar and the Linux platform.

#include <functional>
#include <optional>

#include "src/ui/connection/link.hpp"

namespace ui::shell {
class GtkShell;
}

namespace ui::desktop {

struct RunOptions {
  // The engine link (tests give a fake transport); the engine port by default.
  std::optional<connection::LinkOptions> link;
  // Called once the window and its root exist, on the UI thread.
  std::function<void(shell::GtkShell&)> started;
};

// Runs until the user quits; returns the exit status. Status 3 when there is no display.
int run(int argc, char** argv, RunOptions options = {});

}  // namespace ui::desktop
