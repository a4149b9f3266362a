#pragma once
// For tests: an X server of the test program's own (Xvfb on a display it picks), made the
// program's DISPLAY before anything opens a connection. Without Xvfb, `display()` is empty
// and tests skip.
//
// The server is started through an intermediate process, so it is no child of the test
// program (tests that check for leftover children stay meaningful), and with -terminate, so
// a test program that dies leaves no server behind: it ends when its last client goes (the
// program keeps its own connection open until it ends).

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace platform::x11::testing {

class Xvfb {
 public:
  // `extra` goes on the server's command line (such as "-extension", "XTEST").
  explicit Xvfb(const char* screen = "1280x800x24", std::vector<const char*> extra = {}) {
    std::vector<const char*> argv = {"Xvfb", "-displayfd", "1", "-screen", "0", screen,
                                     "-nolisten", "tcp", "-terminate"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(nullptr);
    int out[2], ids[2];
    if (::pipe(out) != 0) return;
    if (::pipe(ids) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    const pid_t mid = ::fork();
    if (mid == 0) {
      ::setsid();
      const pid_t x = ::fork();
      if (x == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(null, 2);
        ::execvp("Xvfb", const_cast<char* const*>(argv.data()));
        ::_exit(127);
      }
      (void)!::write(ids[1], &x, sizeof x);
      ::_exit(0);
    }
    ::close(out[1]);
    ::close(ids[1]);
    if (mid > 0) {
      ::waitpid(mid, nullptr, 0);
      if (::read(ids[0], &pid_, sizeof pid_) != sizeof pid_) pid_ = -1;
      std::string number;
      char ch;
      while (::read(out[0], &ch, 1) == 1 && ch != '\n') number += ch;
      if (!number.empty()) {
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
      }
    }
    ::close(out[0]);
    ::close(ids[0]);
  }
  ~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Not our child: wait for it to be gone (or a zombie for its new parent to reap).
    for (int i = 0; i < 200 && running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  // One server for the whole test program, started on first use.
  static const Xvfb& shared() {
    static Xvfb x;
    return x;
  }

 private:
  bool running() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state != "Z";
  }
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace platform::x11::testing
