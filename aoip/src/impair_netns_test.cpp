// The impairment proxy on a live stream between private namespaces: sender, proxy and receiver
// each in their own, and what arrives is exactly what the proxy's log says.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <map>

#include "aoip/src/impair.hpp"
#include "platform/ns/ns_testing.hpp"

namespace aoip::impair {
namespace {

using platform::ns::testing::Checks;

using platform::ns::testing::enter;

// One process plays all three roles: a socket stays in the namespace it was opened in, so the test
// enters each in turn and opens its socket there.
TEST(ImpairProxy, DeliversWhatItsLogSays) {
  auto hub = platform::ns::testing::Hub::make("apb");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  const auto result = platform::ns::testing::in_child([&] {
    Checks ok;
    Settings s;
    // A fixed seed gives the same fates on each run, so the check that every kind happened does
    // not hang on luck.
    s.seed = 5;
    s.loss = 0.05, s.dup = 0.05, s.reorder = 0.05;
    s.base_ns = 200'000;
    s.drop = {100, 101, 102};
    ok(enter(hub->ns('p')), "enter the proxy's namespace");
    // Built while still in 'p', so its sockets and its thread belong there; the later enter()
    // calls move only the calling thread.
    Proxy proxy(s, hub->addr('p'), 7000, hub->addr('b'), 7001);
    ok(proxy.ok(), "proxy sockets");
    ok(enter(hub->ns('b')), "enter the receiver's namespace");
    auto rx = sock::Rx::open(7001, std::nullopt, hub->addr('b'));
    ok(enter(hub->ns('a')), "enter the sender's namespace");
    auto tx = sock::Tx::open(hub->addr('a'), hub->addr('p'), 7000, 0);
    ok(rx && tx, "sender and receiver");
    if (!rx || !tx || !proxy.ok()) return ok.failures;

    constexpr std::uint32_t n = 300;
    std::vector<std::uint32_t> order;
    std::vector<std::uint8_t> buf(64);
    auto drain = [&] {
      // Puts the big-endian packet number back together, as the send loop below wrote it.
      while (auto d = rx->try_recv(buf))
        if (d->len == 4) order.push_back(buf[0] << 24 | buf[1] << 16 | buf[2] << 8 | buf[3]);
    };
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::vector<std::uint8_t> b = {
          static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16),
          static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
      tx->send(b);
      ::usleep(1000);
      drain();
    }
    // Finishing sends what the proxy still holds, so from here the number of arrivals to expect is
    // fixed.
    const Log log = proxy.finish();
    // At most 50 polls of 20 ms, about a second, ending early once all have come.
    for (int i = 0; i < 50 && order.size() < n - log.lost.size() + log.duplicated.size(); ++i) {
      pollfd p{rx->fd(), POLLIN, 0};
      ::poll(&p, 1, 20);
      drain();
    }
    ok(log.lost.count(101) == 1, "the scripted gap");
    ok(!log.duplicated.empty() && !log.reordered.empty(), "every kind happened");
    ok(order.size() == n - log.lost.size() + log.duplicated.size(),
       "arrivals " + std::to_string(order.size()));
    std::map<std::uint32_t, int> seen;
    for (auto i : order) ++seen[i];
    bool counts = true;
    for (std::uint32_t i = 0; i < n; ++i)
      counts = counts && seen[i] == (log.lost.count(i) ? 0 : log.duplicated.count(i) ? 2 : 1);
    ok(counts, "each packet lost, once or twice as logged");
    bool reordered = true;
    for (auto i : log.reordered) {
      // No order can be expected when the successor does not exist, was lost, or was itself held
      // back.
      if (i + 1 >= n || log.lost.count(i + 1) || log.reordered.count(i + 1)) continue;
      // A reordered packet is never also lost, so both searches find their packet; for a duplicate
      // they take the first copy.
      const auto a = std::find(order.begin(), order.end(), i);
      const auto b = std::find(order.begin(), order.end(), i + 1);
      reordered = reordered && b < a;
    }
    ok(reordered, "each reordered packet after its successor");
    return ok.failures;
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "");
}

}  // namespace
}  // namespace aoip::impair
