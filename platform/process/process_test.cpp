// Real children: /bin/sh and friends started through the spawner.

#include "platform/process/process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace platform::process {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string status_field(const std::string& status, const std::string& name) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) {
      auto v = line.substr(name.size() + 1);
      return v.substr(v.find_first_not_of(" \t"));
    }
  return "missing";
}

TEST(RunCapture, CollectsBothOutputsAndHowItEnded) {
  struct Case {
    std::vector<std::string> argv;
    std::string out, err;
    Exit exit;
    std::string text;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "echo out; echo err >&2; exit 7"},
       "out\n",
       "err\n",
       {7, 0},
       "exit status: 7"},
      // Found through PATH.
      {{"sh", "-c", "printf x"}, "x", "", {0, 0}, "exit status: 0"},
      {{"/bin/sh", "-c", "kill -9 $$"}, "", "", {0, SIGKILL}, "signal: 9 (SIGKILL)"},
      {{"/bin/sh", "-c", "kill -TERM $$"}, "", "", {0, SIGTERM}, "signal: 15 (SIGTERM)"},
      // No core limit: no dump, whatever the system's core pattern.
      {{"/bin/sh", "-c", "ulimit -c 0; kill -SEGV $$"},
       "",
       "",
       {0, SIGSEGV},
       "signal: 11 (SIGSEGV)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    auto r = run_capture(c.argv);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
    EXPECT_EQ(r->exit, c.exit);
    EXPECT_EQ(describe(r->exit), c.text);
  }
  EXPECT_EQ(describe({.signal = SIGSEGV, .core = true}), "signal: 11 (SIGSEGV) (core dumped)");
  // A large output in both streams at once does not stall the child.
  auto big =
      run_capture({"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"});
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->out.size(), 300000u);
  EXPECT_EQ(big->err.size(), 200000u);
}

TEST(RunCapture, AProgramThatCannotRunIsAnError) {
  for (const char* program : {"/nonexistent/program", "no-such-program-anywhere"}) {
    auto r = run_capture({program});
    ASSERT_FALSE(r) << program;
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  }
  EXPECT_FALSE(run_capture({}));
}

TEST(Spawn, ChildStartsWithNoSignalBlockedOrIgnored) {
  // This thread blocks and this process ignores signals; none of it reaches the child.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ign {
  }, old_int{}, old_pipe{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ign, &old_int);
  sigaction(SIGPIPE, &ign, &old_pipe);

  auto r = run_capture({"/bin/cat", "/proc/self/status"});

  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(status_field(r->out, "SigBlk"), "0000000000000000");
  // Signals 32 and 33 belong to the C library's threads, which set them up in every
  // program; the spawn leaves them ignored and no other.
  const auto ignored = std::stoull(status_field(r->out, "SigIgn"), nullptr, 16);
  EXPECT_EQ(ignored & ~0x180000000ull, 0u) << status_field(r->out, "SigIgn");
}

TEST(Spawn, OnlyTheThreeStandardStreamsAreInherited) {
  // A descriptor opened without close-on-exec, and the pipes and pidfd of another child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_GE(::dup2(leaked, 60), 0);
  auto other = spawn({.argv = {"/bin/cat"}, .in = Stream::Pipe, .out = Stream::Pipe});
  ASSERT_TRUE(other) << other.error();

  auto r = run_capture({"/bin/sh", "-c", "ls /proc/$$/fd"});
  ::close(60);
  ::close(leaked);
  ASSERT_TRUE(r) << r.error();
  std::set<std::string> fds;
  std::istringstream in(r->out);
  for (std::string fd; in >> fd;) fds.insert(fd);
  // The shell's own: standard input, output and error only.
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"})) << r->out;
}

TEST(Spawn, PipesCarryInputAndOutputAndCloseOnRequest) {
  auto c = spawn({.argv = {"/bin/cat"}, .in = Stream::Pipe, .out = Stream::Pipe});
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(::write(c->in_fd(), "hello\n", 6), 6);
  c->close_in();  // cat ends at end of input
  std::string got;
  char buf[64];
  for (ssize_t n; (n = ::read(c->out_fd(), buf, sizeof buf)) > 0;) got.append(buf, n);
  EXPECT_EQ(got, "hello\n");
  auto e = c->wait();
  ASSERT_TRUE(e) << e.error();
  EXPECT_TRUE(e->success());
  // A second wait answers the same.
  EXPECT_EQ(c->wait(), e);
}

