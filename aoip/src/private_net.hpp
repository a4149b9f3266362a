#pragma once
// Test helper: runs a check in a child process inside a network namespace of its own, with
// only the loopback interface (up, multicast on), so sockets, group joins and sent packets
// never reach the machine's network. The namespace ends with the child.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace aoip::testing {

inline bool loopback_up() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq r{};
  std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &r) == 0;
  r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP | IFF_MULTICAST);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &r) == 0;
  ::close(s);
  return ok;
}

// Runs `check` in a child: inside the named namespace (/run/netns/<name>) when one is given,
// else in a fresh one with only loopback. The check's failures ("" when it passed), or nothing
// when no namespace could be entered (not root): the caller skips.
inline std::optional<std::string> in_net(const std::function<std::string()>& check,
                                         const std::string& named = {}) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    bool entered = false;
    if (named.empty()) {
      entered = ::unshare(CLONE_NEWNET) == 0;
    } else {
      const int fd = ::open(("/run/netns/" + named).c_str(), O_RDONLY | O_CLOEXEC);
      entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    }
    if (!entered) {
      out = "\x01";
    } else if (named.empty() && !loopback_up()) {
      out = "loopback did not come up";
    } else {
      out = check();
    }
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got == "\x01") return std::nullopt;
  if (!WIFEXITED(status)) return "the check crashed";
  return got;
}

inline std::optional<std::string> in_private_net(const std::function<std::string()>& check) {
  return in_net(check);
}

// Collects failed expectations inside the child.
struct Checks {
  std::string failures;
  void operator()(bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  }
};

}  // namespace aoip::testing
