// Packet rates from two meter readings.
#include "src/ui/settings_screen/net_rates.hpp"

#include <gtest/gtest.h>

namespace ui::settings_screen {
namespace {

using namespace std::chrono_literals;

proto::DeviceMeter meter(std::string id, std::uint64_t packets,
                         std::vector<std::uint64_t> flows = {}) {
  proto::DeviceMeter m;
  m.id = std::move(id);
  m.packets = packets;
  for (auto f : flows) m.flows.push_back({f, 3, 9});
  return m;
}

TEST(NetRates, PacketsPerSecondSinceThePreviousReading) {
  Readings prev;
  const task::TimePoint t0{};
  // The first poll has nothing to compare with; other devices are not network endpoints.
  EXPECT_TRUE(
      poll_net_rates(prev, {meter("aoip:1", 1000, {5000}), meter("virtual:x", 7)}, t0).empty());
  auto r = poll_net_rates(prev, {meter("aoip:1", 2000, {20, 40})}, t0 + 1s);
  ASSERT_EQ(r.size(), 1u);
  const auto& n = r.at("aoip:1");
  EXPECT_EQ(n.packets_per_s, 1000.0f);
  // A restarted flow counts 0; a new flow counts its whole counter.
  ASSERT_EQ(n.flows.size(), 2u);
  EXPECT_EQ(n.flows[0], (FlowRate{0.0f, 3, 9}));
  EXPECT_EQ(n.flows[1].packets_per_s, 40.0f);
  // A counter reset of the whole endpoint gives 0, not a wrapped number.
  EXPECT_EQ(poll_net_rates(prev, {meter("aoip:1", 10)}, t0 + 2s).at("aoip:1").packets_per_s, 0.0f);
  // Polls closer than a millisecond, or with the clock behind, count as one millisecond.
  EXPECT_FLOAT_EQ(
      poll_net_rates(prev, {meter("aoip:1", 11)}, t0 + 2s + 10us).at("aoip:1").packets_per_s,
      1000.0f);
  EXPECT_FLOAT_EQ(poll_net_rates(prev, {meter("aoip:1", 12)}, t0).at("aoip:1").packets_per_s,
                  1000.0f);
}

}  // namespace
}  // namespace ui::settings_screen
