#pragma once
// For tests: network and mount namespaces of their own, so that what a test binds, joins, sends
// or mounts is seen by nothing outside it. Every maker needs root (or CAP_SYS_ADMIN) and says
// when it could not make its namespace; the test then skips. What an object makes goes with it.
//
// A namespace belongs to the calling thread and passes to the threads and processes it starts
// afterwards; `enter` and the once-per-process makers are called before the test starts any.

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/children.hpp"

namespace platform::ns::testing {

// Runs a shell command with its output discarded; true when it succeeded.
inline bool sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// What `cmd` printed on its standard output.
inline std::string output_of(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 512> b;
    while (std::fgets(b.data(), b.size(), p)) out += b.data();
    ::pclose(p);
  }
  return out;
}

inline bool can_make_networks() {
  return ::geteuid() == 0 && std::system("ip -V >/dev/null 2>&1") == 0;
}

// The loopback interface of the calling thread's network namespace up (and able to carry
// multicast when asked).
inline bool loopback_up(bool multicast = true) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq r{};
  std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &r) == 0;
  r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP | (multicast ? IFF_MULTICAST : 0));
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &r) == 0;
  ::close(s);
  return ok;
}

// Moves the calling thread into a network namespace: a name under /run/netns, or a path such
// as /proc/<pid>/ns/net. Safe in a forked child (system calls only, no allocation when given a
// path).
inline bool enter(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}
inline std::string path_of(const std::string& name_or_path) {
  return name_or_path.rfind('/', 0) == 0 ? name_or_path : "/run/netns/" + name_or_path;
}
inline bool enter(const std::string& name_or_path) { return enter(path_of(name_or_path).c_str()); }

// Once per process: the calling thread in a network namespace of its own with only loopback,
// up (no multicast on it). False when not permitted.
inline bool private_net() {
  static const bool ok = ::unshare(CLONE_NEWNET) == 0 && loopback_up(false);
  return ok;
}

// Runs `f` on a thread moved into the named namespace; sockets it opens stay in that
// namespace. `fallback` when the namespace cannot be entered.
template <class T>
T on_thread_in(const std::string& ns, const std::function<T()>& f, T fallback) {
  T out = std::move(fallback);
  std::thread t([&] {
    if (enter(ns)) out = f();
  });
  t.join();
  return out;
}

// Collects failed expectations inside a child.
struct Checks {
  std::string failures;
  void operator()(bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  }
};

// What a check's child gave (`got`, its result and the end mark) and how it ended (`status`,
// as `waitpid` gave it) make its result: the failures, each a line; nothing when the child
// could not enter its namespace.
inline constexpr char kCheckDone = '\x04';
inline std::optional<std::string> verdict(std::string got, int status) {
  const bool done = !got.empty() && got.back() == kCheckDone;
  if (done) got.pop_back();
  if (done && got == "\x01" && platform::testing::ending(status).empty()) return std::nullopt;
  if (!done) got += "the check in its child process ended before it gave its result\n";
  if (const std::string e = platform::testing::ending(status); !e.empty())
    got += "the check's child process " + e + "\n";
  return got;
}

// Runs `check` in a child: inside the named namespace when one is given, else in a fresh one
// with only loopback. The check's failures ("" when it passed), or nothing when no namespace
// could be entered (not root): the caller skips. A child that ended before it gave its result
// (an exit or abort in the check, or a sanitizer's report) or ended other than with status 0
// is a failure that says how it ended.
inline std::optional<std::string> in_child(const std::function<std::string()>& check,
                                           const std::string& named = {}) {
  // Made before the fork: the child of a process with threads should allocate no more than
  // its check does.
  const std::string path = named.empty() ? std::string() : path_of(named);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    const bool entered = named.empty() ? ::unshare(CLONE_NEWNET) == 0 : enter(path.c_str());
    if (!entered) {
      out = "\x01";
    } else if (named.empty() && !loopback_up()) {
      out = "loopback did not come up";
    } else {
      out = check();
    }
    // The last byte says the check ran to its end: an empty result is then a pass.
    out += kCheckDone;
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
  if (::waitpid(pid, &status, 0) != pid) return "the check's child process was lost";
  return verdict(std::move(got), status);
}

