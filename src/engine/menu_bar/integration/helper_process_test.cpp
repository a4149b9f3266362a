// The real executable under the name "Corvalune Engine", in a network namespace of the
// test process's own (the engine's and the listener's fixed ports are free there and
// nothing leaves the machine) with a temporary HOME.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ns/ns_testing.hpp"
#include "platform/testing/children.hpp"
#include "src/engine/menu_bar/testing/xvfb.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/engine/testing/process_tree.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using engine::test::children_of;
using engine::test::read_text;
using platform::ns::testing::private_net;

class HelperProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
    // The helper's engine and web child come to this process if the helper goes first.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::string pattern = (fs::temp_directory_path() / "cv-menu-bar-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
  }

  void TearDown() override {
    if (helper_ > 0) {
      ::kill(helper_, SIGKILL);
      ::waitpid(helper_, nullptr, 0);
    }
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

  // "Corvalune Engine" with no role flag, the temporary HOME and `extra` environment.
  void start(std::vector<std::string> env_text) {
    env_text.push_back("HOME=" + home_.string());
    // Its private runtime files (the status-bar icon) go where the test removes them.
    fs::create_directory(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    env_text.push_back("XDG_RUNTIME_DIR=" + (home_ / "run").string());
    env_text.push_back("PATH=/usr/bin:/bin");
    // A sanitizer build's settings (suppressions, halting) reach the helper too.
    env_text = platform::testing::with_sanitizer_env(std::move(env_text));
    std::vector<char*> envp = platform::testing::envp_of(env_text);
    std::string exe = CV_HELPER_EXE;
    char* argv[] = {exe.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string err = (home_ / "stderr").string();
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ASSERT_EQ(::posix_spawn(&helper_, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }

  // The helper's exit status once it ends within `limit`.
  std::optional<int> exit_within(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      int status = 0;
      if (::waitpid(helper_, &status, WNOHANG) == helper_) {
        helper_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  std::string log() { return read_text(home_ / "stderr"); }

  // The engine the helper's supervisor started greets a client.
  void engine_up() {
    engine::test::LineClient client(27420, {.retry = 15000ms});
    ASSERT_TRUE(client.connected()) << log();
    auto hello = client.line();
    ASSERT_TRUE(hello) << log();
    EXPECT_EQ(hello->rfind("{\"Hello\"", 0), 0u) << *hello;
  }

  fs::path home_;
  pid_t helper_ = -1;
};

// No display at all, or one that cannot be reached: the supervisor alone.
TEST_F(HelperProcess, HeadlessEndsWithStatusZeroAfterShutdown) {
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, std::vector<std::string>{"DISPLAY=:4999"}}) {
    SCOPED_TRACE(env.empty() ? "no DISPLAY" : env[0]);
    start(env);
    engine_up();
    {
      engine::test::LineClient client(27420, {.retry = 5000ms});
      ASSERT_TRUE(client.connected());
      ASSERT_TRUE(client.send("\"Shutdown\"\n"));
      EXPECT_TRUE(client.closed_by_engine(10s));
    }
    EXPECT_EQ(exit_within(15s), 0) << log();
    EXPECT_NE(log().find("no GUI session: no menu-bar item"), std::string::npos) << log();
    // It says who launched it, and under which name.
    EXPECT_NE(log().find("engine helper launched, parent pid " + std::to_string(::getpid()) +
                         ", \"" CV_HELPER_EXE "\""),
              std::string::npos)
        << log();
  }
}

TEST_F(HelperProcess, WithAMenuTheSystemsQuitEndsEngineAndHelper) {
  if (std::system("command -v Xvfb dbus-daemon >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs Xvfb and dbus-daemon";
  engine::menu_bar::test::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb could not start";
  // The menu's indicator library talks to the session bus: one of the test's own.
  engine::menu_bar::test::SessionBus bus(home_.string());
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon could not start";
  start({"DISPLAY=" + x.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  engine_up();
  // The menu side comes up beside the supervisor's engine, not before it: wait for its icon.
  const fs::path icon = home_ / "run" / "corvalune-menu-bar" / "corvalune-engine.png";
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (!fs::exists(icon) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(icon)) << log();
  // Looked for once the icon shows the helper has chosen its session.
  EXPECT_EQ(log().find("no GUI session"), std::string::npos) << log();
  ASSERT_EQ(::kill(helper_, SIGTERM), 0);
  EXPECT_EQ(exit_within(15s), 0) << log();
  EXPECT_NE(log().find("menu bar: the system quits the helper"), std::string::npos) << log();
  EXPECT_NE(log().find("engine shut down"), std::string::npos) << log();
}

}  // namespace
