// The presence heartbeat as the control thread sends it: byte rates from the pace thread's
// running totals, and the lateness windows taken only when a heartbeat goes out, so the report
// of a native packet near its deadline sees every value.

#include <gtest/gtest.h>

#include <deque>

#include "src/engine/net/ctrl.hpp"

namespace engine::net {
namespace {

constexpr std::uint64_t kS = 1'000'000'000;
using Bytes = std::vector<std::uint8_t>;

// Request and presence ports that always open; only the heartbeats are kept.
struct Ports final : CtrlPorts {
  bool open = false, presence = false;
  std::vector<Bytes> beats;
  std::optional<PortFailure> open_requests() override {
    open = true;
    return std::nullopt;
  }
  std::optional<std::error_code> loopback_error() const override { return std::nullopt; }
  bool requests_open() const override { return open; }
  void close_requests() override { open = false; }
  std::optional<std::string> open_presence() override {
    presence = true;
    return std::nullopt;
  }
  bool presence_open() const override { return presence; }
  void close_presence() override { presence = false; }
  void send_presence(std::span<const std::uint8_t>) override {}
  void send_heartbeat(std::span<const std::uint8_t> b) override {
    beats.emplace_back(b.begin(), b.end());
  }
  std::array<std::uint8_t, 6> mac() const override { return {2, 0, 0, 0, 0, 1}; }
  std::uint32_t netmask() const override { return 0xFFFFFF00; }
  void wait(std::uint64_t) override {}
  std::size_t count() const override { return 0; }
  std::uint16_t port(std::size_t) const override { return 0; }
  std::optional<Request> recv(std::size_t) override { return std::nullopt; }
  void reply(std::size_t, std::span<const std::uint8_t>, const Request&) override {}
  tl::expected<std::optional<aoip::sock::Tx>, std::string> open_flow(
      aoip::native::Endpoint) override {
    return std::optional<aoip::sock::Tx>();
  }
};

struct NoRecords final : Records {
  aoip::dnssd::Result<std::unique_ptr<LiveRecord>> add(const RecordSpec&) override {
    return tl::unexpected(aoip::dnssd::Error{});
  }
};

std::uint32_t u32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

TEST(Heartbeat, ByteRatesAndLatenessFromThePaceCounters) {
  proto::AoipConfig cfg;
  cfg.id = 3;
  cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
  cfg.format = proto::AoipFormat::Native;
  cfg.receive_ms = 1.0f;  // a 1000 µs deadline
  cfg.native_tx = 2;
  Ports ports;
  NoRecords records;
  audio::NetCounts counts{0};
  std::vector<std::string> lines;
  Ctrl ctrl(
      cfg, CtrlSetup{'b', 4, 2}, ports, records, counts, [](proto::Command) {},
      [&](bool, const std::string& l) { lines.push_back(l); }, 0, std::make_shared<NativeQ>(4, 8));

  // Between heartbeats the control thread passes often: the windows wait for the heartbeat.
  counts.native_used_max_us = 400;
  counts.ptp_late_max_ns = 30'000;
  ctrl.pass(kS / 2, false, "Stage");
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
    const std::size_t before = ports.beats.size();
    ctrl.pass(s.at, false, "Stage");
    ASSERT_EQ(ports.beats.size(), before + 3) << s.at;
    const Bytes& m2 = ports.beats[before + 1];
    EXPECT_EQ(u32(m2, 52), s.tx_rate) << s.at;
    EXPECT_EQ(u32(m2, 56), s.rx_rate) << s.at;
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
