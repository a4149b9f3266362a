/*
 * Drives the datagram sockets over loopback, each socket test inside a child that has its own
 * network namespace, so fixed ports and group joins cannot meet those of the host. A test body
 * gathers its checks in a Checks object and returns the collected failure text, which run compares
 * with the empty string. Receivers are opened before anything is sent, since a datagram to a port
 * with no socket is lost. The last test opens no socket and runs directly in the test process.
 */
#include "aoip/src/sock.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <vector>

#include "platform/ns/ns_testing.hpp"

namespace aoip::sock {
namespace {

using platform::ns::testing::Checks;

constexpr Ip4 lo = ip4(127, 0, 0, 1);

// The result comes back as one string, so bodies return their failures instead of using gtest
// macros. An empty optional means the namespace could not be had and skips the test; an empty
// string passes.
void run(const std::function<std::string()>& check) {
  const auto r = platform::ns::testing::in_child(check);
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

int get_int(int fd, int level, int name) {
  // Stays -1 when getsockopt fails, which matches none of the values the tests expect.
  int v = -1;
  socklen_t len = sizeof v;
  ::getsockopt(fd, level, name, &v, &len);
  return v;
}

int open_fds() {
  // The count includes ".", ".." and the descriptor opendir itself holds. These are the same at
  // each call, so only the difference between two counts means anything.
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

TEST(Sock, UnicastReceiveWithKernelTimeAndSender) {
  run([] {
    Checks ok;
    auto rx = Rx::open(0, std::nullopt, lo);
    ok(rx.has_value(), "rx open");
    if (!rx) return ok.failures;
    // The receiver was opened on port 0, so the kernel picked the port and the sender has to ask
    // for it.
    auto tx = Tx::open(lo, lo, rx->local_port(), 0x88);
    ok(tx.has_value(), "tx open");
    if (!tx) return ok.failures;
    std::vector<std::uint8_t> buf(2048);
    // Read before anything is sent: an empty queue must come back as an error at once, not block.
    const auto empty = rx->try_recv(buf);
    ok(!empty && empty.error() == std::errc::resource_unavailable_try_again, "would-block");
    const std::uint64_t before = now_ns();
    const std::vector<std::uint8_t> hello = {1, 2, 3, 4, 5};
    ok(tx->send(hello).value_or(0) == 5, "send");
    const auto d = rx->try_recv(buf);
    const std::uint64_t after = now_ns();
    ok(d.has_value(), "receive");
    if (!d) return ok.failures;
    ok(d->len == 5 && buf[4] == 5, "length and bytes");
    ok(d->from == lo && d->port == tx->local_port(), "sender");
    ok(d->at.has_value(), "kernel time present");
    // The realtime stamp moved to the monotonic clock lands within the send (1 ms slack for
    // the two clock reads of the move).
    ok(d->at && *d->at + 1'000'000 >= before && *d->at <= after + 1'000'000, "time in range");
    ok(get_int(tx->fd(), IPPROTO_IP, IP_TOS) == 0x88, "type of service");
    return ok.failures;
  });
}

TEST(Sock, OversizeDatagramsAreSkippedAndCounted) {
  run([] {
    Checks ok;
    auto rx = Rx::open(0, std::nullopt, lo);
    auto tx = Tx::open(lo, lo, rx->local_port(), 0);
    // Against the 2048-byte buffer the 3000-byte datagram cannot fit and the 100-byte one can.
    std::vector<std::uint8_t> big(3000, 7), small(100, 9), buf(2048);
    tx->send(big);
    tx->send(small);
    auto d = rx->try_recv(buf);
    ok(d && d->len == 100 && buf[0] == 9, "the small one after the big one");
    ok(rx->truncated() == 1, "one truncated");
    // One call gives up after 16 oversize datagrams in a row. The first try_recv below skips 16,
    // bringing the count from 1 to 17, and reports would-block although data still waits; the
    // second skips the 17th, making 18, and returns the small one.
    for (int i = 0; i < 17; ++i) tx->send(big);
    tx->send(small);
    d = rx->try_recv(buf);
    ok(!d && d.error() == std::errc::resource_unavailable_try_again, "16 in a row: would-block");
    d = rx->try_recv(buf);
    ok(d && d->len == 100, "then the 17th big one is skipped and the small one read");
    ok(rx->truncated() == 18, "every skipped one counted");
    return ok.failures;
  });
}

TEST(Sock, ABatchReceivesInOrderWithTimesAndSkipsWhatDoesNotFit) {
  run([] {
    Checks ok;
    auto rx = Rx::open(0, std::nullopt, lo);
    auto tx = Tx::open(lo, lo, rx->local_port(), 0);
    // Four slots of 256 bytes each.
    RxBatch batch(4, 256);
    // The fallback 9 keeps an error from passing as a count of zero.
    ok(rx->try_recv_many(batch, 4).value_or(9) == 0, "nothing waiting: none");
    const std::uint64_t before = now_ns();
    // Six datagrams, the second too long for a slot.
    for (std::uint8_t i = 0; i < 6; ++i)
      tx->send(std::vector<std::uint8_t>(i == 1 ? 300 : 10 + i, i));
    const std::uint64_t after = now_ns();
    // Datagrams 0 to 3 are taken from the queue. Number 1, with 300 bytes, exceeds its 256-byte
    // slot and is dropped, so 0, 2 and 3 fill slots 0 to 2 without a gap, and 4 and 5 stay queued.
    auto n = rx->try_recv_many(batch, 4);
    ok(n.value_or(0) == 3, "four taken, the long one skipped");
    ok(rx->truncated() == 1, "and counted");
    const std::uint8_t first[] = {0, 2, 3};
    for (std::size_t k = 0; k < 3 && n && k < *n; ++k) {
      const auto b = batch.bytes(k);
      // Datagram i is 10 + i bytes long and filled with i, so its size and both end bytes identify
      // it: number 3 has 13 bytes of 3.
      ok(b.size() == 10u + first[k] && b[0] == first[k] && b.back() == first[k], "in order");
      const auto& d = batch.datagram(k);
      ok(d.from == lo && d.port == tx->local_port(), "sender");
      ok(d.at && *d.at + 1'000'000 >= before && *d.at <= after + 1'000'000, "time in range");
    }
    n = rx->try_recv_many(batch, 1);
    ok(n.value_or(0) == 1 && batch.bytes(0)[0] == 4, "a smaller take");
    // Asking for 99 is more than the four slots; only datagram 5 is left to return.
    n = rx->try_recv_many(batch, 99);
    ok(n.value_or(0) == 1 && batch.bytes(0)[0] == 5, "the rest, at most the capacity");
    ok(rx->try_recv_many(batch, 4).value_or(9) == 0, "then none");
    return ok.failures;
  });
}

TEST(Sock, OnlyGroupReceiversSharePorts) {
  run([] {
    Checks ok;
    auto first = Rx::open(0, std::nullopt, lo);
    ok(first.has_value(), "first");
    const std::uint16_t port = first->local_port();
    // The first receiver still holds this port, so the second bind has to fail.
    auto second = Rx::open(port, std::nullopt, lo);
    ok(!second && second.error() == std::errc::address_in_use, "unicast port is not shared");

    const Ip4 group = ip4(239, 69, 1, 1);
    auto a = Rx::open(31900, group, lo);
    auto b = Rx::open(31900, group, lo);
    ok(a.has_value() && b.has_value(), "two group receivers on one port");
    // Each hears the group; neither hears another group sent to the same port.
    auto other = Rx::open(31900, ip4(239, 69, 1, 2), lo);
    auto tx = Tx::open(lo, group, 31900, 0);
    ok(tx.has_value(), "group sender");
    if (!a || !b || !other || !tx) return ok.failures;
    ok(get_int(tx->fd(), IPPROTO_IP, IP_MULTICAST_TTL) == 16, "ttl 16");
    ok(get_int(tx->fd(), IPPROTO_IP, IP_MULTICAST_LOOP) == 1, "loopback on");
    in_addr ifa{};
    socklen_t len = sizeof ifa;
    ::getsockopt(tx->fd(), IPPROTO_IP, IP_MULTICAST_IF, &ifa, &len);
    // The kernel gives the interface address in network byte order, while Ip4 values here compare
    // in host order.
    ok(ntohl(ifa.s_addr) == lo, "multicast interface");
    const std::vector<std::uint8_t> bytes(64, 3);
    ok(tx->send(bytes).has_value(), "group send");
    std::vector<std::uint8_t> buf(2048);
    ok(a->try_recv(buf).has_value(), "a hears the group");
    ok(b->try_recv(buf).has_value(), "b hears the group");
    ok(!other->try_recv(buf).has_value(), "a receiver of another group hears nothing");
    // Without an argument set_ttl lowers the sender from 16 to 1.
    ok(tx->set_ttl().has_value() && get_int(tx->fd(), IPPROTO_IP, IP_MULTICAST_TTL) == 1, "ttl 1");

    auto uni = Tx::open(lo, lo, 9, 0);
    // 1 is the system's default multicast TTL, so opening a unicast sender has not raised it to
    // 16.
    ok(uni && get_int(uni->fd(), IPPROTO_IP, IP_MULTICAST_TTL) == 1, "unicast keeps ttl 1");
    return ok.failures;
  });
}

TEST(Sock, FailedJoinLeavesNothingOpen) {
  run([] {
    Checks ok;
    const int before = open_fds();
    auto rx = Rx::open(31901, ip4(239, 69, 1, 3), ip4(198, 18, 200, 1));  // not our address
    ok(!rx.has_value(), "join on a foreign address fails");
    // An equal count shows that a socket created on the way to the failed join was closed again.
    ok(open_fds() == before, "no descriptor left");
    auto tx = Tx::open(ip4(198, 18, 200, 1), lo, 9, 0);
    ok(!tx.has_value() && open_fds() == before, "sender bind fails cleanly");
    return ok.failures;
  });
}

TEST(Sock, TimebaseOnLinuxIsNanoseconds) {
  // A ratio of 1 to 1 means that ticks are nanoseconds, so ns_to_ticks returns its input
  // unchanged.
  EXPECT_EQ(timebase(), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  EXPECT_EQ(ns_to_ticks(1'333'333), 1'333'333u);
  EXPECT_EQ(to_string(ip4(198, 18, 0, 1)), "198.18.0.1");
  EXPECT_EQ(parse_ip4("224.0.1.129"), ip4(224, 0, 1, 129));
  // Three parts are refused rather than padded to four.
  EXPECT_FALSE(parse_ip4("224.0.1"));
}

}  // namespace
}  // namespace aoip::sock
