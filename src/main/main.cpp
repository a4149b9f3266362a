// The one executable of the console: chooses its role from the command line and its own
// file name, sets up the role's log, runs the role and ends with the role's status.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "api/src/client/mtime.hpp"
#include "src/engine/bench/role.hpp"
#include "src/engine/menu_bar/launch.hpp"
#include "src/engine/menu_bar/run.hpp"
#include "src/engine/run/run.hpp"
#include "src/engine/stress/gen_session.hpp"
#include "src/engine/stress/graph.hpp"
#include "src/engine/supervise/log.hpp"
#include "src/engine/supervise/supervise.hpp"
#include "src/plugin_host/host.hpp"
#include "src/plugin_host/scan.hpp"
#include "src/proto/records/sessions/one_line.hpp"
#include "src/startup/logging.hpp"
#include "src/startup/roles.hpp"
#include "src/ui/controller/probe.hpp"
#include "src/web/web.hpp"

namespace {

// The desktop window is an executable of its own beside this one (WebKit starts threads as it
// loads); the UI role becomes it.
int run_desktop(char** argv) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv[0]);
  path = path.substr(0, path.rfind('/') + 1) + "corvalune-desktop";
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "corvalune: no desktop window here (%s: %s)\n", path.c_str(),
               std::strerror(errno));
  return 2;
}

// The login item's helper: its start is logged with who launched it, then the menu runs.
int run_menu_bar(int argc, char** argv, std::optional<startup::LogGuard>& guard) {
  engine::supervisor_log::target().info("engine helper launched, parent pid {}, {}", ::getppid(),
                                        argc > 0 ? engine::menu_bar::quoted(argv[0]) : "none");
  return engine::menu_bar::run([&guard] { guard.reset(); });
}

}  // namespace

int main(int argc, char** argv) {
  // Hello reports the executable's time as it was at start, even if the file is replaced.
  (void)api::client::exe_mtime();

  const std::vector<std::string_view> args(argv, argv + argc);
  const auto exe = startup::exe_file_name();
  const auto role =
      startup::choose_role(args, exe ? std::optional<std::string_view>(*exe) : std::nullopt);
  if (role == startup::Role::Scan) return plugin_host::scan(args);
  if (role == startup::Role::PluginHost) return plugin_host::run(args);
  if (role == startup::Role::Ui) return run_desktop(argv);
  const std::vector<std::string> strs(args.begin(), args.end());
  // The timing child has no log of its own: its parent reports for it.
  if (role == startup::Role::BenchIpc && startup::has_flag(args, "--child"))
    return engine::bench::child(strs);

  if (startup::blocks_stop_signals(role)) engine::block_stop_signals();
  int status = 0;
  {
    auto guard = startup::init_logging(startup::log_prefix(role, args));
    if (startup::wants_panic_hook(role)) startup::log_panics();
    if (role == startup::Role::Engine)
      status = engine::run(startup::has_flag(args, "--safe"), startup::has_flag(args, "--respawn"));
    else if (role == startup::Role::Supervisor)
      status = engine::run_supervisor_role();
    else if (role == startup::Role::MenuBar)
      status = run_menu_bar(argc, argv, guard);
    else if (role == startup::Role::BenchIpc)
      status = engine::bench::run(strs);
    else if (role == startup::Role::BenchGraph)
      status = engine::stress::bench_graph(strs);
    else if (role == startup::Role::GenSession)
      status = engine::stress::gen_session(strs);
    else if (role == startup::Role::ControllerProbe)
      status = ui::controller::probe::run(args);
    else
      status = web::run(startup::has_flag(args, "--child"));
  }  // releasing the guard writes out the queued lines
  // The supervisor's web remote and signal threads still run: the process ends without
  // running static destructors under them.
  if (role == startup::Role::Supervisor || role == startup::Role::MenuBar) std::_Exit(status);
  return status;
}
