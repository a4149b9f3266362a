#include "src/engine/net/records.hpp"

#include <gtest/gtest.h>

namespace engine::net::records {
namespace {

using Strings = std::vector<std::string>;

proto::AoipConfig config(std::uint32_t rate = 48000) {
  proto::AoipConfig c;
  c.id = 3;
  c.iface = proto::Ipv4::of(192, 168, 1, 20);
  c.rate = rate;
  c.native_tx = 16;
  return c;
}

TEST(Records, LatencyClass) {
  // depth, fpp, rate, class
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
      {2, 16, 48000, 1'000'000},  // 666 667 + 100 000
      {1, 72, 480000, 250'000},   // 150 000 + 100 000: exactly the first class
      {1, 48, 48000, 2'000'000},  // 1 100 000
      {3, 32, 48000, 5'000'000},  // 2 000 000 + 100 000
      {1, 1, 0, 5'000'000},       // rate 0 counts as 1
      {2, 16, 96000, 500'000},
  };
  for (auto [depth, fpp, rate, want] : cases)
    EXPECT_EQ(latency_class(depth, fpp, rate), want) << depth << " " << fpp << " " << rate;
}

TEST(Records, DeviceRecords) {
  EXPECT_EQ(cmc_txt(config())[0], "id=c0a8011400000003");
  EXPECT_EQ(cmc_txt(config()).size(), 8u);
  EXPECT_EQ(arc_txt().front(), "arcp_vers=2.8.15");
  EXPECT_EQ(chan_name(1, "Stage-Left"), "01@Stage-Left");
  EXPECT_EQ(chan_name(12, "Stage-Left"), "12@Stage-Left");
  EXPECT_EQ(chan_name(100, "Stage-Left"), "100@Stage-Left");
  EXPECT_EQ(bund_name(3, "Stage-Left"), "3@Stage-Left");
}

TEST(Records, ChannelTxt) {
  const Strings plain{"txtvers=2",          "dbcp1=0x1200", "id=7",     "dbcp=0x1004",
                      "rate=48000",         "en=24",        "pcm=3 e",  "enc=24",
                      "latency_ns=1000000", "fpp=16,16",    "nchan=16", "at2"};
  EXPECT_EQ(chan_txt(config(), 2, 16, 7, {}), plain);

  const Shape shapes[] = {{1, {1, 2}, 16, {}}, {2, {1, 2, 3, 4, 7, 7}, 16, {}}, {4, {7}, 16, {}}};
  auto in_flow = chan_txt(config(), 2, 16, 7, shapes);
  ASSERT_EQ(in_flow.size(), 13u);
  EXPECT_EQ(in_flow[11], "b.2=5");
  EXPECT_EQ(in_flow[12], "at2");

  auto fast = chan_txt(config(96000), 2, 16, 7, {});
  EXPECT_EQ(fast[4], "rate=48000");
  EXPECT_EQ(fast[8], "latency_ns=500000");
}

TEST(Records, FlowTxt) {
  Shape s{3, {1, 2, 3, 4, 5, 6, 7, 8}, 8, proto::Ipv4::of(239, 1, 2, 3)};
  const Strings want{"txtvers=1",  "id=3",   "nchan=8", "latency_ns=1000000", "fpp=8",
                     "rate=48000", "enc=24", "at2",     "a.0=239.1.2.3",      "p.0=4321"};
  EXPECT_EQ(bund_txt(2, 16, 48000, s), want);
}

}  // namespace
}  // namespace engine::net::records
