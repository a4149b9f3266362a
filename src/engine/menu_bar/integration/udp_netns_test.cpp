// The console listener on a real socket: this test process lives in a network namespace of
// its own, a child process in a second one, the two joined by a veth pair; the child sends
// discovery datagrams across it, to this end's address or to a multicast group.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "discovery/ping.hpp"
#include "platform/ns/ns_testing.hpp"
#include "platform/process/process.hpp"
#include "src/engine/menu_bar/listener.hpp"

namespace engine::menu_bar {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHere = "10.77.0.1";
constexpr const char* kPeer = "10.77.0.2";
constexpr const char* kGroup = "239.77.0.1";

bool ip(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  auto r = platform::process::run_capture(args);
  return r && r->exit.success();
}

// The peer: a child in a network namespace of its own. It sends each datagram it is handed
// through its pipe (length, address, then bytes) to that address, port 27414, and ends when the
// pipe closes.
class Peer {
 public:
  Peer() {
    int go[2], ready[2];
    if (::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(go[1]);
      ::close(ready[0]);
      char ok = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
      (void)!::write(ready[1], &ok, 1);
      serve(go[0]);
    }
    ::close(go[0]);
    ::close(ready[1]);
    to_child_ = go[1];
    char ok = 0;
    ok_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~Peer() {
    if (to_child_ >= 0) ::close(to_child_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);  // its namespace and the veth pair go with it
    }
  }
  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }

  void send(const std::string& datagram, const char* to = kHere) {
    const auto n = static_cast<std::uint32_t>(datagram.size());
    in_addr a{};
    ::inet_pton(AF_INET, to, &a);
    (void)!::write(to_child_, &n, sizeof n);
    (void)!::write(to_child_, &a, sizeof a);
    (void)!::write(to_child_, datagram.data(), n);
  }

 private:
  // Only system calls from here: the child of a process that may have threads.
  [[noreturn]] static void serve(int from_parent) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(discovery::kPort);
    char buf[4096];
    for (;;) {
      std::uint32_t n = 0;
      if (::read(from_parent, &n, sizeof n) != sizeof n || n > sizeof buf) ::_exit(0);
      if (::read(from_parent, &to.sin_addr, sizeof to.sin_addr) != sizeof to.sin_addr) ::_exit(0);
      std::uint32_t got = 0;
      while (got < n) {
        const ssize_t r = ::read(from_parent, buf + got, n - got);
        if (r <= 0) ::_exit(0);
        got += static_cast<std::uint32_t>(r);
      }
      ::sendto(s, buf, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  bool ok_ = false;
};

bool heard_names(HeardList& list, const std::vector<std::string>& names) {
  std::lock_guard lock(list.mutex);
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) {
    return std::any_of(list.entries.begin(), list.entries.end(),
                       [&](const Heard& h) { return h.name == n; });
  });
}

// A socket here that joined `kGroup` on our end and is bound to it, port 27414: the group's
// datagrams reach this computer, but the listener, which joined nothing, must not hear them.
class GroupMember {
 public:
  GroupMember() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    const timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(discovery::kPort);
    ::inet_pton(AF_INET, kGroup, &a.sin_addr);
    ip_mreq m{};
    m.imr_multiaddr = a.sin_addr;
    ::inet_pton(AF_INET, kHere, &m.imr_interface);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
  }
  ~GroupMember() { ::close(fd_); }
  bool ok() const { return ok_; }
  // The next datagram (waiting up to 10 s); empty when none came.
  std::string next() {
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST(ListenerOnVeth, PeersPingShowsOwnPortZeroMalformedAndGroupsItDidNotJoinSkipped) {
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "needs network namespaces (root)";
  Peer peer;
  ASSERT_TRUE(peer.ok());
  const std::string ns = std::to_string(peer.pid());
  ASSERT_TRUE(ip({"link", "add", "cvmb0", "type", "veth", "peer", "name", "cvmb1", "netns", ns}));
  ASSERT_TRUE(ip({"addr", "add", std::string(kHere) + "/24", "dev", "cvmb0"}));
  ASSERT_TRUE(ip({"link", "set", "cvmb0", "up"}));
  auto in_peer = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"nsenter", "-t", ns, "-n", "ip"});
    auto r = platform::process::run_capture(args);
    return r && r->exit.success();
  };
  ASSERT_TRUE(in_peer({"addr", "add", std::string(kPeer) + "/24", "dev", "cvmb1"}));
  ASSERT_TRUE(in_peer({"link", "set", "cvmb1", "up"}));
  ASSERT_TRUE(in_peer({"route", "add", "224.0.0.0/4", "dev", "cvmb1"}));
  GroupMember member;
  ASSERT_TRUE(member.ok());

  auto socket = open_listener(discovery::kPort);
  ASSERT_TRUE(socket) << socket.error().message();
  HeardList list;
  std::atomic<bool> stop{false};
  Listener listener(
      ListenerDeps{&list, [] { return Clock::now(); }, real_listener_deps().own_addresses});
  std::thread thread([&] { listener.run(*socket, stop); });

  // The link may take a moment to carry: the first console is sent until it is heard.
  const auto until = Clock::now() + 10s;
  while (!heard_names(list, {"Stage"}) && Clock::now() < until) {
    peer.send(discovery::write_ping({"Stage", 27421}));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(heard_names(list, {"Stage"}));

  // Then what is to be skipped, and a last console after it over the same path.
  const std::string group_ping = discovery::write_ping({"Group", 27421});
  peer.send(group_ping, kGroup);
  ASSERT_EQ(member.next(), group_ping) << "the group's datagram reached this computer";
  peer.send(discovery::write_ping({"Zero", 0}));
  peer.send(R"({"name":"Broken","port":27421)");
  peer.send(R"({"name":"\u0007  ","port":27421,"version":"223"})");
  {
    // This computer's own web remote: a datagram from the address of our end.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, kHere, &from.sin_addr);
    ::inet_pton(AF_INET, kHere, &to.sin_addr);
    to.sin_port = htons(discovery::kPort);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    const auto own = discovery::write_ping({"Own", 27421});
    ASSERT_GT(::sendto(s, own.data(), own.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              0);
    ::close(s);
  }
  peer.send(discovery::write_ping({"Zeta", 27500}));
  const auto until2 = Clock::now() + 10s;
  while (!heard_names(list, {"Zeta"}) && Clock::now() < until2) std::this_thread::sleep_for(10ms);
  // The own and the group's datagrams were queued on the socket before Zeta was sent (had it
  // taken the group's): they have been read too.
  stop = true;
  thread.join();

  std::lock_guard lock(list.mutex);
  ASSERT_EQ(list.entries.size(), 2u);
  const auto peer_addr = *IpAddr::parse(kPeer);
  EXPECT_EQ(list.entries[0].name, "Stage");
  EXPECT_EQ(list.entries[0].addr, peer_addr);
  EXPECT_EQ(list.entries[0].port, 27421);
  EXPECT_EQ(list.entries[1].name, "Zeta");
  EXPECT_EQ(list.entries[1].port, 27500);
  const auto menu = shown(list.entries, Clock::now());
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0], (Shown{"Stage (10.77.0.2)", "http://10.77.0.2:27421"}));
}

}  // namespace
}  // namespace engine::menu_bar
