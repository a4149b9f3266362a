// Native receive flows in the pacer: packets taken by source and shape, read through the
// channel map into the endpoint's inputs after the AES67 channels, fade-in, map crossfades and
// stops with and without a fade.

#include <gtest/gtest.h>

#include <vector>

#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"
#include "src/engine/net/pacer.hpp"

namespace engine::net {
namespace {

constexpr aoip::sock::Ip4 kFar = aoip::sock::ip4(198, 18, 0, 7);

// Native packet of `frames` frames × `ch` channels at `pos`: channel c carries (c + 1) / 8.
std::vector<std::uint8_t> packet(std::uint64_t pos, std::size_t frames, std::size_t ch) {
  std::vector<std::uint8_t> p(9 + 3 * frames * ch);
  aoip::flow::write(pos, p);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < ch; ++c)
      aoip::sample::put24(p.data() + 9 + 3 * (i * ch + c), static_cast<float>(c + 1) / 8);
  return p;
}

struct Rig {
  std::unique_ptr<Pacer> p;
  RxFlow* flow = nullptr;
  Rig() {
    proto::AoipConfig cfg;
    cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
    cfg.receives.push_back({proto::Ipv4::of(239, 1, 1, 1), 5004, 2, {}, {}});
    cfg.receives.push_back({proto::Ipv4::of(239, 1, 1, 2), 5006, 6, {}, {}});
    cfg.native_rx = 2;
    p = std::make_unique<Pacer>(cfg, 0, std::unique_ptr<Directions>{});
    flow = new RxFlow(2, 48000, 48);
    flow->flow_id = 4;
    // Native receive channels 1 and 2 follow the 8 AES67 channels: inputs 8 and 9.
    flow->map = {{8, 1}, {9, 0}};
    EXPECT_TRUE(p->native()->rx_new.push(flow));
    p->native_queue_work(0);
  }
  // Feeds the tick at `pos` and gathers it; the input value at (frame, channel).
  float at(std::size_t frame, std::size_t ch) const { return p->input()[frame * 10 + ch]; }
  void tick(std::uint64_t pos, std::uint64_t now) {
    EXPECT_EQ(p->receive_native(0, packet(pos, 48, 2), kFar, 6000, now), Take::Accepted);
    p->gather(static_cast<std::uint32_t>(pos), 0);
  }
};

TEST(RxFlow, MapFadeInAndSources) {
  Rig rig;
  rig.tick(48'000, 0);
  EXPECT_EQ(rig.at(0, 8), 0.0f) << "the fade-in starts from silence";
  EXPECT_NEAR(rig.at(47, 8), 0.25f * 47 / 480, 1e-6);
  EXPECT_NEAR(rig.at(47, 9), 0.125f * 47 / 480, 1e-6);
  EXPECT_EQ(rig.at(47, 0), 0.0f) << "AES67 inputs untouched";
  for (std::uint64_t k = 1; k <= 10; ++k) rig.tick(48'000 + 48 * k, k);
  EXPECT_NEAR(rig.at(0, 8), 0.25f, 1e-6);
  EXPECT_NEAR(rig.at(0, 9), 0.125f, 1e-6);
  EXPECT_EQ(rig.flow->packets->load(), 11u);
  EXPECT_EQ(rig.flow->source->load(), std::uint64_t{kFar} << 16 | 6000);

  // Another sender is refused while the locked one spoke less than 1 s ago; so is a packet of
  // the wrong shape.
  auto& p = *rig.p;
  EXPECT_EQ(p.receive_native(0, packet(50'000, 48, 2), kFar, 6001, 999'999'999), Take::Foreign);
  EXPECT_EQ(p.receive_native(0, packet(50'000, 47, 3), kFar, 6000, 11), Take::Foreign)
      << "not a whole number of two-channel frames";
  rig.flow->fixed_fpp = 16;
  EXPECT_EQ(p.receive_native(0, packet(50'000, 48, 2), kFar, 6000, 12), Take::Foreign);
  rig.flow->fixed_fpp.reset();
  EXPECT_EQ(rig.flow->rejected, 3u);
  EXPECT_EQ(p.receive_native(0, packet(50'000, 48, 2), kFar, 6001, 1'000'000'011), Take::Accepted);
}

TEST(RxFlow, MapCrossfadeAndStops) {
  Rig rig;
  for (std::uint64_t k = 0; k <= 10; ++k) rig.tick(48'000 + 48 * k, k);
  // Input 9 moves from channel 1 of the flow to input 7; input 8 stays.
  ChannelMap m;
  m.entries[0] = {8, 1};
  m.entries[1] = {7, 0};
  m.count = 2;
  m.flow_id = 4;
  m.fade = true;
  ASSERT_TRUE(rig.p->native()->maps.push(m));
  rig.p->native_queue_work(20);
  rig.tick(48'000 + 48 * 11, 20);
  EXPECT_NEAR(rig.at(0, 8), 0.25f, 1e-6) << "a kept entry plays on";
  EXPECT_NEAR(rig.at(0, 9), 0.125f, 1e-6) << "the outgoing entry starts at full level";
  EXPECT_EQ(rig.at(0, 7), 0.0f) << "the new entry starts from silence";
  EXPECT_NEAR(rig.at(47, 9), 0.125f * 433 / 480, 1e-6);
  EXPECT_NEAR(rig.at(47, 7), 0.125f * 47 / 480, 1e-6);
  for (std::uint64_t k = 12; k <= 21; ++k) rig.tick(48'000 + 48 * k, k);
  EXPECT_EQ(rig.at(0, 9), 0.0f);
  EXPECT_NEAR(rig.at(0, 7), 0.125f, 1e-6);

  // A graceful stop fades out over 480 frames before the flow leaves its slot.
  ASSERT_TRUE(rig.p->native()->rx_stops.push({4, true}));
  rig.p->native_queue_work(30);
  rig.tick(48'000 + 48 * 22, 30);
  EXPECT_NEAR(rig.at(47, 8), 0.25f * 433 / 480, 1e-6);
  RxFlow* back = nullptr;
  EXPECT_FALSE(rig.p->native()->rx_retired.pop(back));
  for (std::uint64_t k = 23; k <= 32; ++k) rig.tick(48'000 + 48 * k, k);
  EXPECT_EQ(rig.at(0, 8), 0.0f);
  rig.p->native_queue_work(40);
  ASSERT_TRUE(rig.p->native()->rx_retired.pop(back));
  EXPECT_EQ(back, rig.flow);
  delete back;

  // Without a fade it leaves at once.
  auto* again = new RxFlow(2, 48000, 48);
  again->flow_id = 5;
  ASSERT_TRUE(rig.p->native()->rx_new.push(again));
  rig.p->native_queue_work(50);
  ASSERT_TRUE(rig.p->native()->rx_stops.push({5, false}));
  rig.p->native_queue_work(51);
  ASSERT_TRUE(rig.p->native()->rx_retired.pop(back));
  EXPECT_EQ(back, again);
  delete back;
}

}  // namespace
}  // namespace engine::net
