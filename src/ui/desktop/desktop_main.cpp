// The desktop window's executable. `corvalune` runs it for its UI role: WebKit starts threads
// while it loads, and in the one executable those threads would take the stop signals and sit
// beside the engine's real-time work in every other role.

#include <string_view>
#include <vector>

#include "src/main/logging.hpp"
#include "src/main/roles.hpp"
#include "src/ui/desktop/desktop.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv, argv + argc);
  auto guard = startup::init_logging(startup::log_prefix(startup::Role::Ui, args));
  return ui::desktop::run(argc, argv);
}
