// The one executable of the console: chooses its role from the command line and its own
// file name, sets up the role's log, runs the role and ends with the role's status.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "src/engine/menu_bar/run.hpp"
#include "src/engine/mod/run.hpp"
#include "src/engine/supervise/supervise.hpp"
#include "src/main/logging.hpp"
#include "src/main/roles.hpp"
#include "src/plugin_host/scan.hpp"
#include "src/proto/records/sessions/one_line.hpp"

namespace {

int not_built(startup::Role role) {
  const auto name = startup::role_name(role);
  std::fprintf(stderr, "corvalune: the %.*s role is not built yet\n", static_cast<int>(name.size()),
               name.data());
  return 2;
}

// The web remote is not built yet. As the supervisor's child it stands in by doing what the
// real one does at the end: it lives until its standard input closes, then exits 0.
int web_child_stand_in() {
  spdlog::info("the web remote is not built yet: waiting for the supervisor to go");
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR)) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Hello reports the executable's time as it was at start, even if the file is replaced.
  (void)proto::exe_mtime();

  const std::vector<std::string_view> args(argv, argv + argc);
  const auto exe = startup::exe_file_name();
  const auto role =
      startup::choose_role(args, exe ? std::optional<std::string_view>(*exe) : std::nullopt);
  if (role == startup::Role::Scan) return plugin_host::scan(args);
  const bool web_child = role == startup::Role::Web && startup::has_flag(args, "--child");
  if (role != startup::Role::Engine && role != startup::Role::Supervisor &&
      role != startup::Role::MenuBar && !web_child)
    return not_built(role);

  if (role == startup::Role::Supervisor) engine::block_stop_signals();
  int status = 0;
  {
    auto guard = startup::init_logging(startup::log_prefix(role, args));
    if (startup::wants_panic_hook(role)) startup::log_panics();
    if (role == startup::Role::Engine)
      status = engine::run(startup::has_flag(args, "--safe"), startup::has_flag(args, "--respawn"));
    else if (role == startup::Role::Supervisor)
      status = engine::run_supervisor_role();
    else if (role == startup::Role::MenuBar)
      status = engine::menu_bar::run([&guard] { guard.reset(); });
    else
      status = web_child_stand_in();
  }  // releasing the guard writes out the queued lines
  // The supervisor's web remote and signal threads still run: the process ends without
  // running static destructors under them.
  if (role == startup::Role::Supervisor || role == startup::Role::MenuBar) std::_Exit(status);
  return status;
}
