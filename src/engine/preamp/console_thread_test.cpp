/*
 * Runs the console thread against a small desk on loopback and checks its posts, its log lines and
 * the number of TCP connections. The desk answers the probe and serves a fixed tree from a thread
 * of its own, while the posts are collected under a mutex as the console thread makes them. Each
 * test starts the desk, sends the wants, the saved state and the address, then drops the sender
 * and joins. The join must follow the drop, because the collector accepts every report and the
 * closed inbox is what ends the thread.
 */
#include "src/engine/preamp/console_thread.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "src/engine/preamp/testing/fake_console.hpp"
#include "src/engine/preamp/testing/logs.hpp"
#include "platform/ns/ns_testing.hpp"

namespace engine::preamp {
namespace {

using testing::Logs;

// A console on loopback: "WING?" answered on UDP, the native protocol on TCP, same port.
class Desk {
 public:
  // The sockets are bound and listening before the constructor returns, so a console thread
  // started afterwards finds the desk at its first probe.
  Desk(std::uint16_t port, std::string serial) : serial_(std::move(serial)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    udp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    tcp_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(tcp_, 4), 0);
    // 5000 µs, so neither socket holds up the loop for long and stop_ is seen soon after it is
    // set.
    timeval tv{0, 5000};
    ::setsockopt(udp_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(tcp_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);  // accept waits 5 ms at most
    // Started last, because run() uses the sockets and their timeouts from its first turn.
    thread_ = std::thread([this] { run(); });
  }
  ~Desk() {
    // The thread is stopped and joined before the sockets are closed, as it would otherwise still
    // be reading from them.
    stop_ = true;
    thread_.join();
    ::close(udp_);
    ::close(tcp_);
    if (conn_ >= 0) ::close(conn_);
  }
  // Counted on the desk's thread and read by the test, hence atomic.
  std::atomic<int> connections = 0;

