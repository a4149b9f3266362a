/*
 * Checks how a console's text reply becomes a ConsoleInfo, how Discovered keeps its set of
 * consoles current, and how the discovery loop finds one over a real broadcast. The tests of
 * Discovered pass made-up instants to accept and settle, so ageing over tens of seconds takes no
 * real time. Told plays the receiver of the list and records what settle hands it. The last test
 * runs run_discovery against a thread that answers as a console.
 */
#include "src/engine/preamp/discover.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "src/engine/preamp/testing/logs.hpp"
#include "platform/ns/ns_testing.hpp"

namespace engine::preamp {
namespace {

using testing::Logs;

using std::chrono::seconds;
using proto::Ipv4;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::optional<proto::ConsoleInfo> parse(std::string_view s) { return parse_reply(bytes(s)); }

TEST(PreampReply, Parses) {
  // Only the name may hold commas: the address is the second field and model, serial and firmware
  // are the last three, so "Stage,left" stays whole.
  const auto c = parse("WING,192.168.1.62,Stage,left,M1,S123,3.0.5");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "Stage,left");
  EXPECT_EQ(c->model, "M1");
  EXPECT_EQ(c->serial, "S123");
  EXPECT_EQ(c->firmware, "3.0.5");
  EXPECT_EQ(c->address, Ipv4::of(192, 168, 1, 62));
  const auto spaced = parse("WING, 192.168.1.62 ,Desk,M1,S1,1");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->address, Ipv4::of(192, 168, 1, 62));
  // The tab is dropped before the cut to 64 characters, so 35 a's leave room for 29 of the 35 b's.
  const auto long_name = parse("WING,10.0.0.5," + std::string(35, 'a') + "\t" + std::string(35, 'b') + ",M,S,1");
  ASSERT_TRUE(long_name);
  EXPECT_EQ(long_name->name, std::string(35, 'a') + std::string(29, 'b'));
  EXPECT_EQ(parse("WING,10.0.0.5,N\xFF,M,S,1")->name, "N\xEF\xBF\xBD");
}

TEST(PreampReply, Refuses) {
  for (const char* r : {"WING,192.168.1.62,Desk,S1,1",          // five fields
                        "wing,192.168.1.62,Desk,M1,S1,1",       // lower case
                        " WING,192.168.1.62,Desk,M1,S1,1",      // leading space
                        "WING,192.168.1.620,Desk,M1,S1,1",      // not an address
                        "WING,  192.168.100.100  x,Desk,M1,S1,1",
                        "WING,192.168.1.62,Desk,M1,\x01\x02,1",  // serial of control characters
                        ""})
    EXPECT_FALSE(parse(r)) << r;
}

TEST(PreampReply, Line) {
  // The literals are split because a hex escape takes in every hex digit that follows it, and b, c
  // and d are hex digits. C2 85 encodes the control character U+0085 and goes; C3 A9 encodes a
  // letter and stays.
  EXPECT_EQ(line("a\x01" "b\x7f" "c\xC2\x85" "d\xC3\xA9"), "abcd\xC3\xA9");
  EXPECT_EQ(line(std::string(70, 'x')), std::string(64, 'x'));
  // Characters, not bytes: 64 two-byte letters are kept whole.
  std::string e;
  for (int i = 0; i < 70; ++i) e += "\xC3\xA9";
  EXPECT_EQ(line(e).size(), 128u);
}

std::string reply(const std::string& address, const std::string& serial, const std::string& name = "Desk") {
  return "WING," + address + "," + name + ",M1," + serial + ",1.0";
}

// The function captures this, so a Told must stay in place while the function is in use. Setting
// ok to false plays a receiver that refuses the list.
struct Told {
  std::vector<std::vector<proto::ConsoleInfo>> lists;
  bool ok = true;
  std::function<bool(const std::vector<proto::ConsoleInfo>&)> fn() {
    return [this](const auto& l) {
      lists.push_back(l);
      return ok;
    };
  }
};

TEST(PreampDiscovered, MovesAgesAndTells) {
  Logs logs;
  Discovered d;
  Told told;
  const Instant t0{seconds(100)};
  // Nothing found: nothing told.
  EXPECT_TRUE(d.settle(t0, told.fn()));
  EXPECT_TRUE(told.lists.empty());
  // A reply that states another address than its sender's is ignored.
  d.accept(Ipv4::of(10, 0, 0, 5), bytes(reply("10.0.0.6", "S1")), t0);
  d.settle(t0, told.fn());
  EXPECT_TRUE(told.lists.empty());

  d.accept(Ipv4::of(10, 0, 0, 5), bytes(reply("10.0.0.5", "S1")), t0);
  d.settle(t0, told.fn());
  ASSERT_EQ(told.lists.size(), 1u);
  EXPECT_EQ(logs.take(), "preamp: Desk (M1, 10.0.0.5) found\n");
  // Unchanged: told once only.
  d.accept(Ipv4::of(10, 0, 0, 5), bytes(reply("10.0.0.5", "S1")), t0 + seconds(10));
  d.settle(t0 + seconds(10), told.fn());
  EXPECT_EQ(told.lists.size(), 1u);

  // Moved: believed only once the old address has been quiet for 30 s; then one found line and
  // no gone line.
  d.accept(Ipv4::of(10, 0, 0, 9), bytes(reply("10.0.0.9", "S1")), t0 + seconds(39));
  // The old address was last heard at t0 + 10 s, 29 s ago, so the move isn't believed yet; the
  // reply at 40 s is.
  d.settle(t0 + seconds(39), told.fn());
  EXPECT_EQ(told.lists.size(), 1u);
  d.accept(Ipv4::of(10, 0, 0, 9), bytes(reply("10.0.0.9", "S1")), t0 + seconds(40));
  ASSERT_TRUE(d.settle(t0 + seconds(40), told.fn()));
  ASSERT_EQ(told.lists.size(), 2u);
  EXPECT_EQ(told.lists.back().at(0).address, Ipv4::of(10, 0, 0, 9));
  EXPECT_EQ(logs.take(), "preamp: Desk (M1, 10.0.0.9) found\n");

  // Silent for 30 s: gone, an empty list told once.
  d.settle(t0 + seconds(70), told.fn());
  // Last heard at t0 + 40 s, the console is gone at exactly 70 s. This second call has nothing new
  // to tell.
  d.settle(t0 + seconds(80), told.fn());
  ASSERT_EQ(told.lists.size(), 3u);
  EXPECT_TRUE(told.lists.back().empty());
  EXPECT_EQ(logs.take(), "preamp: Desk (10.0.0.9) gone\n");
}

