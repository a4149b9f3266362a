#pragma once
// For the end-to-end tests of plug-in editors in the desktop window: the real engine started
// by the window's link with a temporary HOME, and page boxes read back through a probe.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ui::desktop::testing {

// The engine role of `exe`, its standard error kept in HOME's engine.stderr.
struct EditorEngine {
  std::filesystem::path home;
  std::string exe;
  pid_t pid = -1;
  void start() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
    if (pid > 0) return;
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "CV_RT=off",
                                    "CV_VIRTUAL_AUDIO=" + (home / "audio.ron").string(),
                                    std::string("DISPLAY=") + std::getenv("DISPLAY")};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string role = "--engine";
    char* argv[] = {exe.data(), role.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string err = (home / "engine.stderr").string();
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // Asked to end, then made to; its plug-in hosts go with it.
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) ::usleep(10'000);
    if (::kill(pid, 0) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
};

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};
inline std::optional<Box> box_of(const std::string& answer) {
  Box b;
  if (std::sscanf(answer.c_str(), "%lf,%lf,%lf,%lf", &b.x, &b.y, &b.w, &b.h) != 4 || b.w <= 0)
    return std::nullopt;
  return b;
}
// A page expression: the box of the first element at `selector`, "" when there is none.
inline std::string rect_js(const std::string& selector) {
  return "(() => { const e = document.querySelector('" + selector +
         "'); if (!e) return ''; const r = e.getBoundingClientRect();"
         " return [r.x, r.y, r.width, r.height].join(','); })()";
}

}  // namespace ui::desktop::testing