 private:
  // One thread serves both protocols in turn: a probe, then a new connection, then the open one.
  // An idle turn waits up to 5 ms on each listening socket.
  void run() {
    while (!stop_) {
      char buf[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const auto n = ::recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n == 5 && std::string_view(buf, 5) == "WING?") {
        // Six fields, the fewest parse_reply accepts; the serial is the last but one, and it
        // decides whether the console thread connects.
        const auto r = "WING,127.0.0.1,Desk,M1," + serial_ + ",2.1";
        ::sendto(udp_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
      if (const int c = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) {
        // One connection is served at a time: a newer one closes the older and gets a fresh tree.
        if (conn_ >= 0) ::close(conn_);
        conn_ = c;
        ++connections;
        desk_.emplace(c);
        desk_->add("/$syscfg/tcplock", 4, std::int32_t{0}, 0, 1);
        // These two nodes point at input 1 of LCL, whose name is set below to Kick; together they
        // give the source text "LCL 1 · Kick" that the first test waits for.
        desk_->add("/io/out/MOD/1/grp", 7, std::string("LCL"));
        desk_->add("/io/out/MOD/1/in", 4, std::int32_t{1}, 0, 64);
        const std::string base = "/io/in/LCL/1";
        desk_->add(base + "/g", 1, 30.0f, -2.5f, 45.0f, 20);
        desk_->add(base + "/vph", 4, std::int32_t{0}, 0, 1);
        desk_->add(base + "/mute", 4, std::int32_t{0}, 0, 1);
        desk_->add(base + "/pol", 4, std::int32_t{0}, 0, 1);
        desk_->add(base + "/name", 7, std::string("Kick"));
      }
      if (desk_) desk_->serve();
    }
  }

  std::string serial_;
  int udp_ = -1, tcp_ = -1, conn_ = -1;
  std::optional<fake::Console> desk_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The one preamp both tests ask for. With a single want, a post is expected to hold exactly one
// entry.
proto::PreampWant kick_want() {
  proto::PreampWant w;
  w.serial = "S1";
  w.port = {"aoip:7", 0, proto::Width::Mono};
  w.feed = std::uint16_t{1};
  w.alias = 3;
  w.writes = true;
  return w;
}

// Collects posts from the console thread while the test reads them. The callback keeps a pointer
// to this object, so it must outlive that thread.
struct Posts {
  std::mutex m;
  std::vector<Post> all;
  Report report() {
    return [this](const std::string& serial, Post p) {
      EXPECT_EQ(serial, "S1");
      std::lock_guard lock(m);
      all.push_back(std::move(p));
      return true;
    };
  }
  // Looks through every post so far, not just the newest, so a state that has already passed still
  // matches. The default of 10 gives 1000 tries 10 ms apart.
  bool wait(const std::function<bool(const Post&)>& match, int seconds_ = 10) {
    for (int i = 0; i < seconds_ * 100; ++i) {
      {
        // The lock is released before the sleep, otherwise the console thread could not add a post
        // meanwhile.
        std::lock_guard lock(m);
        if (std::any_of(all.begin(), all.end(), match)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(PreampConsoleThread, FindsConnectsReportsAndEnds) {
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
  Logs logs;
  Desk desk(22223, "S1");
  Posts posts;
  auto [tx, rx] = rt::MpscChannel<ToConsole>::make();
  // The receiver is moved into the closure and out again into run_console, which is why the lambda
  // is mutable.
  std::thread t([&, rx = std::move(rx)]() mutable {
    run_console("S1", std::move(rx), posts.report(), rt::MonotonicClock::instance(), 22223);
  });
  tx.send(to_console::Wants{{kick_want()}});
  tx.send(to_console::Saved{{}, 1});
  tx.send(to_console::Address{proto::Ipv4::of(127, 0, 0, 1)});
  EXPECT_TRUE(posts.wait([](const Post& p) {
    return p.preamps.size() == 1 && p.preamps[0].online && p.preamps[0].source == "LCL 1 · Kick";
  }));
  EXPECT_EQ(desk.connections.load(), 1);
  {
    // Equal passes report once: no post repeats its predecessor's entries and generation.
    std::lock_guard lock(posts.m);
    // Starts at 1 because each post is compared with the one before it. A post with a notice or a
    // given-up port may repeat the entries.
    for (std::size_t i = 1; i < posts.all.size(); ++i)
      EXPECT_FALSE(posts.all[i].preamps == posts.all[i - 1].preamps &&
                   posts.all[i].generation == posts.all[i - 1].generation && !posts.all[i].notice &&
                   posts.all[i].gave_up.empty());
  }
  { auto gone = std::move(tx); }
  t.join();
  EXPECT_EQ(logs.count("preamp: S1: connected to 127.0.0.1:22223 (native)"), 1);
  EXPECT_EQ(logs.count("preamp: S1: offline: its link went ("), 1);
}

TEST(PreampConsoleThread, AnotherConsoleAtTheAddressIsWarnedOnce) {
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
  Logs logs;
  // The desk answers as S2 while the thread looks for S1, so the probe succeeds but the serial
  // check fails.
  Desk desk(22224, "S2");
  Posts posts;
  auto [tx, rx] = rt::MpscChannel<ToConsole>::make();
  std::thread t([&, rx = std::move(rx)]() mutable {
    run_console("S1", std::move(rx), posts.report(), rt::MonotonicClock::instance(), 22224);
  });
  tx.send(to_console::Wants{{kick_want()}});
  tx.send(to_console::Saved{{}, 1});
  tx.send(to_console::Address{proto::Ipv4::of(127, 0, 0, 1)});
  // Two probes a second apart: one warning.
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  { auto gone = std::move(tx); }
  t.join();
  EXPECT_EQ(logs.count("preamp: S1: 127.0.0.1: another console answers there; nothing is read or written there; "
                       "asked every second"),
            1);
  // The serial is checked before the link is opened, so the desk must not see even one TCP
  // connection.
  EXPECT_EQ(desk.connections.load(), 0);
  // Offline entries were still reported: the want's port, no amp.
  ASSERT_TRUE(posts.wait([](const Post& p) { return p.preamps.size() == 1 && !p.preamps[0].online; }, 1));
}

}  // namespace
}  // namespace engine::preamp
