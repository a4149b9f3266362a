// The real executable as supervisor (`--engine --supervise`), in a private network
// namespace of its own (so the engine's fixed port is free and nothing leaves the machine)
// with a temporary HOME. Its engines are killed and come back by the restart rules.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ns/ns_testing.hpp"
#include "platform/testing/children.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/engine/testing/process_tree.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;

using engine::test::children_of;
using engine::test::cmdline;
using engine::test::read_text;
using platform::ns::testing::private_net;

template <class F>
bool eventually(F done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class SupervisorProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
    // Orphans (an engine whose supervisor died) come to this process, which ends them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::string pattern = (fs::temp_directory_path() / "cv-supervisor-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    supervisor_ = start();
  }

  void TearDown() override {
    if (supervisor_ > 0) ::kill(supervisor_, SIGKILL);
    // Everything left of this test is a child of this process by now, or soon will be.
    for (int round = 0; round < 50; ++round) {
      auto left = children_of(::getpid());
      if (left.empty()) break;
      for (pid_t p : left) ::kill(p, SIGKILL);
      for (pid_t p : left) ::waitpid(p, nullptr, 0);
      std::this_thread::sleep_for(10ms);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    if (!home_.empty()) fs::remove_all(home_);
  }

  // `corvalune --engine --supervise` with the temporary HOME and the test's sanitizer options
  // (its engines inherit both); its standard error (and its engines') goes to a file.
  pid_t start() {
    std::vector<std::string> env_text =
        ::platform::testing::with_sanitizer_env({"HOME=" + home_.string(), "PATH=/usr/bin:/bin"});
    std::vector<char*> envp = ::platform::testing::envp_of(env_text);
    std::string exe = CV_EXE, role = "--engine", supervise = "--supervise";
    char* argv[] = {exe.data(), role.data(), supervise.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string err = (home_ / "stderr").string();
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  std::string log() { return read_text(home_ / "stderr"); }
  bool logged(const std::string& text, std::chrono::milliseconds wait = 15s) {
    return eventually([&] { return log().find(text) != std::string::npos; }, wait);
  }

  // The engine's process id from its Hello, once it listens.
  pid_t engine_pid() {
    engine::test::LineClient c(27420, {.retry = 15s});
    if (!c.connected()) return -1;
    auto hello_line = c.line();
    if (!hello_line) return -1;
    auto hello = proto::read_to_ui(*hello_line);
    if (!hello) return -1;
    const auto* h = std::get_if<proto::to_ui::Hello>(&*hello);
    return h ? static_cast<pid_t>(h->hello.pid) : -1;
  }

  // The exit status; the signal that ended it as -signal; nothing when it did not end.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds wait) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, wait)) return {};
    if (pid == supervisor_) supervisor_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  pid_t web_child() {
    for (pid_t p : children_of(supervisor_))
      if (cmdline(p) == std::vector<std::string>{CV_EXE, "--web", "--child"}) return p;
    return -1;
  }

  fs::path home_;
  pid_t supervisor_ = -1;
};

TEST_F(SupervisorProcess, KilledEnginesComeBackWithGrowingDelaysThenInSafeModeAndSigtermQuits) {
  const std::string exe = CV_EXE;
  const pid_t first = engine_pid();
  ASSERT_GT(first, 0) << log();
  EXPECT_THAT(cmdline(first), ElementsAre(exe, "--engine"));
  ASSERT_TRUE(eventually([&] { return web_child() > 0; }, 5s)) << log();

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(logged("engine exited (signal: 9 (SIGKILL)), respawning in 1s")) << log();
  const pid_t second = engine_pid();
  ASSERT_GT(second, 0) << log();
  EXPECT_NE(second, first);
  EXPECT_THAT(cmdline(second), ElementsAre(exe, "--engine", "--respawn"));

  ASSERT_EQ(::kill(second, SIGKILL), 0);
  ASSERT_TRUE(logged("engine exited (signal: 9 (SIGKILL)), respawning in 2s")) << log();
  const pid_t third = engine_pid();
  ASSERT_GT(third, 0) << log();
  EXPECT_THAT(cmdline(third), ElementsAre(exe, "--engine", "--respawn"));

  // The third end within 30 s: the next start is safe.
  ASSERT_EQ(::kill(third, SIGKILL), 0);
  ASSERT_TRUE(logged("engine crashed 3 times in 30 s: starting it without the autosave")) << log();
  const pid_t fourth = engine_pid();
  ASSERT_GT(fourth, 0) << log();
  EXPECT_THAT(cmdline(fourth), ElementsAre(exe, "--engine", "--safe", "--respawn"));
  const pid_t web = web_child();
  ASSERT_GT(web, 0);

  // SIGTERM to the supervisor is a quit: the engine is asked over its port and stops with
  // status 0, the supervisor ends with 0, and the web child ends with its input.
  ASSERT_EQ(::kill(supervisor_, SIGTERM), 0);
  EXPECT_EQ(wait_exit(supervisor_, 15s), 0) << log();
  EXPECT_TRUE(logged("stop signal: quitting")) << log();
  EXPECT_TRUE(logged("shutdown requested")) << log();
  EXPECT_TRUE(logged("engine stopped, supervisor exits")) << log();
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(fourth)));
  EXPECT_EQ(wait_exit(web, 5s), 0);
}

TEST_F(SupervisorProcess, TheWebChildEndsWhenTheSupervisorIsKilled) {
  const pid_t engine = engine_pid();
  ASSERT_GT(engine, 0) << log();
  pid_t web = -1;
  ASSERT_TRUE(eventually([&] { return (web = web_child()) > 0; }, 5s)) << log();
  ASSERT_EQ(::kill(supervisor_, SIGKILL), 0);
  EXPECT_EQ(wait_exit(supervisor_, 5s), -SIGKILL);
  EXPECT_EQ(wait_exit(web, 5s), 0);
  // The engine outlives a killed supervisor; it is ended when the test tears down.
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(engine)));
}

}  // namespace
