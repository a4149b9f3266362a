/*
 * Turns the command line and the executable's name into one role, then answers from that role
 * which log prefix, stop-signal blocking, fault hook and display name apply. choose_role comes
 * first; the other lookups take its result and keep no state.
 */
#include "src/startup/roles.hpp"

#include <unistd.h>

#include <array>
#include <filesystem>

namespace startup {

Role choose_role(std::span<const std::string_view> args, std::optional<std::string_view> exe_name) {
  auto has = [&](std::string_view f) { return has_flag(args, f); };
  // The order of these tests is the precedence: `--engine --supervise --web` gives Web, because
  // --web is tested before --engine.
  if (has("--plugin-host")) return Role::PluginHost;
  if (has("--scan")) return Role::Scan;
  if (has("--bench-ipc")) return Role::BenchIpc;
  if (has("--bench-graph")) return Role::BenchGraph;
  if (has("--gen-session")) return Role::GenSession;
  if (has("--controller-probe")) return Role::ControllerProbe;
  if (has("--web")) return Role::Web;
  // --supervise counts only together with --engine; alone it falls through to the checks below.
  if (has("--engine")) return has("--supervise") ? Role::Supervisor : Role::Engine;
  // The name matters only when no role flag matched, and the comparison is exact, including case.
  if (exe_name && *exe_name == "Corvalune Engine") return Role::MenuBar;
  return Role::Ui;
}

std::string_view log_prefix(Role role, std::span<const std::string_view> args) {
  switch (role) {
    case Role::PluginHost:
    case Role::Scan:
      return {};
    case Role::BenchIpc:
      return has_flag(args, "--child") ? std::string_view{} : "corvalune-bench";
    case Role::BenchGraph:
    case Role::GenSession:
      return "corvalune-bench";
    case Role::ControllerProbe:
      return "corvalune-probe";
    case Role::Web:
      return "corvalune-web";
    case Role::Supervisor:
    case Role::MenuBar:
      return "corvalune-supervisor";
    case Role::Engine:
      return "corvalune-engine";
    case Role::Ui:
      return "corvalune-ui";
  }
  return {};
}

bool blocks_stop_signals(Role role) {
  return role == Role::Supervisor || role == Role::MenuBar;
}

bool wants_panic_hook(Role role) {
  switch (role) {
    case Role::Web:
    case Role::Supervisor:
    case Role::Engine:
    case Role::MenuBar:
    case Role::Ui:
      return true;
    default:
      return false;
  }
}

std::string_view role_name(Role role) {
  // Indexed by the enumerator's value, so the order must match Role: Supervisor is 7 and finds the
  // eighth name. A new role needs its name at the same place.
  constexpr std::array<std::string_view, 11> names = {
      "plug-in host",     "plug-in scan", "IPC benchmark", "graph benchmark", "session generator",
      "controller probe", "web remote",   "supervisor",    "engine",          "menu-bar helper",
      "desktop UI"};
  return names[static_cast<std::size_t>(role)];
}

std::optional<std::string> exe_file_name() {
  std::error_code ec;
  // The error_code overload reports failure without throwing; the result is then empty and
  // choose_role treats the name as unknown.
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !path.has_filename()) return std::nullopt;
  return path.filename().string();
}

}  // namespace startup
