// The supervisor on the real spawner, with a scripted stand-in for the executable.

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process/process.hpp"
#include "src/engine/supervise/supervise.hpp"

namespace engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kFake = CV_FAKE_CHILD;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The reports of one kind in the fake's folder, oldest first (by the order they appeared).
std::vector<fs::path> reports(const fs::path& dir, const std::string& kind) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (name.starts_with(kind + "-") && !name.ends_with(".tmp")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return fs::last_write_time(a) < fs::last_write_time(b);
  });
  return out;
}

pid_t pid_of(const fs::path& report) {
  const auto name = report.filename().string();
  return std::stoi(name.substr(name.find('-') + 1));
}

class SupervisedFake : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cv-supervise-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    ::setenv("CV_FAKE_DIR", dir_.c_str(), 1);
    ::unsetenv("CV_FAKE_WEB_LINES");
  }
  void TearDown() override {
    for (auto& t : threads_) t.join();
    fs::remove_all(dir_);
    ::unsetenv("CV_FAKE_DIR");
    ::unsetenv("CV_FAKE_ENGINE");
  }

  // The real dependencies, but no engine port, no power-off, joinable threads and the log
  // kept here.
  SupervisorDeps deps() {
    auto d = real_supervisor_deps();
    d.shut_down = [] {};
    d.power_off = [] { return tl::expected<void, std::string>(tl::unexpect, "not in tests"); };
    d.start_thread = [this](std::function<void()> job) { threads_.emplace_back(std::move(job)); };
    d.log = [this](spdlog::level::level_enum, const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    };
    return d;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  fs::path dir_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(SupervisedFake, EnginesStartWithTheirArgumentsAndNoSignalBlockedOrIgnored) {
  ::setenv("CV_FAKE_ENGINE", "crash-once", 1);
  // The supervisor's own thread blocks what the role blocks; none of it reaches a child.
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, &old);
  SupervisorCells cells;
  Supervisor sup(cells, deps());
  sup.engine_loop(kFake);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  const auto engines = reports(dir_, "engine");
  ASSERT_EQ(engines.size(), 2u);
  const auto first = lines_of(slurp(engines[0]));
  const auto second = lines_of(slurp(engines[1]));
  EXPECT_THAT(first, ::testing::ElementsAre(kFake, "--engine", "SigBlk:\t0000000000000000",
                                            ::testing::StartsWith("SigIgn:")));
  EXPECT_THAT(second,
              ::testing::ElementsAre(kFake, "--engine", "--respawn", "SigBlk:\t0000000000000000",
                                     ::testing::StartsWith("SigIgn:")));
  EXPECT_THAT(log(), ::testing::ElementsAre("engine exited (exit status: 1), respawning in 1s",
                                            "engine stopped, supervisor exits"));
  EXPECT_EQ(cells.engine_pid, 0u);
}

TEST_F(SupervisedFake, AQuitTheEngineIgnoresEndsWithSigkillThroughItsPidfd) {
  ::setenv("CV_FAKE_ENGINE", "hang", 1);
  SupervisorCells cells;
  Supervisor sup(cells, deps());
  std::thread loop([&] { sup.engine_loop(kFake); });
  ASSERT_TRUE(
      eventually([&] { return cells.engine_pid != 0 && !reports(dir_, "engine").empty(); }));
  const pid_t engine = pid_of(reports(dir_, "engine").front());
  EXPECT_EQ(static_cast<pid_t>(cells.engine_pid.load()), engine);
  // The fake ignores SIGTERM and has no port to hear a shut-down on.
  ::kill(engine, SIGTERM);

  const auto asked = Clock::now();
  cells.quit_asked = true;
  sup.stop_engine();
  loop.join();
  // Killed after the 2 s wait, and reaped by the supervisor.
  EXPECT_GE(Clock::now() - asked, 2s);
  EXPECT_THAT(log(), ::testing::ElementsAre("the engine didn't stop: killing it",
                                            "quit asked, supervisor exits"));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(engine)));
  EXPECT_EQ(cells.engine_pid, 0u);
  EXPECT_TRUE(eventually([&] { return !cells.stopping; }));
}

TEST_F(SupervisedFake, TheWebChildEndsWhenItsSupervisorIsKilled) {
  // Orphans come to this process, so the test can see them end and leaves none behind.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ::setenv("CV_FAKE_ENGINE", "hang", 1);
  auto sup = platform::process::spawn({.argv = {kFake, "--engine", "--supervise"},
                                       .out = platform::process::Stream::Null,
                                       .err = platform::process::Stream::Null});
  ASSERT_TRUE(sup) << sup.error();
  ASSERT_TRUE(eventually(
      [&] { return !reports(dir_, "engine").empty() && !reports(dir_, "web").empty(); }));
  const pid_t engine = pid_of(reports(dir_, "engine").front());
  const pid_t web = pid_of(reports(dir_, "web").front());

  ASSERT_TRUE(sup->handle().kill());
  auto gone = sup->wait();
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(gone->signal, SIGKILL);

  // Its input pipe closed with the supervisor: the web child ends by itself.
  int status = -1;
  EXPECT_TRUE(eventually([&] { return ::waitpid(web, &status, WNOHANG) == web; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The engine is not tied to it and runs on: ended here.
  EXPECT_EQ(::waitpid(engine, nullptr, WNOHANG), 0);
  ::kill(engine, SIGKILL);
  EXPECT_EQ(::waitpid(engine, nullptr, 0), engine);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace engine
