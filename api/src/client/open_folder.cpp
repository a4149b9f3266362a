/*
 * Prepares the folder on the caller's thread, then starts the opener and waits for it on a
 * detached one.
 */
#include "api/src/client/open_folder.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "api/src/client/product.hpp"

extern char** environ;

namespace api::client {

void open_config_folder(std::string_view subfolder) {
  auto base = corvalune().config_dir();
  if (!base) return;
  const std::filesystem::path dir = *base / std::string(subfolder);
  make_dirs(dir);
  // The path and name are captured as copies, because the caller's view may be gone while the
  // thread runs.
  std::thread([dir, name = std::string(subfolder)] {
    std::string program = "xdg-open";
    std::string path = dir.string();
    char* argv[] = {program.data(), path.data(), nullptr};
    pid_t pid = 0;
    if (int err = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); err != 0) {
      auto log = spdlog::get("corvalune::api");
      (log ? *log : *spdlog::default_logger_raw())
          .error("failed to open the {} folder: {}", name, std::strerror(err));
      return;
    }
    int status = 0;
    // Reaping the child keeps it from staying a zombie; a wait interrupted by a signal is
    // repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace api::client
