#pragma once
// Process tests: the real executable in its engine role, with a temporary HOME of its own and
// its standard error in a file there; killed, reaped and removed with the object. And the wait
// for what it does.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/children.hpp"

namespace engine::test {

// Asks `ok` every `every` until it holds or `within` has passed; its last answer.
template <class Ok>
bool wait_for(Ok ok, std::chrono::milliseconds within = std::chrono::seconds(10),
              std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(every);
  }
  return ok();
}

class EngineProcess {
 public:
  // A fresh temporary HOME named after `tag`; nothing runs yet.
  explicit EngineProcess(std::string_view tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("cv-" + std::string(tag) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) home_ = pattern;
  }
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;
  ~EngineProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }

  // Starts `exe --engine` and `args` with HOME, a plain PATH and `extra` environment entries,
  // and the test's own sanitizer options unless `extra` sets them: a sanitizer build's engine
  // then reads the same suppressions and ends with a status of its own on a report.
  bool spawn(const std::string& exe, std::vector<std::string> extra = {},
             std::vector<std::string> args = {}) {
    if (home_.empty()) return false;
    extra.push_back("HOME=" + home_.string());
    extra.push_back("PATH=/usr/bin:/bin");
    extra = ::platform::testing::with_sanitizer_env(std::move(extra));
    std::vector<char*> envp = ::platform::testing::envp_of(extra);
    std::string path = exe, role = "--engine";
    std::vector<char*> argv = {path.data(), role.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string err = (home_ / "engine.stderr").string();
    // Appended: a test that starts the engine again keeps what the earlier runs logged.
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0;
  }

  // SIGKILL, as a crash would end it, and reaped; the HOME stays for the next start.
  void kill_hard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // SIGTERM, the engine's own shut-down; true when it exited within `wait`, else it is killed.
  // An engine that ended other than with status 0 (a sanitizer's report, a crash on the way
  // down) fails the test: its shut-down ends with 0.
  bool stop(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (const std::string e = ::platform::testing::ending(status); !e.empty())
          ADD_FAILURE() << "the engine " << e << " at its stop; its log ends:\n" << tail();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill_hard();
    return false;
  }

  // Everything the engine has logged so far.
  std::string log() const {
    std::ifstream in(home_ / "engine.stderr");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // How many times `text` stands in what the engine has logged so far.
  std::size_t logged(std::string_view text) const {
    const std::string all = log();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  // Waits until `text` stands `n` times in the log; on failure the message names it with the
  // log's last lines. Only a failure waits as long as `within`.
  ::testing::AssertionResult wait_logged(
      std::string_view text, std::size_t n = 1,
      std::chrono::milliseconds within = std::chrono::seconds(20)) const {
    if (wait_for([&] { return logged(text) >= n; }, within, std::chrono::milliseconds(10)))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << logged(text) << " of " << n << " times \"" << text
                                         << "\" after " << within.count() << " ms; the log ends:\n"
                                         << tail();
  }
  // The log's last `lines` lines.
  std::string tail(std::size_t lines = 30) const {
    const std::string all = log();
    std::size_t at = all.size();
    for (std::size_t n = 0; at > 0 && n <= lines; --at)
      if (all[at - 1] == '\n') ++n;
    return all.substr(at == 0 ? 0 : at + 1);
  }

  const std::filesystem::path& home() const { return home_; }
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
};

}  // namespace engine::test
