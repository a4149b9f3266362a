#include "src/engine/server/meter_watch.hpp"

#include <gtest/gtest.h>

namespace engine {
namespace {

using proto::ConnId;
using proto::StripId;

TEST(MeterWatch, CutsOnlyTheStripAndConnectionListsExceptAutomix) {
  proto::Meters m;
  m.strips = {{StripId{1}, {0.5f, 0.25f}}, {StripId{2}, {0.1f, 0.1f}}, {StripId{3}, {1, 1}}};
  m.connections = {{ConnId{7}, {0.3f, 0.3f}}, {ConnId{8}, {0.2f, 0.2f}}};
  m.clips = 4;
  m.load = {{StripId{3}, 12.0f}, {StripId{2}, 5.0f}};
  m.automix = {{StripId{2}, 0.5f}, {StripId{9}, 0.25f}};
  m.spectra.resize(2);
  m.spectra[0].first = StripId{2};
  m.spectra[1].first = StripId{4};
  m.oscs = {0.5f};
  m.recorder = proto::RecMeter{48000, 2, 1u << 30};
  m.playback = proto::PlayMeter{};

  const auto watch = MeterWatch::from(
      {.strips = {StripId{3}, StripId{2}, StripId{3}}, .connections = {ConnId{8}}});
  const auto out = cut(m, watch);
  // Order and values of what stays are as they were.
  ASSERT_EQ(out.strips.size(), 2u);
  EXPECT_EQ(out.strips[0].first, StripId{2});
  EXPECT_EQ(out.strips[1].first, StripId{3});
  ASSERT_EQ(out.connections.size(), 1u);
  EXPECT_EQ(out.connections[0].first, ConnId{8});
  EXPECT_EQ(out.load, m.load);
  ASSERT_EQ(out.spectra.size(), 1u);
  EXPECT_EQ(out.spectra[0].first, StripId{2});
  EXPECT_EQ(out.automix, m.automix);
  EXPECT_EQ(out.clips, 4u);
  EXPECT_EQ(out.oscs, m.oscs);

  const auto none = cut(m, MeterWatch::from({}));
  EXPECT_TRUE(none.strips.empty() && none.connections.empty() && none.load.empty());
  EXPECT_EQ(none.automix, m.automix);
  // The recorder's and the player's parts are no strip's: a watch never cuts them, so a client
  // that watches nothing still sees a take's length grow.
  EXPECT_EQ(none.recorder, m.recorder);
  EXPECT_EQ(none.playback, m.playback);
}

TEST(MeterWatch, KeepsTheFirst4096IdsOfEachList) {
  proto::cmd::WatchMeters ask;
  for (std::uint32_t i = 0; i < 5000; ++i) ask.strips.push_back(StripId{i});
  const auto watch = MeterWatch::from(ask);
  EXPECT_EQ(watch.strips.size(), 4096u);
  EXPECT_TRUE(watch.watches(StripId{4095}));
  EXPECT_FALSE(watch.watches(StripId{4096}));
}

}  // namespace
}  // namespace engine