TEST(PreampDiscovered, SeventeenthReplacesTheOldest) {
  Discovered d;
  for (int i = 0; i < 16; ++i) {
    const auto a = "10.0.0." + std::to_string(i + 1);
    // S103 (i = 3) is heard at 1 s and the others at 5 to 20 s, so the oldest is neither the first
    // nor the last one added.
    d.accept(*Ipv4::parse(a), bytes(reply(a, "S" + std::to_string(100 + i))), Instant{seconds(i == 3 ? 1 : 5 + i)});
  }
  // S103 is 29 s old here, short of the 30 s that make a console gone, so it is the full set of 16
  // that pushes it out.
  d.accept(Ipv4::of(10, 0, 1, 1), bytes(reply("10.0.1.1", "S999")), Instant{seconds(30)});
  const auto l = d.list();
  ASSERT_EQ(l.size(), 16u);
  EXPECT_TRUE(std::none_of(l.begin(), l.end(), [](const auto& c) { return c.serial == "S103"; }));
  EXPECT_EQ(l.back().serial, "S999");
}

TEST(PreampDiscovered, ARefusedListIsToldAgain) {
  Discovered d;
  Told told;
  told.ok = false;
  d.accept(Ipv4::of(10, 0, 0, 5), bytes(reply("10.0.0.5", "S1")), Instant{});
  // A false from the receiver is passed on and leaves the list untold, so the next settle hands it
  // over again without a new reply or any time gone by.
  EXPECT_FALSE(d.settle(Instant{}, told.fn()));
  told.ok = true;
  EXPECT_TRUE(d.settle(Instant{}, told.fn()));
  EXPECT_EQ(told.lists.size(), 2u);
}

TEST(PreampChannel, ClosesBothWays) {
  auto [tx, rx] = rt::MpscChannel<int>::make();
  EXPECT_FALSE(rx.try_recv());
  EXPECT_TRUE(tx.send(4));
  {
    // Dropping one copy must not close the channel: tx still lives, and the 4 already sent can
    // still be received.
    auto copy = tx;
    (void)copy;
  }
  EXPECT_EQ(rx.try_recv(), 4);
  { auto gone = std::move(tx); }
  EXPECT_TRUE(rx.recv_for(seconds(5)).closed);  // no wait once no sender is left
  auto [tx2, rx2] = rt::MpscChannel<int>::make();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.receiver_alive());
  EXPECT_FALSE(tx2.send(1));
}

// A console on a veth network inside a namespace of the test's own: the broadcast "WING?" is
// looped back to it, it answers, the thread tells the list.
TEST(PreampDiscovery, FindsAConsoleByBroadcast) {
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
  // Both ends must be up, or cvd0 has no carrier. "brd +" derives the broadcast address from the
  // prefix, here 198.18.7.255.
  ASSERT_EQ(std::system("ip link add cvd0 type veth peer name cvd1 && "
                        "ip addr add 198.18.7.1/24 brd + dev cvd0 && ip link set cvd0 up && "
                        "ip link set cvd1 up"),
            0);
  const std::uint16_t port = 22222;
  const int console = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ASSERT_EQ(::bind(console, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Without a time-out recvfrom could block for good once the queries end, and the thread would
  // never see stop.
  timeval tv{0, 100000};
  ::setsockopt(console, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::atomic<bool> stop = false;
  std::atomic<int> asked = 0;
  std::thread fake([&] {
    char buf[64];
    const auto answer = reply("198.18.7.1", "S77", "Foh");
    while (!stop) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const auto n = ::recvfrom(console, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n == 5 && std::string_view(buf, 5) == "WING?") {
        ++asked;
        ::sendto(console, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  });
  std::atomic<bool> closed = false;
  std::mutex m;
  std::vector<proto::ConsoleInfo> got;
  auto [tx, rx] = rt::MpscChannel<std::vector<Ipv4>>::make();
  std::thread discover([&, rx = std::move(rx)]() mutable {
    run_discovery({[&] { return closed.load(); },
                   [&](const auto& l) {
                     std::lock_guard lock(m);
                     got = l;
                     closed = true;  // one pass is enough
                     return true;
                   }},
                  std::move(rx), rt::MonotonicClock::instance(), port);
  });
  tx.send({});  // ends the first pass's wait at once
  // The fake console must keep answering until discovery has ended, and its socket stays open
  // until its thread is joined. The joins also make got readable below without the lock.
  discover.join();
  stop = true;
  fake.join();
  ::close(console);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].serial, "S77");
  EXPECT_EQ(got[0].name, "Foh");
  EXPECT_EQ(got[0].address, Ipv4::of(198, 18, 7, 1));
  EXPECT_GE(asked.load(), 1);
}

}  // namespace
}  // namespace engine::preamp
