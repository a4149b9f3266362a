/*
 * Checks opening, sharing and closing of an endpoint's sockets in a child with its own network
 * namespace, and the log text in the test process itself. A child hands back its failures as a
 * string: empty means passed, and no result at all skips the test.
 */
#include "src/engine/net/socks.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include "platform/ns/ns_testing.hpp"

namespace engine::net {
namespace {

using platform::ns::testing::Checks;

// Both receive streams use port 5004 and differ only in group, so a test can tell whether a socket
// filters by group and not just by port.
proto::AoipConfig endpoint(proto::Ipv4 iface) {
  proto::AoipConfig c;
  c.id = 1;
  c.iface = iface;
  c.receives.push_back({proto::Ipv4::of(239, 69, 1, 1), 5004, 8, {}, {}});
  c.receives.push_back({proto::Ipv4::of(239, 69, 1, 2), 5004, 2, {}, {}});
  c.transmits.push_back({"out", proto::Ipv4::of(239, 69, 2, 1), 5004, 8});
  return c;
}

// The count includes the "." and ".." entries and the descriptor `opendir` itself holds. These add
// the same amount on each call, so only the difference between two counts means anything.
int open_fds() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

TEST(Socks, OpensEveryStreamAndTwoEndpointsShareThePtpPorts) {
  const auto r = platform::ns::testing::in_child([] {
    Checks ok;
    const auto cfg = endpoint(proto::Ipv4::of(127, 0, 0, 1));
    auto a = socks(cfg);
    // `a` is still open here, so this succeeds only if the PTP ports and port 5004 can be bound
    // twice.
    auto b = socks(cfg);
    ok(a.has_value() && b.has_value(), "two endpoints on the same ports");
    // The checks below dereference both results, so a failed open has to end the child's work
    // here.
    if (!a || !b) return ok.failures;
    ok(a->rx.size() == 2 && a->tx.size() == 1, "one socket per stream");
    ok(a->ptp_event.local_port() == 319 && a->ptp_general.local_port() == 320, "PTP ports");
    ok(a->tx[0].dest() == aoip::sock::ip4(239, 69, 2, 1) && a->tx[0].port() == 5004, "sender");
    // The two receive streams share a port but hear only their own group.
    auto tx = aoip::sock::Tx::open(aoip::sock::ip4(127, 0, 0, 1), aoip::sock::ip4(239, 69, 1, 2),
                                   5004, 0);
    const std::vector<std::uint8_t> bytes(24, 1);
    ok(tx && tx->send(bytes).has_value(), "send to the second group");
    std::vector<std::uint8_t> buf(2048);
    ok(!a->rx[0].try_recv(buf).has_value(), "the first stream hears nothing");
    ok(a->rx[1].try_recv(buf).has_value(), "the second stream hears it");
    ok(b->rx[1].try_recv(buf).has_value(), "so does the other endpoint's");
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

TEST(Socks, FirstFailureClosesEverythingOpenedBefore) {
  const auto r = platform::ns::testing::in_child([] {
    Checks ok;
    const int before = open_fds();
    // An interface address this host does not have: the first group join fails.
    auto s = socks(endpoint(proto::Ipv4::of(198, 18, 200, 1)));
    ok(!s.has_value(), "refused");
    // `s` is still in scope but holds just an error code, so a higher count would mean a
    // descriptor left behind on the failing path.
    ok(open_fds() == before, "nothing left open");
    if (!s) ok(os_error_text(s.error()).find(" (os error ") != std::string::npos, "error text");
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

TEST(Socks, PairsLogForm) {
  const auto cfg = endpoint(proto::Ipv4::of(10, 0, 0, 1));
  EXPECT_EQ(pairs(cfg.receives), "239.69.1.1:5004 \u00d7 8, 239.69.1.2:5004 \u00d7 2");
  EXPECT_EQ(pairs(cfg.transmits), "239.69.2.1:5004 \u00d7 8");
  EXPECT_EQ(pairs(std::vector<proto::AoipTx>{}), "none");
  // Both the wording and the number are Linux's, where EADDRINUSE is 98.
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::address_in_use)),
            "Address already in use (os error 98)");
}

}  // namespace
}  // namespace engine::net
