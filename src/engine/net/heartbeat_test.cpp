// The presence heartbeat as the control thread sends it: byte rates from the pace thread's
// running totals, and the lateness windows taken only when a heartbeat goes out, so the report
// of a native packet near its deadline sees every value.

#include <gtest/gtest.h>

#include "src/engine/net/ctrl.hpp"
#include "src/engine/net/testing/ctrl.hpp"
#include "src/serde/big_endian.hpp"

namespace engine::net {
namespace {

constexpr std::uint64_t kS = 1'000'000'000;
using Bytes = std::vector<std::uint8_t>;

// Records the daemon confirms at once: the device is listed, and heartbeats go out only then.
struct Confirmed final : Records {
  struct Live final : LiveRecord {
    std::int32_t poll() override { return 0; }
    aoip::dnssd::Result<void> update_txt(std::span<const std::string>) override { return {}; }
  };
  aoip::dnssd::Result<std::unique_ptr<LiveRecord>> add(const RecordSpec&) override {
    return std::make_unique<Live>();
  }
};

TEST(Heartbeat, ByteRatesAndLatenessFromThePaceCounters) {
  proto::AoipConfig cfg;
  cfg.id = 3;
  cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
  cfg.format = proto::AoipFormat::Native;
  cfg.receive_ms = 1.0f;  // a 1000 µs deadline
  cfg.native_tx = 2;
  test::FakePorts ports;
  Confirmed records;
  audio::NetCounts counts{0};
  counts.ptp_leader = 1;
  std::vector<std::string> lines;
  Ctrl ctrl(
      cfg, CtrlSetup{'b', 4, 2}, ports, records, counts, [](proto::Command) {},
      [&](bool, const std::string& l) { lines.push_back(l); }, 0, std::make_shared<NativeQ>(4, 8));

  // Between heartbeats the control thread passes often: the windows wait for the heartbeat.
  counts.native_used_max_us = 400;
  counts.ptp_late_max_ns = 30'000;
  ctrl.pass(kS / 2, false, "Stage");
  ASSERT_EQ(ctrl.status(), proto::NativeState::Listed);
  EXPECT_EQ(counts.native_used_max_us.load(), 400) << "not taken before a heartbeat is due";
  struct Step {
    std::uint64_t at;
    std::uint64_t tx, rx;            // running totals
    std::uint32_t tx_rate, rx_rate;  // in the heartbeat
  };
  for (const Step s : {Step{kS, 288'000, 96'000, 288'000, 96'000},
                       Step{2 * kS, 288'000 + 144'000, 96'000, 144'000, 0},
                       Step{3 * kS, 10, 5, 0, 0}}) {  // a new run: counters went back
    counts.native_bytes = s.tx;
    counts.rx_bytes = s.rx;
    if (s.at == 2 * kS) counts.native_used_max_us = 900;
    const std::size_t before = ports.heartbeats.size();
    ctrl.pass(s.at, false, "Stage");
    ASSERT_EQ(ports.heartbeats.size(), before + 3) << s.at;
    const Bytes& m2 = ports.heartbeats[before + 1];
    EXPECT_EQ(serde::be::read32(m2, 52), s.tx_rate) << s.at;
    EXPECT_EQ(serde::be::read32(m2, 56), s.rx_rate) << s.at;
    EXPECT_EQ(counts.native_used_max_us.load(), 0) << "taken with the heartbeat";
    EXPECT_EQ(counts.ptp_late_max_ns.load(), 0);
  }
  // 900 µs of a 1000 µs deadline, well above the 400 before.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "network audio: a native packet near its deadline latency_us=900 "
                       "deadline_us=1000 sync_late_us=0 typical_latency_us=400 "
                       "typical_sync_late_us=30"),
            1);
}

}  // namespace
}  // namespace engine::net
