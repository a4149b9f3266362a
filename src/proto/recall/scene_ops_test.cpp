/*
 * Runs the second try, the budget fit and the partial save on one small console, with `FakeArms`
 * supplying the judge. Each test builds a scene or file from the same `console()` and changes just
 * what it needs, so the differences from that fixture decide the result. The delays are chosen
 * around its 5 ms budget, where 48 samples make one millisecond.
 */
#include "src/proto/recall/scene_ops.hpp"

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/recall_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
using recall_testing::FakeArms;

Strip delayed(std::uint32_t id, const char* name, std::uint32_t samples) {
  Strip s = strip(id, name);
  s.inserts = {InsertKind{insert::TestDelay{samples}}};
  return s;
}

// Main's budget 5 ms (240 samples); strip 1 is 200 samples late on out 0.
MixerState console() {
  MixerState s = fresh();
  s.budget = BudgetMs{5.0f};
  s.strips = {delayed(1, "Kick", 200), strip(2, "Snare")};
  s.connections = {to_port(1, 1, port("out", 0))};
  s.next_conn = 2;
  s.next_id = 3;
  return s;
}

// Strip 1 is 200 samples late, about 4.2 ms: inside Main's 5 ms but past the 1 ms of the "Wedges"
// group on the same output. The pan law is in scope as well, to show that the second try still
// loads the rest.
TEST(SceneLoadTable, RefusedWithTheDelayGroupsItTriesWithout) {
  FakeArms arms;
  MixerState scene = console();
  scene.groups = {DelayGroup{"Wedges", BudgetMs{1.0f}, {{"out", 0}}, {}}};
  scene.pan_law = PanLaw::Minus6;
  SceneScope scope;
  scope.console.delay_groups = scope.console.pan_law = true;
  const auto first = scene_load_all(console(), scene, scope, arms.judge());
  ASSERT_FALSE(first);
  const auto r = scene_load_table(console(), scene, scope, arms.judge());
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->notices.empty());
  EXPECT_EQ(r->notices.back(), "the delay groups: " + first.error());
  MixerState after = console();
  // Applying the delta to a new console shows what it really carries: the pan law but no group.
  apply(after, r->delta);
  EXPECT_TRUE(after.groups.empty());
  EXPECT_EQ(after.pan_law, PanLaw::Minus6);
}

TEST(SceneLoadFit, MeasuresAgainstTheRealBudgets) {
  FakeArms arms;
  MixerState scene = console();
  scene.strips[0] = delayed(1, "Kick", 400);  // 8.3 ms
  scene.budget = BudgetMs{20.0f};             // ignored: the fit never takes the groups
  SceneScope scope;
  StripParts slots;
  slots.slots[0] = true;
  scope.strips = {{StripId{1}, slots}};
  scope.console.delay_groups = true;
  const BatchFit fit = scene_load_fit(console(), scene, scope, arms.judge());
  ASSERT_EQ(fit.raises.size(), 1u);
  EXPECT_EQ(fit.raises[0].first, 0u);
  EXPECT_GT(fit.raises[0].second, 8.0f);

  // 100 samples is about 2.1 ms, which fits in 5 ms, so no raise is offered.
  scene.strips[0] = delayed(1, "Kick", 100);
  EXPECT_TRUE(scene_load_fit(console(), scene, scope, arms.judge()).raises.empty());
}

TEST(SceneSave, PutsTheLiveStripsIntoTheFileAndKeepsItsOwnLists) {
  FakeArms arms;
  MixerState live = console();
  live.strips[1].fader_db = -7;
  const InsertKind verb{insert::Vst3{"/p/Verb.vst3"}};
  live.strips[1].inserts = {verb};
  live.plugin_states = {PluginState{StripId{2}, 0, verb, StateBlob{}}};
  MixerState file = console();
  file.recall_safe = {StripId{2}};
  // The first entry is for the slot being saved and must be replaced; the second belongs to a
  // strip out of scope and must survive.
  file.plugin_states = {
      PluginState{StripId{2}, 0, InsertKind{insert::TestDelay{9}}, StateBlob{}},
      PluginState{StripId{1}, 0, InsertKind{insert::TestDelay{200}}, StateBlob{}}};
  SceneScope scope;
  StripParts parts;
  parts.fader_mute = true;
  parts.slots[0] = true;
  scope.strips = {{StripId{2}, parts}};
  const auto r = scene_save(live, file, scope, arms.judge());
  ASSERT_TRUE(r) << r.error();
  const MixerState& saved = r->first;
  EXPECT_EQ(saved.strips[1].fader_db, -7) << "recall safe in the file, saved all the same";
  EXPECT_EQ(saved.recall_safe, file.recall_safe);
  ASSERT_EQ(saved.plugin_states.size(), 2u);
  // Strip 2's old entry is erased and the live one appended, so strip 1's entry moves up to the
  // front.
  EXPECT_EQ(saved.plugin_states[0].strip, StripId{1});
  EXPECT_EQ(saved.plugin_states[1], live.plugin_states[0]);
}

}  // namespace
}  // namespace proto