TEST(Spawn, AKillThroughAHandleCopyReachesTheChildAndLaterOnesAreHarmless) {
  auto c = spawn({.argv = {"/bin/sleep", "100"}});
  ASSERT_TRUE(c) << c.error();
  const Handle h = c->handle();
  auto none = c->wait_for(50ms);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  std::thread killer([h] { EXPECT_TRUE(h.kill()); });
  auto e = c->wait();
  killer.join();
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->signal, SIGKILL);
  // Reaped: the process is gone for good, so a kill finds nothing and is not a failure.
  EXPECT_TRUE(h.kill());
  EXPECT_TRUE(h.signal(SIGTERM));
  EXPECT_FALSE(Handle{}.kill());
}

// In a pid namespace of its own, the id of a reaped child is handed to a new process on
// purpose; a late kill through the old handle must miss it. A forked helper makes the
// namespace and forks its first process, which runs the steps: when that one ends, the
// namespace and everything in it end too.
TEST(Spawn, ALateKillMissesAProcessThatReusedTheId) {
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(77);
    const pid_t first = ::fork();
    if (first < 0) ::_exit(77);
    if (first > 0) {
      int st = 0;
      ::waitpid(first, &st, 0);
      ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 1);
    }
    const int code = [] {
      auto old = spawn({.argv = {"/bin/sleep", "100"}});
      if (!old) return 2;
      const Handle late = old->handle();
      const pid_t id = old->pid();
      if (!late.kill() || !old->wait()) return 3;
      // The next id handed out is the old one.
      {
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        last << id - 1;
        last.close();
        if (!last) return 78;
      }
      auto reused = spawn({.argv = {"/bin/sleep", "100"}});
      if (!reused) return 4;
      if (reused->pid() != id) return 79;
      if (!late.kill()) return 5;  // already gone: not a failure
      auto alive = reused->wait_for(std::chrono::milliseconds(200));
      if (!alive || *alive) return 6;  // the new process was hit
      return 0;
    }();
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) >= 77)
    GTEST_SKIP() << "needs a pid namespace and ns_last_pid (root): " << WEXITSTATUS(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Spawn, AChildLeftRunningIsKilledAndReapedWithItsOwner) {
  pid_t pid = 0;
  {
    auto c = spawn({.argv = {"/bin/sleep", "100"}});
    ASSERT_TRUE(c) << c.error();
    pid = c->pid();
  }
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, TheEnvironmentIsTheCallersOrTheGivenOne) {
  ::setenv("CV_PROCESS_TEST", "inherited", 1);
  auto own = run_capture({"/bin/sh", "-c", "printf %s \"$CV_PROCESS_TEST\""});
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->out, "inherited");
  auto c = spawn({.argv = {"/bin/sh", "-c", "printf %s \"$CV_PROCESS_TEST\""},
                  .out = Stream::Pipe,
                  .env = std::vector<std::string>{"CV_PROCESS_TEST=given"}});
  ASSERT_TRUE(c) << c.error();
  char buf[32];
  const ssize_t n = ::read(c->out_fd(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "given");
  EXPECT_TRUE(c->wait());
  ::unsetenv("CV_PROCESS_TEST");
}

TEST(SpawnDetached, RunsInASessionOfItsOwnAndIsReaped) {
  std::string pattern = (fs::temp_directory_path() / "cv-process-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path out = dir / "sid";
  auto pid = spawn_detached({"/bin/sh", "-c",
                             "cut -d' ' -f6 /proc/$$/stat > " + out.string() + ".tmp; mv " +
                                 out.string() + ".tmp " + out.string()});
  ASSERT_TRUE(pid) << pid.error();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(out) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  std::string sid;
  std::ifstream(out) >> sid;
  EXPECT_EQ(sid, std::to_string(*pid));
  // The background thread reaps it: no zombie stays in the process table.
  const fs::path proc = "/proc/" + std::to_string(*pid);
  bool reaped = false;
  while (!(reaped = !fs::exists(proc)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(reaped);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform::process
