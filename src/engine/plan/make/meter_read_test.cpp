// What the meter tick reads from the strip records: which strips show section meters, that
// every reading is taken, and the reductions the history keeps.

#include "src/engine/plan/make/meter_read.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"

namespace engine::plan {
namespace {

using namespace proto::routing_testing;
using proto::MixerState;
using proto::StripId;

TEST(MeterRead, SectionMetersOfStripsThatShowThem) {
  MixerState s;
  s.strips = {channel(1), channel(2), channel(3), channel(4), channel(5), channel(6)};
  s.strips[1].section.comp.on = true;
  s.strips[2].section.eq.on = true;
  s.strips[2].section.eq.bands[3].on = true;
  s.strips[2].section.eq.bands[3].dynamic.on = true;
  s.strips[3].section.gate.key_listen = true;
  s.strips[5].section.eq.on = true;  // no dynamic band: nothing to show
  Rt rt;
  rt.sync_params(s);
  auto rec = [&](std::uint32_t id) -> StripRt& { return *rt.records().strips.at(StripId{id}); };
  rec(5).match_stage = 2;  // a running match shows its strip
  for (std::uint32_t id = 1; id <= 6; ++id) {
    rec(id).comp_reduction.raise(4.0f);
    rec(id).gate_reduction.raise(2.0f);
    rec(id).deess_reduction.raise(1.0f);
    rec(id).eq_band_gain[3].raise(6.0f);
  }
  const auto meters = section_meters(rt.records(), s);
  std::vector<StripId> ids;
  for (const auto& [id, m] : meters) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<StripId>{StripId{2}, StripId{3}, StripId{4}, StripId{5}}));
  const proto::SectionMeter& m = meters[0].second;
  EXPECT_EQ(m.comp_db, 4.0f);
  EXPECT_EQ(m.gate_db, 2.0f);
  EXPECT_EQ(m.deess_db, 1.0f);
  EXPECT_EQ(m.eq_dyn_db[3], 6.0f);
  EXPECT_FALSE(m.matching);
  EXPECT_EQ(meters[3].second.matching, Stage::Eq);
  // Every strip's readings were taken, shown or not: none comes back as new later.
  for (std::uint32_t id = 1; id <= 6; ++id) EXPECT_EQ(rec(id).comp_reduction.peek(), 0.0f);

  const auto r = reductions_of(meters);
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(r[0].strip, StripId{2});
  EXPECT_EQ(r[0].stage, Stage::DeEsser);
  EXPECT_EQ(r[0].db, 1.0f);
  EXPECT_EQ(r[1].stage, Stage::Comp);
  EXPECT_EQ(r[1].db, 4.0f);
  EXPECT_EQ(r[2].stage, Stage::Gate);
  EXPECT_EQ(r[2].db, 2.0f);
}

}  // namespace
}  // namespace engine::plan
