/*
 * Checks that clearing resets what the engine observed and leaves what a session saves, counting
 * each repair. A state is filled with both kinds of values, cleared, then compared with a copy
 * taken beforehand. The count is part of the contract, so a second pass over a cleared state has
 * to return 0.
 */
#include "src/proto/apply/clear_runtime.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "src/proto/testing/check_testing.hpp"
#include "src/serde/codec.hpp"

namespace proto {
namespace {

using namespace check_testing;

TEST(ClearRuntimeTest, TableNamesTheRecordsFieldsInOrder) {
  const auto& names = serde::detail::RecordInfo<MixerState>::names;
  // reset_fields pairs table row i with record member i by position alone, so a row out of order
  // would apply one field's kind to another.
  for (std::size_t i = 0; i < kStateFieldCount; ++i) EXPECT_EQ(kStateFields[i].name, names[i]);
}

TEST(ClearRuntimeTest, ClearsRuntimeFieldsOnceEachAndKeepsTheSession) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2), strip(3)};
  s.strips[0].section.gate.key_listen = true;
  s.strips[0].section.deess.listen = true;  // two switches on one strip count once
  s.strips[1].section.eq.listen = 2;
  s.recorder = recorder::Recording{"take", "now", {}};
  s.takes = {TakeInfo{}, TakeInfo{}, TakeInfo{}};  // a list counts once, whatever its length
  s.device_state = device_state::Opening{};
  s.thermal = Thermal::Serious;
  s.headroom.spare_pct = 12;
  s.solos = {StripId{1}};
  s.mute_all = true;
  s.engine_threads = 4;
  s.session.loading = true;
  s.session.dirty = true;
  s.budget = BudgetMs{9.0f};
  s.backup_clock = "dev";

  MixerState want = s;
  // Two strips listened, eight runtime fields differ (recorder, takes, device state, thermal,
  // headroom, solos, mute_all, engine threads), and the loading mark adds one.
  EXPECT_EQ(clear_runtime(s), 2u + 8u + 1u);
  EXPECT_FALSE(s.strips[0].section.gate.key_listen || s.strips[0].section.deess.listen);
  EXPECT_FALSE(s.strips[1].section.eq.listen);
  EXPECT_TRUE(std::holds_alternative<recorder::Idle>(s.recorder));
  EXPECT_FALSE(s.session.loading);

  // What the session keeps is untouched.
  want.strips = s.strips;
  EXPECT_EQ(s.budget, want.budget);
  EXPECT_EQ(s.backup_clock, want.backup_clock);
  EXPECT_TRUE(s.session.dirty);
  EXPECT_EQ(s.strips.size(), 3u);

  EXPECT_EQ(clear_runtime(s), 0u);
}

TEST(ClearRuntimeTest, ANaNInARuntimeFieldIsClearedAndCounted) {
  MixerState s = fresh();
  Preamp p;
  p.amp = Amp{};
  p.amp->gain_db = std::numeric_limits<float>::quiet_NaN();
  s.preamps.push_back(p);
  // The list holds one preamp where the fresh one is empty, so the field counts once.
  EXPECT_EQ(clear_runtime(s), 1u);
  EXPECT_TRUE(s.preamps.empty());
  EXPECT_EQ(reset_fields(s, FieldKind::Runtime), 0u);
}

}  // namespace
}  // namespace proto
