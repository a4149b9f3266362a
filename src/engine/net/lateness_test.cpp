// How late packets arrive and how long wakes take: the pacer's arrival windows read on the PTP
// line, the pace loop's record of each wake, and their way into the endpoint's counters and the
// engine's stall report.

#include <gtest/gtest.h>

#include <vector>

#include "aoip/src/rtp.hpp"
#include "src/engine/device/net_report.hpp"
#include "src/engine/net/follow.hpp"
#include "src/engine/net/pace.hpp"
#include "src/engine/net/pacer.hpp"
#include "src/engine/net/testing/ptp.hpp"
#include "src/engine/testing/log_capture.hpp"

namespace engine::net {
namespace lateness_test {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kOff = 7'000 * kMs;  // master time − local time
constexpr std::uint64_t kT0 = 50'000 * kMs;  // local time of the eighth Sync
constexpr std::uint32_t kMf0 = 2'736'000;    // master frames at kT0 (57 s at 48 kHz)
constexpr aoip::sock::Ip4 kFar = aoip::sock::ip4(198, 18, 0, 7);

using test::sync;

// Eight exact Syncs 125 ms apart, the last at kT0: the line reads master = local + kOff.
void lock_servo(Pacer& p) {
  for (std::uint16_t k = 0; k < 8; ++k) {
    const std::uint64_t at = kT0 - (7 - k) * 125 * kMs;
    p.receive_ptp(sync(k, at + kOff), at);
  }
}

// An L24 stereo packet of 48 frames stamped `ts`.
std::vector<std::uint8_t> rtp(std::uint32_t ts) {
  std::vector<std::uint8_t> pk(aoip::rtp::packet_len(2, 48), 0);
  aoip::rtp::write_header(pk, static_cast<std::uint16_t>(ts), ts, 9);
  return pk;
}

proto::AoipConfig aes67() {
  proto::AoipConfig cfg;
  cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
  cfg.receives.push_back({proto::Ipv4::of(239, 1, 1, 1), 5004, 2, {}, {}});
  return cfg;
}

// 48 kHz AES67, tick 48, latency 72: a packet is due to play when master time reaches its
// timestamp + 72 frames, so one stamped d frames after the master position it arrives at has
// (d + 72) frames to spare.
TEST(Lateness, AnAes67PacketsMarginOnThePtpLine) {
  struct Case {
    std::int32_t d;
    std::int64_t margin_us;
  };
  for (const Case c :
       {Case{0, 1500}, Case{48, 2500}, Case{-72, 0}, Case{-73, -20}, Case{-120, -1000}}) {
    Pacer p(aes67(), 0, std::unique_ptr<Directions>{});
    lock_servo(p);
    const std::uint64_t at = kT0 + 10 * kMs;  // master frames kMf0 + 480
    const auto ts = static_cast<std::uint32_t>(std::int64_t{kMf0} + 480 + c.d);
    ASSERT_EQ(p.receive(0, rtp(ts), kFar, at, at), Take::Accepted);
    EXPECT_EQ(p.flows()[0].margin_min_us, c.margin_us) << c.d;
    EXPECT_EQ(p.windows().margin_min_us, c.margin_us) << c.d;
  }
  // Before the servo holds 8 samples nothing is measured.
  Pacer p(aes67(), 0, std::unique_ptr<Directions>{});
  p.receive_ptp(sync(0, kT0 + kOff), kT0);
  ASSERT_EQ(p.receive(0, rtp(kMf0), kFar, kT0, kT0), Take::Accepted);
  EXPECT_EQ(p.windows().margin_min_us, PaceWindows::kNone);
}

TEST(Lateness, GapsPtpLatenessAndTheSecondsReset) {
  Pacer p(aes67(), 0, std::unique_ptr<Directions>{});
  lock_servo(p);
  const std::uint64_t t1 = kT0 + 10 * kMs;
  const std::uint32_t ts = kMf0 + 480;
  ASSERT_EQ(p.receive(0, rtp(ts), kFar, t1, t1), Take::Accepted);
  // 3.5 ms later but only 48 frames on: 120 frames behind, 48 of them past the deadline.
  ASSERT_EQ(p.receive(0, rtp(ts + 48), kFar, t1, t1 + 3'500'000), Take::Accepted);
  ASSERT_EQ(p.receive(0, rtp(ts + 96), kFar, t1, t1 + 4'500'000), Take::Accepted);
  // Without a kernel stamp, and refused (our own loop-back): neither counts.
  ASSERT_EQ(p.receive(0, rtp(ts + 144), kFar, t1, std::nullopt), Take::Accepted);
  ASSERT_EQ(p.receive(0, rtp(ts - 480), aoip::sock::ip4(198, 18, 0, 2), t1, t1 + 90 * kMs),
            Take::Foreign);
  EXPECT_EQ(p.windows().gap_max_us, 3500u);
  EXPECT_EQ(p.windows().margin_min_us, -1000);
  EXPECT_EQ(p.flows()[0].margin_min_us, -1000);

  // A Sync 40 µs late raises the PTP lateness; an early one does not lower it; one 300 µs late
  // is held as an outlier and not counted.
  const std::uint64_t s9 = kT0 + 125 * kMs;
  EXPECT_EQ(p.receive_ptp(sync(8, s9 + kOff), s9 + 40'000).kind, 0);
  EXPECT_EQ(p.receive_ptp(sync(9, s9 + 125 * kMs + kOff), s9 + 125 * kMs - 20'000).kind, 0);
  EXPECT_EQ(p.receive_ptp(sync(10, s9 + 250 * kMs + kOff), s9 + 250 * kMs + 300'000).kind, 1);
  EXPECT_EQ(p.windows().ptp_late_max_ns, 40'000);

  p.new_second();
  EXPECT_EQ(p.windows().margin_min_us, PaceWindows::kNone);
  EXPECT_EQ(p.windows().gap_max_us, 0u);
  EXPECT_EQ(p.windows().ptp_late_max_ns, 0);
  EXPECT_EQ(p.flows()[0].margin_min_us, PaceWindows::kNone);
}

// Native at 48 kHz: tick 8, latency 24 frames, so a packet has 500 µs of latency to use. A
// packet's margin is counted from the start of its tick on the locked grid.
TEST(Lateness, NativePacketsUseOfTheLatency) {
  struct Case {
    std::uint32_t ts;  // after kMf0
    std::uint64_t at;  // after kT0
    std::int64_t margin_us, used_us;
  };
  for (const Case c :
       {Case{40, kMs, 333, 167}, Case{44, kMs, 333, 167}, Case{48, 2 * kMs, -500, 1000}}) {
    proto::AoipConfig cfg;
    cfg.format = proto::AoipFormat::Native;
    cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
    cfg.native_rx = 2;
    Pacer p(cfg, 0, std::unique_ptr<Directions>{});
    ASSERT_TRUE(p.native()->rx_new.push(new RxFlow(2, 48000, 8)));
    p.native_queue_work(0);
    lock_servo(p);
    std::vector<std::uint8_t> pk(9 + 3 * 8 * 2, 0);
    aoip::flow::write(kMf0 + c.ts, pk);
    // Unlocked, nothing is measured; a wake on the usable line locks the grid.
    ASSERT_EQ(p.receive_native(0, pk, kFar, 6000, kT0 + c.at, kT0 + c.at), Take::Accepted);
    EXPECT_EQ(p.windows().margin_min_us, PaceWindows::kNone);
    p.wake_at(kT0 + kMs - 1000, kT0);
    ASSERT_TRUE(p.grid().locked());
    ASSERT_EQ(p.receive_native(0, pk, kFar, 6000, kT0 + c.at, kT0 + c.at), Take::Accepted);
    EXPECT_EQ(p.windows().margin_min_us, c.margin_us) << c.ts;
    EXPECT_EQ(p.windows().native_used_max_us, c.used_us) << c.ts;
  }
}

struct Silent final : CoreRunner {
  void run(std::span<const float>, bool, std::span<float> out, std::uint64_t) override {
    std::fill(out.begin(), out.end(), 0.0f);
  }
};

// The local time at which the master clock reaches `frames` at 48 kHz.
std::uint64_t local_at(std::uint64_t frames) {
  return (frames * 1'000'000'000 + 47'999) / 48'000 - kOff;
}

// Split mode, K = 4 pacer blocks of 8 frames: margins are also kept per 16th of four engine
// blocks (8 frames each) counted from the mark, with a count of those under 100 µs.
TEST(Lateness, PhasesInSplitMode) {
  proto::AoipConfig cfg;
  cfg.format = proto::AoipFormat::Native;
  cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
  cfg.native_rx = 2;
  cfg.native_tx = 2;
  Pacer p(cfg, 0, std::make_unique<Silent>());
  (void)p.take_core();
  p.install_split(
      std::make_unique<Split>(std::make_shared<SplitShared>(32, 2, 2), 4, 8, 2, 2, 48000));
  ASSERT_TRUE(p.native()->rx_new.push(new RxFlow(2, 48000, 8)));
  p.native_queue_work(0);
  lock_servo(p);
  for (int i = 0; i < 64 && !p.mark(); ++i) p.wake_at(std::max(p.grid().deadline(), kT0), kT0);
  ASSERT_TRUE(p.mark().has_value());
  ASSERT_TRUE(p.grid().locked());
  const std::uint32_t mark = *p.mark();
  ASSERT_EQ(p.phase_of(mark), 0u);

  struct Arrival {
    std::int64_t from_mark;  // the packet's timestamp
    std::int64_t spare;      // frames of margin it arrives with
  };
  for (const Arrival a :
       {Arrival{0, 48}, Arrival{24, 4}, Arrival{24, 2}, Arrival{-8, -24}, Arrival{128 + 8, 10}}) {
    const auto ts = static_cast<std::uint32_t>(mark + a.from_mark);
    std::vector<std::uint8_t> pk(9 + 3 * 8 * 2, 0);
    aoip::flow::write(ts, pk);
    const std::uint64_t t = local_at(static_cast<std::uint64_t>(ts + 24 - a.spare));
    ASSERT_EQ(p.receive_native(0, pk, kFar, 6000, 0, t), Take::Accepted);
  }
  const auto& w = p.windows();
  constexpr std::int64_t none = PaceWindows::kNone;
  const std::array<std::int64_t, 16> min{1000, 208,  none, 41,   none, none, none, none,
                                         none, none, none, none, none, none, none, -500};
  const std::array<std::uint32_t, 16> low{0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(w.phase_min_us, min);
  EXPECT_EQ(w.phase_low, low);

  // Published into the counters and reset, every wake.
  PaceCounts c;
  publish_windows(c, p.windows());
  EXPECT_EQ(c.phase_margin_min[3].load(), 41);
  EXPECT_EQ(c.phase_low[15].load(), 1u);
  EXPECT_EQ(p.windows().phase_min_us[3], none);
  EXPECT_EQ(p.windows().phase_low[3], 0u);
}

// Each wake: its busy time and lateness in 25 µs buckets (the last one open, no lateness on
// the first wake), and the breakdown of the last wake over 1 ms (a stall) or over 200 µs (a
// hiccup); the engine cycle's time does not count as the wake's own.
TEST(Lateness, WakeRecords) {
  enum Slow { None, Hiccup, Stall };
  struct Case {
    std::optional<std::uint64_t> late;
    std::uint64_t busy, core;
    std::size_t busy_bucket;
    std::optional<std::size_t> late_bucket;
    Slow slow;
  };
  constexpr std::uint64_t us = 1000;
  for (const Case c : {
           Case{std::nullopt, 30 * us, 0, 1, std::nullopt, None},
           Case{60 * us, 100 * us, 0, 4, 2, None},
           Case{0, 900 * us, 800 * us, 4, 0, None},
           Case{0, 900 * us, 0, 31, 0, Hiccup},
           Case{250 * us, 50 * us, 0, 2, 10, Hiccup},
           Case{0, 1200 * us, 1100 * us, 4, 0, Stall},
           Case{2000 * us, 50 * us, 0, 2, 31, Stall},
       }) {
    PaceCounts counts;
    WakeTimes w;
    w.lateness = c.late;
    w.busy = c.busy;
    w.core = c.core;
    w.receive = 11 * us, w.prep = 22 * us, w.send = 33 * us, w.slowest_send = 3 * us;
    w.gather = 44 * us;
    record_wake(counts, w, 777, []() noexcept -> std::int64_t { return 5; });
    const std::string at = std::to_string(c.busy) + "/" + std::to_string(c.late.value_or(0));
    for (std::size_t b = 0; b < 32; ++b) {
      EXPECT_EQ(counts.busy_hist[b].load(), b == c.busy_bucket ? 1u : 0u) << at << " " << b;
      EXPECT_EQ(counts.late_hist[b].load(), b == c.late_bucket ? 1u : 0u) << at << " " << b;
    }
    EXPECT_EQ(counts.pace_busy_max_us.load(), c.busy / us) << at;
    EXPECT_EQ(counts.slow_1ms.count.load(), c.slow == Stall ? 1u : 0u) << at;
    EXPECT_EQ(counts.slow_200us.count.load(), c.slow == Hiccup ? 1u : 0u) << at;
    if (c.slow == None) continue;
    const audio::PaceRecord& r = c.slow == Stall ? counts.slow_1ms : counts.slow_200us;
    EXPECT_EQ(r.overslept_us.load(), c.late.value_or(0) / us);
    EXPECT_EQ(r.drain_us.load(), 11u);
    EXPECT_EQ(r.wake_us.load(), 22u);
    EXPECT_EQ(r.send_us.load(), 33u);
    EXPECT_EQ(r.slowest_send_us.load(), 3u);
    EXPECT_EQ(r.read_us.load(), 44u);
    EXPECT_EQ(r.pri.load(), 5);
  }
}

// The engine's side of a wake takes what the pace loop left and merges it into the endpoint's
// counters, where the network report finds it: byte totals, lateness windows, histograms, and
// two stalls reported once with the later one's breakdown.
TEST(Lateness, EndpointCountersAndTheStallReport) {
  rt::ManualClock clock{5'000 * kMs};
  auto shared = audio::new_shared(64, audio::Time{&clock, 0});
  auto run = std::make_shared<audio::NetCounts>(0, 1, 0);
  EngineSink sink(shared, run);
  Pacer p(aes67(), 0, std::unique_ptr<Directions>{});
  lock_servo(p);
  const std::uint64_t t = kT0 + 10 * kMs;
  ASSERT_EQ(p.receive(0, rtp(kMf0 + 480 - 120), kFar, t, t), Take::Accepted);  // -1000 µs
  p.receive_ptp(sync(8, kT0 + 125 * kMs + kOff), kT0 + 125 * kMs + 30'000);

  PaceCounts c;
  c.rx_bytes = 1000;
  c.native_bytes = 2000;
  WakeTimes w;
  w.busy = 1500'000;
  w.prep = 1400'000;
  record_wake(c, w, 0, []() noexcept -> std::int64_t { return 3; });
  w.busy = 1300'000;
  w.lateness = 60'000;
  record_wake(c, w, 0, []() noexcept -> std::int64_t { return 4; });
  publish_windows(c, p.windows());
  sink.woke(p, c, 0);
  // The same window published again (as every wake until the reset) changes nothing.
  publish_windows(c, p.windows());
  sink.woke(p, c, 0);

  EXPECT_EQ(run->rx_bytes.load(), 1000u);
  EXPECT_EQ(run->native_bytes.load(), 2000u);
  EXPECT_EQ(run->margin_min_us.load(), -1000);
  EXPECT_EQ(run->rx[0].margin_min_us.load(), -1000);
  EXPECT_EQ(run->ptp_late_max_ns.load(), 30'000);
  EXPECT_EQ(run->pace_busy_max_us.load(), 1500u);
  EXPECT_EQ(run->wire[31].load(), 2u);
  EXPECT_EQ(run->oversleep[2].load(), 1u);
  EXPECT_EQ(c.late_hist[2].load(), 0u) << "taken, not copied";

  engine::test::LogCapture log;
  std::vector<device::SecEvent> events;
  clock.advance(40 * kMs);
  device::take_stalls("aoip:1", *run, events, shared->time.ms());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].count, 2u);
  EXPECT_TRUE(log.logged_exactly(
      "network audio stall (the last one's breakdown) device=aoip:1 stalls=2 ago_ms=40 pri=4 "
      "overslept_us=60 drain_us=0 wake_us=1400 send_us=0 slowest_send_us=0 read_us=0"));
  const auto over = audio::pace_take(run->oversleep);
  EXPECT_EQ(over[0], 75u) << "the 50-75 µs bucket's upper edge";
}

}  // namespace lateness_test
}  // namespace engine::net
