// AES67 streams from GStreamer into a real engine, each into a strip of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "platform/rt/testing/stall_probe.hpp"
#include "src/engine/net/serial/testing/aes67.hpp"

namespace engine::net::test {
namespace {

// Three streams on port 5004 to three groups, each into a strip of its own and on to an output
// of its own: every output carries its own stream's frequency, in the same run.
TEST_F(Aes67IntoEngine, ThreeStreamsOnOnePortEachPlayInTheirOwnStrip) {
  constexpr int kHz[3] = {500, 1000, 1500};
  std::vector<proto::AoipRx> rx;
  std::vector<std::pair<std::string, std::string>> strips;
  for (int g = 0; g < 3; ++g) {
    rx.push_back({proto::Ipv4::of(239, 69, 0, static_cast<std::uint8_t>(g + 1)), 5004, 1, {}, {}});
    strips.emplace_back(
        R"({"device":"aoip:2","channel":)" + std::to_string(g) + R"(,"width":"Mono"})",
        R"({"device":"bench:desk","channel":)" + std::to_string(g) + R"(,"width":"Mono"})");
  }
  ASSERT_TRUE(route(*engine_, {"bench:desk", "Desk"}, endpoint(std::move(rx)), strips))
      << engine_->log();
  rt::testing::StallProbe probe;
  for (int g = 0; g < 3; ++g) send("239.69.0." + std::to_string(g + 1), kHz[g], 1, 1000, 6);
  ASSERT_TRUE(senders_done()) << sender_logs();
  const std::uint64_t late_us = probe.stop();
  const std::string log = engine_->log();
  engine_->stop();

  // Half a second after each stream began to just before the engine stopped; medians, as the
  // follower's ring may run dry on a crowded machine (see the sine between two engines).
  const auto heard = wav_channels(wav());
  ASSERT_EQ(heard.size(), 3u) << log;
  for (std::size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE("output " + std::to_string(g + 1));
    const Cycles c = cycles(heard[g], 24000, 4800);
    ASSERT_TRUE(c.found) << "silent\n" << log;
    const auto whole = whole_peaks(c, 48000.0 / kHz[g]);
    const double hz = 48000 / median(c.periods), level = median(whole);
    std::cout << "output " << g + 1 << ": " << c.periods.size() << " cycles, " << hz << " Hz at "
              << level << ", " << 100 * whole_share(c, 48000.0 / kHz[g], 0.5)
              << "% whole; a probe thread woke at most " << late_us << " us late\n";
    // Cycles broken past what the checks allow while the machine held a ready thread up longer
    // than the rings bridge (a device lost to stalled workers fades in again): a starved run,
    // no verdict on the routes. The outputs before it keep their verdicts.
    const bool heard_whole = c.periods.size() >= static_cast<std::size_t>(kHz[g] * 3) &&
                             std::fabs(hz - kHz[g]) <= 4 &&
                             whole.size() >= static_cast<std::size_t>(kHz[g]) &&
                             std::fabs(level - 0.5) <= 0.02;
    if (!heard_whole && late_us >= kRingStallBoundUs)
      GTEST_SKIP() << rt::testing::not_in_time(
          late_us, kRingStallBoundUs,
          "output " + std::to_string(g + 1) + ": " + std::to_string(c.periods.size()) +
              " cycles, " + std::to_string(whole.size()) + " whole, " + std::to_string(hz) +
              " Hz at " + std::to_string(level));
    EXPECT_GE(c.periods.size(), static_cast<std::size_t>(kHz[g] * 3)) << "under 3 s of sine";
    EXPECT_NEAR(hz, kHz[g], 4) << log;
    ASSERT_GE(whole.size(), static_cast<std::size_t>(kHz[g])) << "under a second unbroken";
    EXPECT_NEAR(level, 0.5, 0.02) << log;
  }
}

// A 1 ms stream in and one out, each about 1 000 packets a second of 202 bytes on the wire
// (46 of framing, 12 of RTP header, 48 frames of one 24-bit channel): the performance report a
// watching client gets carries both rates, 1.6 Mbit/s each.
TEST_F(Aes67IntoEngine, ThePerformanceReportCarriesTheEndpointsRatesBothWays) {
  proto::AoipConfig c = endpoint({{proto::Ipv4::of(239, 69, 0, 1), 5004, 1, {}, {}}});
  c.transmits = {proto::AoipTx{"Back", proto::Ipv4::of(239, 69, 1, 1), 5004, 1}};
  ASSERT_TRUE(route(*engine_, {"bench:desk", "Desk"}, std::move(c),
                    {{R"({"device":"aoip:2","channel":0,"width":"Mono"})",
                      R"({"device":"bench:desk","channel":0,"width":"Mono"})"}}))
      << engine_->log();
  rt::testing::StallProbe probe;
  send("239.69.0.1", 1000, 1, 1000, 10);
  constexpr double kMbps = 202 * 8 * 1000 / 1e6;
  // A starved sender or pace thread bunches its packets but sends no more of them: over the
  // 0.9 s and more of a sample the rate stays near its nominal figure unless a burst straddles
  // a sample's edge, which a probe thread held up as long shows.
  const auto near = [&](float mbps) { return mbps > 0.9 * kMbps && mbps < 1.2 * kMbps; };
  std::optional<proto::NetTiming> row;
  const bool seen = eventually(30s, [&] {
    const auto p = perf();
    if (!p) return false;
    for (const auto& r : p->net)
      if (r.id == "aoip:2") row = r;
    return row && near(row->rx_mbps) && near(row->tx_mbps);
  });
  const std::uint64_t late_us = probe.stop();
  const std::string rates = row ? "rx " + std::to_string(row->rx_mbps) + " tx " +
                                      std::to_string(row->tx_mbps) + " Mbit/s"
                                : std::string("no row");
  std::cout << rates << "; a probe thread woke at most " << late_us << " us late\n";
  if (!seen && late_us >= kRingStallBoundUs)
    GTEST_SKIP() << rt::testing::not_in_time(late_us, kRingStallBoundUs, rates);
  EXPECT_TRUE(seen) << rates << "\n" << engine_->log() << sender_logs();
  EXPECT_TRUE(senders_done()) << sender_logs();
}

}  // namespace
}  // namespace engine::net::test
