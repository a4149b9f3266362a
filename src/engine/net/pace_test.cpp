#include "src/engine/net/pace.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "aoip/src/rtp.hpp"
#include "src/engine/net/bundle.hpp"
#include "src/engine/net/rejoin.hpp"
#include "src/engine/net/split.hpp"

#include "platform/ns/ns_testing.hpp"

namespace engine::net {
namespace {

using platform::ns::testing::Checks;

proto::AoipConfig loopback_endpoint() {
  proto::AoipConfig cfg;
  cfg.iface = proto::Ipv4::of(127, 0, 0, 1);
  cfg.receives.push_back({proto::Ipv4::of(239, 69, 3, 1), 5004, 2, {}, {}});
  cfg.transmits.push_back({"t", proto::Ipv4::of(239, 69, 3, 2), 5004, 2});
  return cfg;
}

struct Throws final : CoreRunner {
  int runs = 0;
  void run(std::span<const float>, bool, std::span<float>, std::uint64_t) override {
    if (++runs == 3) throw std::runtime_error("a fault in the cycle");
  }
};

struct Silent final : CoreRunner {
  void run(std::span<const float>, bool, std::span<float> out, std::uint64_t) override {
    std::fill(out.begin(), out.end(), 0.0f);
  }
};

TEST(Pace, ThrowEndsTheLoopMarkedFailed) {
  const auto r = platform::ns::testing::in_child([] {
    Checks ok;
    const auto cfg = loopback_endpoint();
    auto opened = socks(cfg);
    std::optional<Socks> s;
    if (opened) s = std::move(*opened);
    ok(s.has_value(), "sockets");
    if (!s) return ok.failures;
    auto core = std::make_unique<Throws>();
    Throws& t = *core;
    Pacer p(cfg, rt::MonotonicClock::instance().now_ns(), std::move(core));
    PaceCounts counts;
    std::atomic<std::uint8_t> request{0}, stopped{0}, failed{0};
    pace(p, s, nullptr, counts, {&request, nullptr, &stopped, &failed},
         rt::MonotonicClock::instance());
    ok(t.runs == 3, "ran until the throw");
    ok(failed.load() == 1 && stopped.load() == 1, "failed, then stopped");
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

TEST(Pace, StopWithoutFadeEndsWithinASecond) {
  const auto r = platform::ns::testing::in_child([] {
    Checks ok;
    const auto cfg = loopback_endpoint();
    auto opened = socks(cfg);
    std::optional<Socks> s;
    if (opened) s = std::move(*opened);
    if (!s) return std::string("sockets");
    Pacer p(cfg, rt::MonotonicClock::instance().now_ns(), std::make_unique<Silent>());
    PaceCounts counts;
    // The output never reports faded: the loop gives up one second after the request.
    std::atomic<std::uint8_t> request{1}, faded{0}, stopped{0}, failed{0};
    const auto& clock = rt::MonotonicClock::instance();
    const std::uint64_t t0 = clock.now_ns();
    pace(p, s, nullptr, counts, {&request, &faded, &stopped, &failed}, clock);
    const std::uint64_t took = clock.now_ns() - t0;
    ok(stopped.load() == 1 && failed.load() == 0, "stopped, not failed");
    ok(took >= 1'000'000'000 && took < 3'000'000'000, "after one second: " + std::to_string(took));
    ok(counts.wakes.load() > 100, "kept waking meanwhile");
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

// A 64-channel stream at 48 kHz has 9228-byte packets: all are taken, none cut short.
TEST(Pace, ReceivesSixtyFourChannelPackets) {
  const auto r = platform::ns::testing::in_child([] {
    Checks ok;
    proto::AoipConfig cfg;
    cfg.iface = proto::Ipv4::of(127, 0, 0, 1);
    cfg.receives.push_back({proto::Ipv4::of(239, 69, 3, 3), 5006, 64, {}, {}});
    auto opened = socks(cfg);
    std::optional<Socks> s;
    if (opened) s = std::move(*opened);
    if (!s) return std::string("sockets");
    Pacer p(cfg, rt::MonotonicClock::instance().now_ns(), std::make_unique<Silent>());
    PaceCounts counts;
    std::atomic<std::uint8_t> request{0}, stopped{0}, failed{0};
    std::thread t([&] {
      pace(p, s, nullptr, counts, {&request, nullptr, &stopped, &failed},
           rt::MonotonicClock::instance());
    });
    auto tx = aoip::sock::Tx::open(aoip::sock::ip4(127, 0, 0, 2), aoip::sock::ip4(239, 69, 3, 3),
                                   5006, 0);
    std::vector<std::uint8_t> pk(aoip::rtp::packet_len(64, 48));
    ok(pk.size() == 9228, "packet size");
    for (std::uint32_t i = 0; i < 3 && tx; ++i) {
      aoip::rtp::write_header(pk, static_cast<std::uint16_t>(i), i * 48, 5);
      tx->send(pk);
    }
    for (int i = 0; i < 200 && counts.pkts.load() < 3; ++i) ::usleep(10'000);
    request = 1;
    t.join();
    ok(counts.pkts.load() == 3, "all taken: " + std::to_string(counts.pkts.load()));
    ok(counts.other.load() == 0, "none refused or cut");
    ok(counts.rx_bytes.load() == 3 * (9228 + 46), "bytes counted");
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

// Plays the rejoin thread on the pace thread itself, once per wake: a request opens a fresh set
// at once for the loop to adopt. At `until` it asks the loop to stop.
struct Rejoiner final : PaceSink {
  const proto::AoipConfig& cfg;
  Rejoin& rejoin;
  std::atomic<std::uint8_t>& request;
  std::uint64_t until;
  std::vector<std::uint64_t> asked;  // when each request was seen
  Rejoiner(const proto::AoipConfig& c, Rejoin& r, std::atomic<std::uint8_t>& q, std::uint64_t u)
      : cfg(c), rejoin(r), request(q), until(u) {}
  void woke(const Pacer&, PaceCounts&, std::uint64_t now) noexcept override {
    if (now >= until) request.store(1);
    if (rejoin.wanted.load()) asked.push_back(now);
    rejoin_pass(cfg, rejoin);
  }
};

// On a manual clock, with the network down (no datagram ever arrives): a fresh socket set is
// asked for every 5 s from 5 s after the start, with sockets or without, and each one adopted
// counts once in `rejoins`. The stop, never faded, ends the loop a second later.
TEST(Pace, LinkDownRejoinsEveryFiveSecondsOnAManualClock) {
  const auto r = platform::ns::testing::in_child([] {
    Checks ok;
    for (const bool with_socks : {true, false}) {
      const std::string what = with_socks ? "with sockets: " : "without sockets: ";
      const auto cfg = loopback_endpoint();
      std::optional<Socks> s;
      if (with_socks) {
        auto opened = socks(cfg);
        if (!opened) return std::string("sockets");
        s = std::move(*opened);
      }
      constexpr std::uint64_t t0 = 1'000'000'000'000, sec = 1'000'000'000;
      rt::ManualClock clock(t0);
      Pacer p(cfg, clock.now_ns(), std::make_unique<Silent>());
      PaceCounts counts;
      Rejoin rejoin;
      std::atomic<std::uint8_t> request{0}, faded{0}, stopped{0}, failed{0};
      Rejoiner sink(cfg, rejoin, request, t0 + 21 * sec);
      pace(p, s, &rejoin, counts, {&request, &faded, &stopped, &failed}, clock, &sink);

      ok(sink.asked.size() == 4u, what + "requests " + std::to_string(sink.asked.size()));
      for (std::size_t i = 0; i < sink.asked.size(); ++i) {
        const std::uint64_t due = t0 + (i + 1) * 5 * sec;
        ok(sink.asked[i] >= due && sink.asked[i] <= due + 2'000'000,
           what + "request " + std::to_string(i) + " at " + std::to_string(sink.asked[i] - t0));
      }
      ok(counts.rejoins.load() == sink.asked.size(),
         what + "rejoins " + std::to_string(counts.rejoins.load()));
      ok(s.has_value(), what + "a set in use");
      const std::uint64_t left = clock.now_ns() - (t0 + 21 * sec);
      ok(left >= sec && left <= sec + 2'000'000, what + "left " + std::to_string(left));
      ok(stopped.load() == 1 && failed.load() == 0, what + "stopped, not failed");
    }
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

// Looks at the first wake, then asks the loop to stop.
struct FirstWake final : PaceSink {
  std::atomic<std::uint8_t>& request;
  std::optional<std::uint64_t> rx_bytes;
  bool ftz = false;
  explicit FirstWake(std::atomic<std::uint8_t>& q) : request(q) {}
  void woke(const Pacer&, PaceCounts& c, std::uint64_t) noexcept override {
    if (!rx_bytes) {
      rx_bytes = c.rx_bytes.load();
      ftz = rt::flush_to_zero_on();
    }
    request.store(1);
  }
};

// A 64-channel stream of 125 µs packets (6 frames) whose sender caught up after a 12 ms stall:
// the one wake that follows takes all 96 queued datagrams, on a thread that flushes denormals.
TEST(Pace, ShortPacketsQueuedByAStallAreTakenInOneWake) {
  const auto r = platform::ns::testing::in_child([] {
    Checks ok;
    proto::AoipConfig cfg;
    cfg.iface = proto::Ipv4::of(127, 0, 0, 1);
    cfg.receives.push_back({proto::Ipv4::of(239, 69, 3, 4), 5008, 64, {}, {}});
    auto opened = socks(cfg);
    std::optional<Socks> s;
    if (opened) s = std::move(*opened);
    if (!s) return std::string("sockets");
    auto tx = aoip::sock::Tx::open(aoip::sock::ip4(127, 0, 0, 2), aoip::sock::ip4(239, 69, 3, 4),
                                   5008, 0);
    if (!tx) return std::string("sender");
    constexpr std::uint32_t kPackets = 96;
    std::vector<std::uint8_t> pk(aoip::rtp::packet_len(64, 6));
    for (std::uint32_t i = 0; i < kPackets; ++i) {
      aoip::rtp::write_header(pk, static_cast<std::uint16_t>(i), i * 6, 5);
      ok(tx->send(pk).has_value(), "send " + std::to_string(i));
    }
    rt::ManualClock clock(1'000'000'000'000);
    Pacer p(cfg, clock.now_ns(), std::make_unique<Silent>());
    PaceCounts counts;
    std::atomic<std::uint8_t> request{0}, stopped{0}, failed{0};
    FirstWake sink(request);
    pace(p, s, nullptr, counts, {&request, nullptr, &stopped, &failed}, clock, &sink);
    const std::uint64_t want = kPackets * (pk.size() + 46);
    ok(sink.rx_bytes == want, "bytes at the first wake " +
                                  std::to_string(sink.rx_bytes.value_or(0)) + " of " +
                                  std::to_string(want));
    ok(sink.ftz, "denormals flushed on the pace thread");
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

// Split mode, on a manual clock: the split's missed and dropped blocks are the endpoint's
// mixer_late and mixer_skipped, and once the mixer thread is gone the loop leaves when the
// split has played out its last blocks, not a second after the request.
TEST(Pace, SplitModeCountsTheMixerAndStopsWhenItIsGone) {
  const auto r = platform::ns::testing::in_child([] {
    Checks ok;
    const auto cfg = loopback_endpoint();
    rt::ManualClock clock(1'000'000'000'000);
    Pacer p(cfg, clock.now_ns(), std::make_unique<Silent>());
    (void)p.take_core();
    const std::uint32_t block = p.sizes().block;
    auto shared = std::make_shared<SplitShared>(2 * block, 2, 2);
    shared->missed = 3;
    shared->dropped = 2;
    shared->gone = true;
    p.install_split(std::make_unique<Split>(shared, 2, block, 2, 2, 48000));
    PaceCounts counts;
    std::optional<Socks> none;
    std::atomic<std::uint8_t> request{1}, faded{0}, stopped{0}, failed{0};
    const std::uint64_t t0 = clock.now_ns();
    pace(p, none, nullptr, counts, {&request, &faded, &stopped, &failed}, clock);
    const std::uint64_t took = clock.now_ns() - t0;
    ok(counts.mixer_late.load() == 3 && counts.mixer_skipped.load() == 2,
       "mixer late " + std::to_string(counts.mixer_late.load()) + ", skipped " +
           std::to_string(counts.mixer_skipped.load()));
    ok(took < 100'000'000, "left after " + std::to_string(took) + " ns");
    ok(p.split()->gone_count() + 1 >= 4, "played out " + std::to_string(p.split()->gone_count()));
    ok(stopped.load() == 1 && failed.load() == 0, "stopped, not failed");
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

// At the end of the first full wake, a bundle of four staged packets, all due before the next
// tick; the second full wake asks the loop to stop.
struct BundleDue final : PaceSink {
  std::atomic<std::uint8_t>& request;
  std::vector<std::uint64_t> wakes_at_full;  // the loop's wake count at each full wake
  std::string failure;
  explicit BundleDue(std::atomic<std::uint8_t>& q) : request(q) {}
  void woke(const Pacer& pacer, PaceCounts& c, std::uint64_t now) noexcept override {
    wakes_at_full.push_back(c.wakes.load());
    if (wakes_at_full.size() > 1) {
      request.store(1);
      return;
    }
    auto b = Bundle::make({{1}, 8, 1, aoip::sock::ip4(239, 69, 6, 9)}, 32, 1,
                          aoip::sock::ip4(127, 0, 0, 1), 48000);
    if (!b) {
      failure = "bundle";
      return;
    }
    std::vector<float> stage(32, 0.25f);
    b->write(stage, 1, 32, 0);
    // All four due before the next tick: spread over its first half.
    const std::uint64_t room = pacer.grid().deadline() - now;
    b->spacing = room / 8;
    b->t0 = now + b->spacing;
    auto& slots = const_cast<Pacer&>(pacer).bundles();
    slots[0] = std::make_unique<Bundle>(std::move(*b));
  }
};

// Wakes for bundle packets due before the next tick only send them: between two full wakes the
// loop woke once for each of the four packets, and all four went out on time.
TEST(Pace, BundlePacketsDueBeforeTheTickGetSendOnlyWakes) {
  const auto r = platform::ns::testing::in_child([] {
    Checks ok;
    proto::AoipConfig cfg;
    cfg.iface = proto::Ipv4::of(127, 0, 0, 1);
    cfg.format = proto::AoipFormat::Native;
    cfg.native_tx = 1;
    rt::ManualClock clock(1'000'000'000'000);
    Pacer p(cfg, clock.now_ns(), std::unique_ptr<Directions>{});
    PaceCounts counts;
    std::optional<Socks> none;
    std::atomic<std::uint8_t> request{0}, stopped{0}, failed{0};
    BundleDue sink(request);
    pace(p, none, nullptr, counts, {&request, nullptr, &stopped, &failed}, clock, &sink);
    ok(sink.failure.empty(), sink.failure);
    ok(sink.wakes_at_full.size() >= 2, "full wakes " + std::to_string(sink.wakes_at_full.size()));
    if (sink.wakes_at_full.size() >= 2)
      ok(sink.wakes_at_full[1] - sink.wakes_at_full[0] == 5,
         "wakes between the full ones " +
             std::to_string(sink.wakes_at_full[1] - sink.wakes_at_full[0] - 1));
    ok(counts.tx_errs.load() == 0, "sent: " + std::to_string(counts.tx_errs.load()) + " failed");
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

}  // namespace
}  // namespace engine::net
