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

}  // namespace
}  // namespace engine::net::test
