#pragma once
// Test fixture: a private network of namespaces joined by one bridge in a hub namespace
// (multicast snooping off, so every member hears every group), members at 198.18.0.N/24 with
// fixed MAC addresses 02:00:00:00:00:0N. Everything is removed in the destructor, processes
// started in the members first; the next hub removes the namespaces of a test process that
// ended without its destructor (killed at a timeout). Needs root and the ip tool.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "aoip/src/private_net.hpp"
#include "aoip/src/sock.hpp"

namespace aoip::testing {

class Hub {
 public:
  // Members are named by one letter each ('a', 'b', …).
  static std::optional<Hub> make(const std::string& members) {
    if (::geteuid() != 0 || std::system("ip -V >/dev/null 2>&1") != 0) return std::nullopt;
    remove_orphans();
    Hub h;
    h.tag_ = "cvaoip" + std::to_string(::getpid());
    h.members_ = members;
    h.made_ = true;
    bool ok = h.sh("ip netns add " + h.hub()) && h.sh("ip -n " + h.hub() + " link set lo up") &&
              h.sh("ip -n " + h.hub() + " link add br0 type bridge mcast_snooping 0") &&
              h.sh("ip -n " + h.hub() + " link set br0 up");
    for (std::size_t i = 0; ok && i < members.size(); ++i) {
      const std::string m = h.ns(members[i]), port = std::string("p") + members[i];
      const std::string n = std::to_string(i + 1);
      ok = h.sh("ip netns add " + m) && h.sh("ip -n " + m + " link set lo up") &&
           h.sh("ip -n " + h.hub() + " link add " + port + " type veth peer name e0 netns " + m) &&
           h.sh("ip -n " + h.hub() + " link set " + port + " master br0") &&
           h.sh("ip -n " + h.hub() + " link set " + port + " up") &&
           h.sh("ip -n " + m + " link set e0 address 02:00:00:00:00:0" + n) &&
           h.sh("ip -n " + m + " addr add 198.18.0." + n + "/24 dev e0") &&
           h.sh("ip -n " + m + " link set e0 up") &&
           h.sh("ip -n " + m + " route add 224.0.0.0/4 dev e0");
    }
    if (!ok) return std::nullopt;  // the destructor removes what was made
    return h;
  }

  Hub(Hub&& o) noexcept : tag_(o.tag_), members_(o.members_), made_(o.made_) { o.made_ = false; }
  Hub(const Hub&) = delete;
  ~Hub() {
    if (!made_) return;
    for (char m : members_) {
      // Processes our tests started in the member: by their ids, then the namespace.
      FILE* p = ::popen(("ip netns pids " + ns(m) + " 2>/dev/null").c_str(), "r");
      if (p != nullptr) {
        int pid = 0;
        while (std::fscanf(p, "%d", &pid) == 1)
          if (pid > 1 && pid != ::getpid()) ::kill(pid, SIGKILL);
        ::pclose(p);
      }
      sh("ip netns del " + ns(m) + " 2>/dev/null");
    }
    sh("ip netns del " + hub() + " 2>/dev/null");
  }

  // The namespaces of test processes that ended without their destructor (killed at a
  // timeout, say): named by a process that no longer exists, so nobody else uses them.
  static void remove_orphans() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
      const std::string name = e.path().filename().string();
      constexpr std::string_view kPrefix = "cvaoip";
      if (name.rfind(kPrefix, 0) != 0) continue;
      const auto dash = name.find('-', kPrefix.size());
      if (dash == std::string::npos || dash == kPrefix.size()) continue;
      const std::string digits = name.substr(kPrefix.size(), dash - kPrefix.size());
      if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(digits));
      if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
      sh("ip netns del " + name);
    }
  }

  std::string ns(char member) const { return tag_ + "-" + member; }
  std::string hub() const { return tag_ + "-hub"; }
  sock::Ip4 addr(char member) const {
    return sock::ip4(198, 18, 0, static_cast<std::uint8_t>(members_.find(member) + 1));
  }
  // The PTP clock identity a daemon derives from the member's MAC address.
  std::uint64_t clock_id(char member) const {
    return 0x020000FFFE000000ull | (members_.find(member) + 1);
  }

 private:
  Hub() = default;
  static bool sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
  }
  std::string tag_;
  std::string members_;
  bool made_ = false;
};

// Starts `argv` inside the named namespace with its output in `log`; the child's pid.
inline pid_t spawn_in(const std::string& netns, const std::vector<std::string>& argv,
                      const std::string& log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int fd = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(127);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out >= 0) ::dup2(out, 1), ::dup2(out, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace aoip::testing
