/*
 * Exercises the socket exchange on real sockets, first one pass at a time on a single thread, then
 * with the pace loop and the rejoin loop on threads of their own. Closed sets are detected by
 * comparing counts of open descriptors, since Rejoin itself keeps no trace of a set that was let
 * go. Each test body returns its collected failures as text, and empty text is a pass.
 */
#include "src/engine/net/rejoin.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <thread>

#include "aoip/src/rtp.hpp"
#include "platform/ns/ns_testing.hpp"
#include "src/engine/net/pace.hpp"

namespace engine::net {
namespace {

using platform::ns::testing::Checks;

// The count includes the dot entries and the descriptor opendir itself holds, so only the
// difference between two calls means anything.
int open_fds() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

// The group, port and two channels here must match what the sender in the pace loop test
// transmits, or no packet is counted.
proto::AoipConfig endpoint(proto::Ipv4 iface) {
  proto::AoipConfig cfg;
  cfg.iface = iface;
  cfg.receives.push_back({proto::Ipv4::of(239, 69, 4, 1), 5008, 2, {}, {}});
  return cfg;
}

// GTEST_SKIP returns from this helper only, so a test must do nothing after calling it.
void run(const std::function<std::string()>& check) {
  const auto r = platform::ns::testing::in_child(check);
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

TEST(Rejoin, PassesOpenHandOverAndClose) {
  run([] {
    Checks ok;
    const auto cfg = endpoint(proto::Ipv4::of(127, 0, 0, 1));
    Rejoin r;
    const int base = open_fds();
    rejoin_pass(cfg, r);
    ok(!r.fresh, "nothing opened unasked");
    r.wanted = true;
    rejoin_pass(cfg, r);
    ok(r.fresh.has_value() && !r.wanted, "a set opened and the request cleared");
    const int one_set = open_fds() - base;
    // Asked twice before the pace thread took the first: the second replaces it and the
    // first is closed on the rejoin thread.
    r.wanted = true;
    rejoin_pass(cfg, r);
    ok(open_fds() - base == one_set, "the untaken set closed");
    std::optional<Socks> current;
    // `current` is empty here, so this adoption leaves `retired` empty; only the next one has a
    // set to park there.
    ok(adopt(r, current) && current && !r.fresh, "adopted");
    r.wanted = true;
    rejoin_pass(cfg, r);
    ok(adopt(r, current), "adopted again");
    ok(r.retired.has_value(), "the replaced set waits in retired");
    // Nothing was asked for, so this pass only collects: the count drops from two sets to the one
    // `current` holds.
    rejoin_pass(cfg, r);
    ok(!r.retired && open_fds() - base == one_set, "and is closed by the next pass");

    // A failing open leaves `fresh` as it was and the request cleared.
    Rejoin bad;
    bad.wanted = true;
    rejoin_pass(endpoint(proto::Ipv4::of(198, 18, 200, 1)), bad);
    ok(!bad.fresh && !bad.wanted, "failure: nothing handed over, request cleared");
    return ok.failures;
  });
}

// The endpoint starts without sockets: the pace loop asks 5 s after its start, the rejoin thread
// opens a set, the loop adopts it (rejoins 1) and the stream comes in.
TEST(Rejoin, PaceLoopAdoptsSocketsAfterStartingWithout) {
  run([] {
    Checks ok;
    const auto cfg = endpoint(proto::Ipv4::of(127, 0, 0, 1));
    struct SilentCore final : CoreRunner {
      void run(std::span<const float>, bool, std::span<float> out, std::uint64_t) override {
        std::fill(out.begin(), out.end(), 0.0f);
      }
    };
    Pacer p(cfg, rt::MonotonicClock::instance().now_ns(), std::make_unique<SilentCore>());
    PaceCounts counts;
    Rejoin r;
    std::optional<Socks> none;
    // `request` stops both loops, so it must be set before either join.
    std::atomic<std::uint8_t> request{0}, stopped{0}, failed{0};
    std::thread rejoin_thread(
        [&] { rejoin_loop(cfg, r, request, [](std::uint64_t) { ::usleep(10'000); }); });
    std::thread pace_thread([&] {
      pace(p, none, &r, counts, {&request, nullptr, &stopped, &failed},
           rt::MonotonicClock::instance());
    });
    // Waits at most 1000 × 10 ms = 10 s, which leaves room for the 5 s before the loop asks.
    for (int i = 0; i < 1000 && counts.rejoins.load() == 0; ++i) ::usleep(10'000);
    auto tx = aoip::sock::Tx::open(aoip::sock::ip4(127, 0, 0, 2), aoip::sock::ip4(239, 69, 4, 1),
                                   5008, 0);
    std::vector<std::uint8_t> pk(aoip::rtp::packet_len(2, 48));
    aoip::rtp::write_header(pk, 0, 0, 1);
    for (int i = 0; i < 200 && counts.pkts.load() == 0; ++i) {
      if (tx) tx->send(pk);
      ::usleep(10'000);
    }
    request = 1;
    pace_thread.join();
    rejoin_thread.join();
    ok(counts.rejoins.load() == 1, "one set adopted: " + std::to_string(counts.rejoins.load()));
    ok(counts.pkts.load() >= 1, "the stream came in on it");
    ok(stopped.load() == 1, "stopped");
    return ok.failures;
  });
}

}  // namespace
}  // namespace engine::net
