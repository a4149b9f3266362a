// One meter frame's levels from the plan's records: each word taken once, idle limiters reset,
// records the state does not name left out.

#include "src/engine/owner/meter_frame.hpp"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(MeterFrame, LevelsAreTakenOnceAndFollowTheState) {
  proto::MixerState state;
  for (std::uint32_t i : {1u, 2u, 3u}) {
    proto::Strip s;
    s.id = proto::StripId{i};
    state.strips.push_back(s);
  }
  state.automix = {proto::AutomixGroup{"on", true}, proto::AutomixGroup{"off", false}};
  state.strips[0].automix = proto::Automix{0, 0.0f};
  state.strips[1].automix = proto::Automix{1, 0.0f};
  state.connections = {proto::Connection{
      proto::ConnId{7}, proto::source::Strip{state.strips[0].id, proto::send::Post{}},
      proto::dest::Hw{proto::HwPort{"out", 0}}}};
  state.limiter.on = false;
  state.groups = {proto::DelayGroup{"Wedges"}};
  state.groups[0].limiter.on = true;
  proto::Osc osc;
  osc.id = 4;
  state.oscs = {osc, proto::Osc{}};  // the second has no record

  plan::Records r;
  for (std::uint32_t i : {1u, 2u}) r.strips[proto::StripId{i}] = std::make_shared<plan::StripRt>();
  r.strips[proto::StripId{1}]->out_peaks[0].raise(0.5f);
  r.strips[proto::StripId{1}]->automix_reduction.raise(6.0f);
  r.strips[proto::StripId{2}]->automix_reduction.raise(3.0f);
  r.edges[proto::ConnId{7}] = std::make_shared<plan::EdgeRt>();
  r.edges[proto::ConnId{7}]->peaks[1].raise(0.25f);
  r.limiters = {std::make_shared<plan::LimiterRt>(), std::make_shared<plan::LimiterRt>()};
  r.limiters[0]->reduction.raise(0.9f);  // master, off: taken, not reported
  r.limiters[1]->reduction.raise(1.0f);  // no gain left
  r.oscs = {{4u, std::make_shared<plan::OscRt>()}};
  r.oscs[0].second->meter.raise(0.1f);
  r.clips->store(3);

  proto::Meters f;
  read_levels(r, state, f);
  ASSERT_EQ(f.strips.size(), 2u) << "strip 3 has no record";
  EXPECT_EQ(f.strips[0].second, (std::array<float, 2>{0.5f, 0.0f}));
  ASSERT_EQ(f.connections.size(), 1u);
  EXPECT_EQ(f.connections[0].second[1], 0.25f);
  ASSERT_EQ(f.limiters.size(), 1u);
  EXPECT_EQ(f.limiters[0].first, 1);
  EXPECT_FLOAT_EQ(f.limiters[0].second, 120.0f);
  EXPECT_EQ(f.clips, 3u);
  ASSERT_EQ(f.automix.size(), 1u) << "only groups that are on";
  EXPECT_EQ(f.automix[0].second, 6.0f);
  EXPECT_EQ(f.oscs, (std::vector<float>{0.1f, 0.0f}));

  // Every word was taken: the next frame reads nothing, and switching the master limiter on
  // shows no old reduction.
  state.limiter.on = true;
  proto::Meters next;
  read_levels(r, state, next);
  EXPECT_EQ(next.strips[0].second, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(next.clips, 0u);
  ASSERT_EQ(next.limiters.size(), 2u);
  EXPECT_EQ(next.limiters[0].second, 0.0f);
  EXPECT_EQ(limiter_db(0.0f), 0.0f);
}

}  // namespace
}  // namespace engine
