#pragma once
// Which role this process plays, decided once from the command line and the executable's
// own file name.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/cli/args.hpp"

namespace startup {

enum class Role {
  PluginHost,
  Scan,
  BenchIpc,
  BenchGraph,
  GenSession,
  ControllerProbe,
  Web,
  Supervisor,
  Engine,
  MenuBar,
  Ui,
};

using cli::arg;
using cli::has_flag;

// The first row of the role table whose test holds. `exe_name` is the last component of the
// running executable's path, when known.
Role choose_role(std::span<const std::string_view> args, std::optional<std::string_view> exe_name);

// The log that main sets up for a role (empty for none), and whether it gets the panic hook.
std::string_view log_prefix(Role role, std::span<const std::string_view> args);
bool wants_panic_hook(Role role);
// Whether main blocks SIGTERM and SIGINT before any thread starts: the role's own watcher takes
// them (the supervisor's quit path), so no thread dies of them by default.
bool blocks_stop_signals(Role role);

// A short name of the role for messages.
std::string_view role_name(Role role);

// The last path component of the running executable, when the system tells it.
std::optional<std::string> exe_file_name();

}  // namespace startup
