/*
 * Checks the latency classes, the receive deadline and the published strings against literal
 * values. The TXT tests compare whole lists or fixed indexes, so moving an entry fails them just
 * as changing its text does. A shared base configuration feeds the tests that need one, and its
 * address, id and channel count reappear in the expected strings.
 */
#include "src/engine/net/records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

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
  // The 96 kHz case comes to 333 333 + 100 000 ns and so lands in the 0.5 ms class, half that of
  // the same packets at 48 kHz.
  for (auto [depth, fpp, rate, want] : cases)
    EXPECT_EQ(latency_class(depth, fpp, rate), want) << depth << " " << fpp << " " << rate;
}

TEST(Records, ReceiveDeadline) {
  struct Case {
    proto::AoipFormat format;
    std::uint32_t rate;
    std::optional<float> receive_ms;
    std::uint32_t want;
  };
  constexpr auto A = proto::AoipFormat::Aes67;
  constexpr auto N = proto::AoipFormat::Native;
  // With receive_ms unset the deadline comes from the format's default; a set value is converted,
  // with NaN and negatives giving 0 and 1e9 ms held at the field's maximum.
  const Case cases[] = {
      {A, 48000, std::nullopt, 1'500'000},
      {A, 96000, std::nullopt, 1'500'000},
      {N, 48000, std::nullopt, 500'000},
      {A, 48000, 2.0f, 2'000'000},
      // A damaged file's 0 Hz counts as 1 Hz: 48 000.5 ms, past what the field holds.
      {A, 0, std::nullopt, 4'294'967'295u},
      {N, 0, std::nullopt, 500'000},
      {A, 48000, 1e9f, 4'294'967'295u},
      {A, 48000, std::numeric_limits<float>::quiet_NaN(), 0},
      {A, 48000, -1.0f, 0},
  };
  for (const auto& c : cases) {
    auto cfg = config(c.rate);
    cfg.format = c.format;
    cfg.receive_ms = c.receive_ms;
    // In the failure text -2 marks an unset receive_ms; no case uses it as a value.
    EXPECT_EQ(receive_deadline_ns(cfg), c.want)
        << c.rate << " " << c.receive_ms.value_or(-2) << " " << (c.format == N);
  }
}

TEST(Records, DeviceRecords) {
  EXPECT_EQ(cmc_txt(config())[0], "id=c0a8011400000003");
  EXPECT_EQ(cmc_txt(config()).size(), 8u);
  EXPECT_EQ(arc_txt().front(), "arcp_vers=2.8.15");
  // Two digits are a minimum width: 1 is padded, 100 is printed whole.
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

  // Channel 7 is absent from flow 1, in slots 5 and 6 of flow 2, and in flow 4 as well. The first
  // flow carrying it and its first slot there win, so a single b. entry is added.
  const Shape shapes[] = {{1, {1, 2}, 16, {}}, {2, {1, 2, 3, 4, 7, 7}, 16, {}}, {4, {7}, 16, {}}};
  auto in_flow = chan_txt(config(), 2, 16, 7, shapes);
  // Stops the test on a wrong count, as the indexes below could otherwise run past the end.
  ASSERT_EQ(in_flow.size(), 13u);
  EXPECT_EQ(in_flow[11], "b.2=5");
  EXPECT_EQ(in_flow[12], "at2");

  // A 96 kHz endpoint still publishes rate=48000; only the latency follows the configured rate.
  auto fast = chan_txt(config(96000), 2, 16, 7, {});
  EXPECT_EQ(fast[4], "rate=48000");
  EXPECT_EQ(fast[8], "latency_ns=500000");
}

TEST(Records, FlowTxt) {
  // The port is left at its default, and the shape's 8 frames differ from the 16 passed below, so
  // the test tells the published fpp from the one behind the latency.
  Shape s{3, {1, 2, 3, 4, 5, 6, 7, 8}, 8, proto::Ipv4::of(239, 1, 2, 3)};
  const Strings want{"txtvers=1",  "id=3",   "nchan=8", "latency_ns=1000000", "fpp=8",
                     "rate=48000", "enc=24", "at2",     "a.0=239.1.2.3",      "p.0=4321"};
  EXPECT_EQ(bund_txt(2, 16, 48000, s), want);
}

}  // namespace
}  // namespace engine::net::records
