// The real executable in the scan role.

#include "src/plugin_host/scan.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bundle/folders.hpp"
#include "src/plugin_host/vst3/testing.hpp"

namespace plugin_host {
namespace {

namespace fs = std::filesystem;
using vst3::testing::Vst3Home;

struct Run {
  int status = -1;  // exit status, or -signal
  std::string out, err;
};

// Runs the built executable with its output and error on pipes, gathers both until they close,
// then collects the exit status.
Run run_scan(std::vector<std::string> args) {
  args.insert(args.begin(), CV_EXE);
  int out[2], err[2];
  // O_CLOEXEC closes the child's original pipe ends at exec, while the copies made by dup2 stay
  // open. Only descriptors 1 and 2 then hold the pipes, so end of file comes when the scanner is
  // gone.
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The pointers lead into the strings of args, which must not change before execv; the list has
    // to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Run r;
  // Both pipes are watched together, since a child that fills one would block while the parent
  // waited on the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && ::poll(fds, 2, 20000) > 0) {
    for (int k = 0; k < 2; ++k) {
      // POLLHUP can come with data still in the pipe, so it is read like POLLIN until read gives
      // 0.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[k].fd);
        // poll skips negative descriptors, so a finished stream no longer wakes the loop.
        fds[k].fd = -1;
        --open;
      } else {
        (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  // Death by a signal is made negative, so signal 11 gives -11 and cannot be confused with an exit
  // code.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  return r;
}

TEST(ScanRole, Answers) {
  Vst3Home home;
  const fs::path foreign = home.folder() / "foreign.vst3";
  const fs::path so = platform::bundle::binary_path(foreign);
  fs::create_directories(so.parent_path());
  {
    // A bare 64-byte ELF header is enough for the scan to name the foreign machine; its number is
    // stored low byte first.
    std::string h(64, '\0');
    h.replace(0, 4,
              "\x7f"
              "ELF");
    h[4] = 2;
    h[5] = 1;
    const auto m = platform::bundle::other_machine(platform::bundle::kNativeMachine);
    h[18] = static_cast<char>(m & 0xff);
    h[19] = static_cast<char>(m >> 8);
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // scan starts.
    std::ofstream(so, std::ios::binary) << h;
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // A bundle that fails to load is still an answered scan: status 0 with an Err line. Only the
  // missing path gives 2 and no output.
  const std::vector<Case> cases = {
      {{"--scan"}, 2, ""},
      {{"--scan", (home.folder() / "missing.vst3").string()}, 0, "{\"Err\":\"not a bundle\"}\n"},
      {{"--scan", home.install("cv_empty")}, 0, "{\"Ok\":[]}\n"},
      {{"--scan", home.install("cv_ab")},
       0,
       "{\"Ok\":[{\"name\":\"A\",\"category\":\"Dynamics\"},{\"name\":\"B\",\"category\":\"EQ\"}]}"
       "\n"},
      {{"--scan", home.install("broken_no_factory")},
       0,
       "{\"Err\":\"no GetPluginFactory: not a VST3\"}\n"},
      {{"--scan", foreign.string()},
       0,
       "{\"Err\":\"aarch64 only: see aarch64 Plugins (Settings › General › Engine)\"}\n"},
      {{"--scan", home.install("d_states")},
       0,
       "{\"Ok\":[{\"name\":\"States\",\"category\":\"\"}]}\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_scan(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
}

TEST(ScanRole, FxAndStereoMakeNoCategory) {
  Vst3Home home;
  const auto r = run_scan({"--scan", home.install("cv_misfits")});
  EXPECT_EQ(r.status, 0);
  // Searching for single entries keeps the test independent of their order and of the bundle's
  // other classes.
  EXPECT_NE(r.out.find("{\"name\":\"Fx Stereo\",\"category\":\"\"}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"name\":\"Mono Only\",\"category\":\"EQ\"}"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Not Audio"), std::string::npos) << r.out;
}

TEST(ScanRole, WhatAPluginPrintsGoesToStandardError) {
  Vst3Home home;
  const auto r = run_scan({"--scan", home.install("cv_chatty")});
  EXPECT_EQ(r.status, 0);
  // The exact match proves that the plug-in's own text did not get into the protocol output.
  EXPECT_EQ(r.out, "{\"Ok\":[{\"name\":\"CV Chatty\",\"category\":\"\"}]}\n");
  EXPECT_NE(r.err.find("CV Chatty says hello"), std::string::npos) << r.err;
}

TEST(ScanRole, ACrashOnEntryEndsOnlyTheScanner) {
  Vst3Home home;
  const auto r = run_scan({"--scan", home.install("cv_crash_entry")});
  // A negative status means a signal ended the scanner. The output is empty because the answer is
  // written only after the bundle has been loaded and listed.
  EXPECT_LT(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(ScanRole, WritesGoToTheSetAsideDescriptor) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_TRUE(write_out(p[1], "one line\n"));
  ::close(p[1]);
  // Zeroed so that the 9 bytes read are followed by the terminator the string comparison needs.
  char buf[32] = {};
  EXPECT_EQ(::read(p[0], buf, sizeof buf), 9);
  EXPECT_STREQ(buf, "one line\n");
  ::close(p[0]);
  ::signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  // With SIGPIPE ignored, writing to a pipe without a reader returns an error instead of ending
  // the test process.
  EXPECT_FALSE(write_out(p[1], "nobody reads\n"));
  ::close(p[1]);
}

}  // namespace
}  // namespace plugin_host
