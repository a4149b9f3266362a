#include "src/engine/net/pacer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/audio/testing/audio.hpp"
#include "src/engine/net/core.hpp"
#include "src/engine/net/testing/ptp.hpp"

namespace engine::net {
namespace {

using audio::test::ScriptedPlan;

TEST(PacerSizes, FromTheConfiguration) {
  struct Case {
    proto::AoipFormat format;
    std::uint32_t rate;
    std::optional<float> receive_ms;
    std::uint32_t packet_frames, tick, latency;
  };
  using F = proto::AoipFormat;
  for (const Case c :
       {Case{F::Aes67, 48000, {}, 48, 48, 72}, Case{F::Aes67, 96000, {}, 96, 96, 144},
        Case{F::Aes67, 44100, {}, 48, 48, 70}, Case{F::Native, 48000, {}, 48, 8, 24},
        Case{F::Aes67, 48000, 5.0f, 48, 48, 240}}) {
    proto::AoipConfig cfg;
    cfg.format = c.format;
    cfg.rate = c.rate;
    cfg.receive_ms = c.receive_ms;
    cfg.receives.push_back({proto::Ipv4::of(239, 1, 1, 1), 5004, 8, {}, {}});
    cfg.transmits.push_back({"t", proto::Ipv4::of(239, 1, 1, 2), 5004, 2});
    cfg.native_tx = 4;
    const auto s = PacerSizes::of(cfg);
    EXPECT_EQ(s.packet_frames, c.packet_frames) << c.rate;
    EXPECT_EQ(s.tick, c.tick) << c.rate;
    EXPECT_EQ(s.block, c.tick) << c.rate;
    EXPECT_EQ(s.latency, c.latency) << c.rate;
    EXPECT_EQ(s.in_channels, 8u);
    EXPECT_EQ(s.out_channels, 6u);
    EXPECT_EQ(s.fade_len, c.rate / 50);
  }
}

// A native endpoint as the clock at 48 kHz: ticks of 8 frames every 166 666 ns on the
// manual clock, and its AES67 stream goes out every sixth tick, 48 frames on each time.
TEST(Pacer, NativeClockSendsAnAes67PacketEverySixthTick) {
  rt::ManualClock clock{1'000'000'000'000};
  auto shared = std::make_shared<audio::BasicShared<ScriptedPlan>>(64, audio::Time{&clock, 0},
                                                                   &audio::test::free_scripted);
  shared->plans.push_plan(new ScriptedPlan(1, 0, 2));
  proto::AoipConfig cfg;
  cfg.format = proto::AoipFormat::Native;
  cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
  cfg.transmits.push_back({"t", proto::Ipv4::of(239, 1, 1, 2), 5004, 2});
  Pacer p(cfg, clock.now_ns(),
          std::make_unique<NetCore<ScriptedPlan>>(shared, 0, 2, 48000, 8, nullptr,
                                                  &audio::test::free_scripted));
  EXPECT_EQ(p.grid().period(), 166'666u);

  // Free run before PTP: the engine runs, nothing is sent.
  for (int i = 0; i < 12; ++i) {
    clock.set(p.grid().deadline());
    EXPECT_FALSE(p.wake_at(clock.now_ns(), clock.now_ns()).processed);
  }
  EXPECT_EQ(p.rtp_packets(), 0u);

  test::lock_ptp(p, clock);
  std::vector<int> packet_ticks;
  std::vector<std::uint32_t> stamps;
  std::uint64_t first_pos = 0;
  for (int t = 0; t < 60;) {
    clock.set(std::max(clock.now_ns(), p.grid().deadline()));
    const std::uint64_t pos = p.grid().locked() ? p.grid().next_pos() : 0;
    const auto w = p.wake_at(clock.now_ns(), clock.now_ns());
    if (!w.processed) continue;
    if (t == 0) first_pos = pos;
    if (w.packets > 0) {
      packet_ticks.push_back(t);
      stamps.push_back(aoip::rtp::parse(p.streams()[0].packet)->ts);
    }
    ++t;
  }
  EXPECT_EQ(packet_ticks, (std::vector<int>{5, 11, 17, 23, 29, 35, 41, 47, 53, 59}));
  // rtp_base = the first tick's position − tick + block + latency (0.5 ms = 24 frames).
  EXPECT_EQ(stamps[0], static_cast<std::uint32_t>(first_pos + 24));
  for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_EQ(stamps[i] - stamps[i - 1], 48u);
  EXPECT_EQ(p.grid().relocks(), 0u);
  EXPECT_EQ(p.late_ticks(), 0u);
}

struct FakeDirs final : Directions {
  int ins = 0, outs = 0, resyncs = 0;
  bool has_out() const override { return true; }
  bool has_in() const override { return true; }
  void out(std::span<float> frames, std::uint32_t count, std::uint64_t) override {
    outs += count == 48 && frames.size() == 48 * 2 ? 1 : 1000;
    std::fill(frames.begin(), frames.end(), 0.5f);
  }
  void in(std::span<const float>, std::uint32_t count, std::uint64_t) override {
    ins += count == 48 ? 1 : 1000;
  }
  void resync() override { ++resyncs; }
};

// A follower at 48 kHz: before PTP its output direction is still read every period; then a
// tick at position pos is sent stamped pos + 72 (1.5 ms), its input is gathered after the sends
// and handed on, and a stop fades the sent audio out over 20 ms.
TEST(Pacer, FollowerStampsLatencyAheadAndFadesOnStop) {
  rt::ManualClock clock{1'000'000'000'000};
  proto::AoipConfig cfg;
  cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
  cfg.receives.push_back({proto::Ipv4::of(239, 1, 1, 1), 5004, 2, {}, {}});
  cfg.transmits.push_back({"t", proto::Ipv4::of(239, 1, 1, 2), 5004, 2});
  auto dirs = std::make_unique<FakeDirs>();
  FakeDirs& d = *dirs;
  Pacer p(cfg, clock.now_ns(), std::move(dirs));
  // Free run: one tick of output taken per period (none between), nothing sent or gathered.
  for (int i = 0; i < 3; ++i) {
    clock.set(p.grid().deadline());
    EXPECT_EQ(p.wake_at(clock.now_ns(), clock.now_ns()).packets, 0u);
    EXPECT_FALSE(p.wake_at(clock.now_ns(), clock.now_ns()).processed);
    p.deferred_gather(clock.now_ns());
  }
  EXPECT_EQ(d.outs, 3);
  EXPECT_EQ(d.ins, 0);
  EXPECT_EQ(p.rtp_packets(), 0u);
  test::lock_ptp(p, clock);
  auto tick = [&] {
    for (;;) {
      clock.set(std::max(clock.now_ns(), p.grid().deadline()));
      const std::uint64_t pos = p.grid().locked() ? p.grid().next_pos() : 0;
      const auto w = p.wake_at(clock.now_ns(), clock.now_ns());
      if (!w.processed) continue;
      EXPECT_EQ(w.packets, 1u);
      p.deferred_gather(clock.now_ns());
      return pos;
    }
  };
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t pos = tick();
    EXPECT_EQ(aoip::rtp::parse(p.streams()[0].packet)->ts, static_cast<std::uint32_t>(pos + 72));
  }
  EXPECT_EQ(d.ins, 3);
  EXPECT_EQ(d.resyncs, 0);

  p.begin_stop_fade();
  for (int k = 0; k < 20; ++k) {
    EXPECT_FALSE(p.stop_faded());
    tick();
    const std::uint8_t* payload = p.streams()[0].packet.data() + 12;
    for (int i : {0, 47}) {
      const float want = 0.5f * static_cast<float>(960 - 48 * k - i) / 960.0f;
      EXPECT_NEAR(aoip::sample::get24(payload + 3 * 2 * i), want, 1.0 / 8388608) << k << " " << i;
    }
  }
  EXPECT_TRUE(p.stop_faded());
  tick();
  EXPECT_EQ(aoip::sample::get24(p.streams()[0].packet.data() + 12), 0.0f);

  // The first packet of the aligned stream locks the grid again: the directions resynchronise.
  std::vector<std::uint8_t> pk(aoip::rtp::packet_len(2, 48));
  aoip::rtp::write_header(pk, 0, 12345, 9);
  p.receive(0, pk, aoip::sock::ip4(198, 18, 0, 1), clock.now_ns());
  tick();
  EXPECT_EQ(d.resyncs, 1);
  EXPECT_EQ(p.grid().relocks(), 1u);
}

// A stream that arrives while the follower waits for PTP is not read (the grid runs free), so
// its packets run past the anchor every ring: the buffer follows them, and nothing restarted.
TEST(Pacer, AStreamHeardBeforeThePtpLockNeverRestarts) {
  rt::ManualClock clock{1'000'000'000'000};
  proto::AoipConfig cfg;
  cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
  cfg.receives.push_back({proto::Ipv4::of(239, 1, 1, 1), 5004, 2, {}, {}});
  Pacer p(cfg, clock.now_ns(), std::make_unique<FakeDirs>());
  std::vector<std::uint8_t> pk(aoip::rtp::packet_len(2, 48));
  for (std::uint32_t ms = 0; ms < 2000; ++ms) {
    clock.advance(1'000'000);
    EXPECT_FALSE(p.wake_at(clock.now_ns(), clock.now_ns()).processed);
    p.deferred_gather(clock.now_ns());
    aoip::rtp::write_header(pk, static_cast<std::uint16_t>(ms), 5000 + 48 * ms, 9);
    p.receive(0, pk, aoip::sock::ip4(198, 18, 0, 1), clock.now_ns());
  }
  EXPECT_EQ(p.flows()[0].jitter.packets(), 2000u);
  EXPECT_EQ(p.flows()[0].jitter.reanchors(), 0u) << "a restart told while nothing restarted";
}

// Two wide streams that lose the same tick share one analysis budget: the first stream's
// first 12 channels are analysed at once, the rest of both on the following ticks.
TEST(Pacer, StreamsShareTheConcealmentBudget) {
  proto::AoipConfig cfg;
  cfg.format = proto::AoipFormat::Native;
  cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
  cfg.receives.push_back({proto::Ipv4::of(239, 1, 2, 1), 5004, 32, {}, {}});
  cfg.receives.push_back({proto::Ipv4::of(239, 1, 2, 2), 5004, 32, {}, {}});
  Pacer p(cfg, 0, std::unique_ptr<CoreRunner>{});
  ASSERT_EQ(p.sizes().tick, 8u);
  std::vector<std::uint8_t> d(9 + 3 * 32 * 8);
  std::uint32_t pos = 0;
  for (; pos < 1200; pos += 8) {
    aoip::flow::write(pos, {d.data(), 9});
    for (std::size_t i = 9; i < d.size(); i += 3)
      aoip::sample::put24(d.data() + i, static_cast<float>(0.3 * std::sin(0.07 * (pos + i))));
    for (std::size_t s = 0; s < 2; ++s) p.receive(s, d, aoip::sock::ip4(198, 18, 0, 1), 0);
    p.gather(pos, 0);
  }
  EXPECT_TRUE(p.gather(pos, 0));
  EXPECT_EQ(p.flows()[0].conceal.pending(), 20u);
  EXPECT_EQ(p.flows()[1].conceal.pending(), 32u);
  for (int t = 1; t < 5; ++t) p.gather(pos += 8, 0);
  EXPECT_EQ(p.flows()[0].conceal.pending() + p.flows()[1].conceal.pending(), 4u);
  p.gather(pos += 8, 0);
  EXPECT_EQ(p.flows()[1].conceal.pending(), 0u);
}

}  // namespace
}  // namespace engine::net