namespace detail {
[[noreturn]] inline void exec(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}
}  // namespace detail

// Starts `argv` with its output discarded; the child's pid.
inline pid_t start_quiet(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  detail::exec(argv);
}

// Starts `argv` inside the named namespace with its output in `log`; the child's pid.
inline pid_t spawn_in(const std::string& ns, const std::vector<std::string>& argv,
                      const std::string& log) {
  const std::string path = path_of(ns);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (!enter(path.c_str())) ::_exit(127);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out >= 0) ::dup2(out, 1), ::dup2(out, 2);
  detail::exec(argv);
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A private network of namespaces joined by one bridge in a hub namespace (multicast snooping
// off, so every member hears every group), members at 198.18.0.N/24 with fixed MAC addresses
// 02:00:00:00:00:0N. Everything is removed in the destructor, processes started in the members
// first; the next hub removes the namespaces of a test process that ended without its
// destructor (killed at a timeout). Needs root and the ip tool.
class Hub {
 public:
  static constexpr std::string_view kPrefix = "cvaoip";

  // Members are named by one letter each ('a', 'b', …).
  static std::optional<Hub> make(const std::string& members) {
    if (!can_make_networks()) return std::nullopt;
    remove_orphans();
    Hub h;
    h.tag_ = std::string(kPrefix) + std::to_string(::getpid());
    h.members_ = members;
    h.made_ = true;
    bool ok = sh("ip netns add " + h.hub()) && sh("ip -n " + h.hub() + " link set lo up") &&
              sh("ip -n " + h.hub() + " link add br0 type bridge mcast_snooping 0") &&
              sh("ip -n " + h.hub() + " link set br0 up");
    for (std::size_t i = 0; ok && i < members.size(); ++i) {
      const std::string m = h.ns(members[i]), port = std::string("p") + members[i];
      const std::string n = std::to_string(i + 1);
      ok = sh("ip netns add " + m) && sh("ip -n " + m + " link set lo up") &&
           sh("ip -n " + h.hub() + " link add " + port + " type veth peer name e0 netns " + m) &&
           sh("ip -n " + h.hub() + " link set " + port + " master br0") &&
           sh("ip -n " + h.hub() + " link set " + port + " up") &&
           sh("ip -n " + m + " link set e0 address 02:00:00:00:00:0" + n) &&
           sh("ip -n " + m + " addr add 198.18.0." + n + "/24 dev e0") &&
           sh("ip -n " + m + " link set e0 up") &&
           sh("ip -n " + m + " route add 224.0.0.0/4 dev e0");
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
      sh("ip netns del " + ns(m));
    }
    sh("ip netns del " + hub());
  }

  // The namespaces of test processes that ended without their destructor (killed at a
  // timeout, say): named by a process that no longer exists, so nobody else uses them.
  static void remove_orphans() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
      const std::string name = e.path().filename().string();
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
  // The member's address, host order (198.18.0.N).
  std::uint32_t addr(char member) const {
    return (198u << 24) | (18u << 16) | static_cast<std::uint32_t>(members_.find(member) + 1);
  }
  // The PTP clock identity a daemon derives from the member's MAC address.
  std::uint64_t clock_id(char member) const {
    return 0x020000FFFE000000ull | (members_.find(member) + 1);
  }

 private:
  Hub() = default;
  std::string tag_;
  std::string members_;
  bool made_ = false;
};

// Two named namespaces `<tag>A-<pid>` and `<tag>B-<pid>` joined by a veth pair, A at
// 198.18.<subnet>.1/24 and B at .2; removed again whatever happens. Needs root and the ip tool;
// without them ok() is false.
class TwoNets {
 public:
  TwoNets(const std::string& tag, int subnet) {
    const std::string id = std::to_string(::getpid());
    a_ = tag + "A-" + id;
    b_ = tag + "B-" + id;
    const std::string va = tag + "a" + id, vb = tag + "b" + id;
    const std::string net = "198.18." + std::to_string(subnet) + ".";
    ok_ =
        ::geteuid() == 0 && sh("ip netns add " + a_) && sh("ip netns add " + b_) &&
        sh("ip link add " + va + " netns " + a_ + " type veth peer name " + vb + " netns " + b_) &&
        sh("ip -n " + a_ + " addr add " + net + "1/24 broadcast " + net + "255 dev " + va) &&
        sh("ip -n " + b_ + " addr add " + net + "2/24 broadcast " + net + "255 dev " + vb) &&
        sh("ip -n " + a_ + " link set " + va + " up") &&
        sh("ip -n " + b_ + " link set " + vb + " up") && sh("ip -n " + a_ + " link set lo up") &&
        sh("ip -n " + b_ + " link set lo up");
  }
  ~TwoNets() {
    leave();
    sh("ip netns del " + a_);
    sh("ip netns del " + b_);
  }
  TwoNets(const TwoNets&) = delete;
  TwoNets& operator=(const TwoNets&) = delete;

  bool ok() const { return ok_; }
  // Moves the calling thread (and the threads it starts afterwards) into namespace A.
  bool enter_a() {
    home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    return enter(a_);
  }
  void leave() {
    if (home_ >= 0) {
      (void)::setns(home_, CLONE_NEWNET);
      ::close(home_);
      home_ = -1;
    }
  }
  // `cmd` run in namespace B, as a command line.
  std::string in_b(const std::string& cmd) const { return "ip netns exec " + b_ + " " + cmd; }
  const std::string& b() const { return b_; }

 private:
  std::string a_, b_;
  bool ok_ = false;
  int home_ = -1;
};

// An unnamed network namespace held by a child that waits, loopback up; gone with the object.
class HeldNamespace {
 public:
  HeldNamespace() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const char ok = ::unshare(CLONE_NEWNET) == 0 ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char ok = '0';
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    ok_ = ok == '1';
    if (ok_) run("ip link set lo up");
  }
  HeldNamespace(const HeldNamespace&) = delete;
  HeldNamespace& operator=(const HeldNamespace&) = delete;
  ~HeldNamespace() { stop(pid_); }

  bool ok() const { return ok_; }
  std::string path() const { return "/proc/" + std::to_string(pid_) + "/ns/net"; }
  std::string pid() const { return std::to_string(pid_); }
  bool run(const std::string& command) const {
    return std::system(("nsenter -t " + pid() + " -n -- " + command).c_str()) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// A shell test that holds once `dev` is up with its carrier and no address still tentative
// (5 s at most): a program started before that sees the network change under it (Chromium
// fails its loads with ERR_NETWORK_CHANGED).
inline std::string settled_link(const std::string& dev) {
  return "sh -c 'for i in $(seq 500); do ip -o link show dev " + dev +
         " | grep -q \"state UP\" && [ -z \"$(ip -o addr show dev " + dev +
         " tentative)\" ] && exit 0; sleep 0.01; done; exit 1'";
}

// A veth pair: `ours` up in the calling thread's namespace at `here`, `theirs` up in `ns` at
// `there` (both with their prefix, "10.0.0.1/24"). Both ends are settled when it returns; their
// IPv6 link-local addresses skip duplicate detection (nothing else is on the pair).
inline bool veth(const HeldNamespace& ns, const std::string& ours, const std::string& theirs,
                 const std::string& here, const std::string& there) {
  const auto no_dad = [](const std::string& dev) {
    return "sysctl -qw net.ipv6.conf." + dev + ".accept_dad=0 2>/dev/null || true";
  };
  return ns.ok() &&
         std::system(("ip link add " + ours + " type veth peer name " + theirs + " netns " +
                      ns.pid() + " && { " + no_dad(ours) + "; } && ip addr add " + here +
                      " dev " + ours + " && ip link set " + ours + " up")
                         .c_str()) == 0 &&
         ns.run("sh -c '" + no_dad(theirs) + "'") &&
         ns.run("ip addr add " + there + " dev " + theirs) &&
         ns.run("ip link set " + theirs + " up") &&
         std::system(settled_link(ours).c_str()) == 0 && ns.run(settled_link(theirs));
}

}  // namespace platform::ns::testing
