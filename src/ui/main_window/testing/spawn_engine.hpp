#pragma once
// Starts the engine executable's engine role with HOME `home`, PATH, `extra_env` and the
// test's sanitizer options, its standard error into HOME/engine.stderr; the child's pid, or -1.
#include <fcntl.h>
#include <spawn.h>

#include <string>
#include <vector>

#include "platform/testing/children.hpp"

namespace ui::main_window::engine_testing {

inline pid_t spawn_engine(const std::string& exe, const std::string& home,
                          const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> env_text = {"HOME=" + home, "PATH=/usr/bin:/bin"};
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  env_text = ::platform::testing::with_sanitizer_env(std::move(env_text));
  std::vector<char*> envp = ::platform::testing::envp_of(env_text);
  std::string path = exe, role = "--engine";
  char* argv[] = {path.data(), role.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string err = home + "/engine.stderr";
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

}  // namespace ui::main_window::engine_testing
