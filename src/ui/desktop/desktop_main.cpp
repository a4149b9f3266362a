// The desktop window's executable. `corvalune` runs it for its UI role: WebKit starts threads
// while it loads, and in the one executable those threads would take the stop signals and sit
// beside the engine's real-time work in every other role.

#include <cstdio>
#include <string_view>
#include <vector>

#include "src/startup/logging.hpp"
#include "src/startup/roles.hpp"
#include "src/ui/desktop/desktop.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv, argv + argc);
  // The engine's roles belong to `corvalune`: a launcher that asked this window for one would
  // only open another window, over and over.
  if (const auto role = startup::choose_role(args, std::nullopt); role != startup::Role::Ui) {
    const auto name = startup::role_name(role);
    std::fprintf(stderr,
                 "corvalune-desktop: the window takes no %.*s role; run corvalune with these "
                 "arguments instead\n",
                 static_cast<int>(name.size()), name.data());
    return 2;
  }
  // The guard waits where a power-off or an update's relaunch can write the log out before
  // the process goes; a fault that ends the window is logged first.
  startup::keep_ui_log_guard(startup::init_logging(startup::log_prefix(startup::Role::Ui, args)));
  startup::log_panics();
  const int status = ui::desktop::run(argc, argv);
  startup::flush_logs();
  return status;
}
