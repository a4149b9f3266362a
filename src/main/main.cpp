// The one executable of the console: chooses its role from the command line and its own
// file name, sets up the role's log, runs the role and ends with the role's status.

#include <cstdio>
#include <string_view>
#include <vector>

#include "src/engine/mod/run.hpp"
#include "src/main/logging.hpp"
#include "src/main/roles.hpp"
#include "src/proto/records/sessions/one_line.hpp"

namespace {

int not_built(startup::Role role) {
  const auto name = startup::role_name(role);
  std::fprintf(stderr, "corvalune: the %.*s role is not built yet\n", static_cast<int>(name.size()),
               name.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Hello reports the executable's time as it was at start, even if the file is replaced.
  (void)proto::exe_mtime();

  const std::vector<std::string_view> args(argv, argv + argc);
  const auto exe = startup::exe_file_name();
  const auto role =
      startup::choose_role(args, exe ? std::optional<std::string_view>(*exe) : std::nullopt);
  if (role != startup::Role::Engine) return not_built(role);

  int status = 0;
  {
    auto guard = startup::init_logging(startup::log_prefix(role, args));
    if (startup::wants_panic_hook(role)) startup::log_panics();
    status = engine::run(startup::has_flag(args, "--safe"), startup::has_flag(args, "--respawn"));
  }  // releasing the guard writes out the queued lines
  return status;
}
