/*
 * Checks the fix offers by building small mixer states by hand, having a command refused on them
 * and comparing the offered commands and labels with expected values. Most tests first assert the
 * refusal with delta_for, since the fix functions are meant for refused commands, and then show a
 * near variant that must get no fix. The budget tests share one scene, a bus playing to an output
 * and a strip with a delay of known length, so the expected milliseconds follow from samples
 * divided by 48.
 */
#include "src/proto/recall/quick_fix.hpp"

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/state_ops.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
using strip_dsp::params::Stage;

// The middle group has no name on purpose, so labels have to fall back to its number.
std::vector<DelayGroup> three_groups() {
  std::vector<DelayGroup> g(3);
  g[0].name = "Stage";
  g[0].budget = BudgetMs{5.0f};
  g[1].budget = BudgetMs{6.0f};
  g[2].name = "Foyer";
  g[2].budget = BudgetMs{7.0f};
  return g;
}

TEST(QuickFixTest, RaiseCommandsSetTheMainBudgetFirstThenTheGroups) {
  const auto groups = three_groups();
  // The group raise stands between two main raises: the main ones must stay separate and in order,
  // and SetGroups must still come last.
  const auto cmds = raise_cmds(groups, {{0, 12.0f}, {2, 20.0f}, {0, 15.0f}});
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0], Command{cmd::SetBudget{BudgetMs{12.0f}}});
  EXPECT_EQ(cmds[1], Command{cmd::SetBudget{BudgetMs{15.0f}}});
  auto want = groups;
  want[1].budget = BudgetMs{20.0f};
  EXPECT_EQ(cmds[2], Command{cmd::SetGroups{want}});
  // Group 5 is past the three groups, so the raise is ignored and not even an unchanged SetGroups
  // is sent.
  EXPECT_TRUE(raise_cmds(groups, {{5, 20.0f}}).empty());
  EXPECT_TRUE(raise_cmds(groups, {}).empty());
}

TEST(QuickFixTest, RaiseLabels) {
  const auto groups = three_groups();
  EXPECT_EQ(raise_label(groups, {{2, 7.5f}}), "Raise Group 2 to 7.5 ms");
  EXPECT_EQ(raise_label(groups, {{0, 12.0f}}), "Raise Main to 12 ms");
  EXPECT_EQ(raise_label(groups, {{9, 12.0f}}), "Raise Main to 12 ms");
  EXPECT_EQ(raise_label(groups, {{3, 8.0f}}), "Raise Foyer to 8 ms");
  EXPECT_EQ(raise_label(groups, {}), "Raise the budgets");
  EXPECT_EQ(raise_label(groups, {{1, 8.0f}, {2, 9.0f}}), "Raise the budgets");
}

TEST(QuickFixTest, OwnGroupTakesTheOutputsAndTheirLimiter) {
  MixerState s = fresh();
  s.strips = {strip(4, "Vox")};
  s.groups = three_groups();
  // The outputs are spread over two groups, so the test also shows that the move takes them out of
  // each group that lists them.
  s.groups[0].outputs = {{"A", 3}, {"A", 5}};
  s.groups[2].outputs = {{"A", 4}};
  BudgetFix fix;
  fix.strips = {StripId{4}};
  fix.outputs = {port("A", 3, Width::Stereo), port("A", 4)};  // (A, 4) listed once
  fix.group = 1;
  fix.need = 9.0f;

  auto cmds = own_group_cmds(s, fix);
  ASSERT_EQ(cmds.size(), 1u);  // the old group's limiter is the default
  auto groups = std::get<cmd::SetGroups>(cmds[0]).groups;
  ASSERT_EQ(groups.size(), 4u);
  // Channel 3 has left and 5 stays. The third group loses its only output but is still in the
  // list, so the new group is number 4.
  EXPECT_EQ(groups[0].outputs, (std::vector<std::pair<std::string, std::uint16_t>>{{"A", 5}}));
  EXPECT_TRUE(groups[2].outputs.empty());
  EXPECT_EQ(groups[3].name, "Vox");
  EXPECT_EQ(groups[3].budget, BudgetMs{9.0f});
  EXPECT_EQ(groups[3].outputs,
            (std::vector<std::pair<std::string, std::uint16_t>>{{"A", 3}, {"A", 4}}));
  EXPECT_EQ(groups[3].limiter, Limiter{});

  // fix.group is 1, so a limiter that differs from the default there must follow the outputs,
  // addressed to group 4.
  s.groups[0].limiter.on = true;
  cmds = own_group_cmds(s, fix);
  ASSERT_EQ(cmds.size(), 2u);
  const Command limiter = cmd::SetLimiter{4, s.groups[0].limiter};
  EXPECT_EQ(cmds[1], limiter);

  fix.need.reset();
  EXPECT_TRUE(own_group_cmds(s, fix).empty());
}

TEST(QuickFixTest, SoloSendsAStripWithoutTargetsToTheFirstBus) {
  MixerState s = fresh();
  ensure_defaults(s);
  s.strips = {strip(1)};
  // Having no solo target is both why the solo is refused and what the fix looks for.
  s.strips[0].solo_to.clear();
  const Command solo = cmd::Solo{StripId{1}, true};
  ASSERT_TRUE(delta_for(s, solo).refused());
  auto fix = quick_fix(s, solo);
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->first, "Send to Solo 1 and solo");
  Strip sent = s.strips[0];
  sent.solo_to = {0};
  EXPECT_EQ(fix->second, std::vector<Command>{cmd::SetStrip{sent}});

  s.solo.name = "PFL";
  EXPECT_EQ(quick_fix(s, solo)->first, "Send to PFL and solo");
  // Switching a solo off and soloing a strip that does not exist have nothing to send anywhere.
  EXPECT_FALSE(quick_fix(s, cmd::Solo{StripId{1}, false}));
  EXPECT_FALSE(quick_fix(s, cmd::Solo{StripId{2}, true}));
}

TEST(QuickFixTest, ClearingSolosLetsAPatchThrough) {
  MixerState s = fresh();
  ensure_defaults(s);
  s.strips = {strip(1), strip(2)};
  s.solos = {StripId{1}};
  s.next_id = 3;
  // The patch feeds a solo bus into the strip that is soloed, and it passes once no strip is
  // soloed.
  const Command patch = cmd::Connect{source::Solo{0}, dest::Strip{StripId{1}}};
  ASSERT_TRUE(delta_for(s, patch).refused());
  auto fix = quick_fix(s, patch);
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->first, "Clear Solos and patch");
  EXPECT_EQ(fix->second, std::vector<Command>{cmd::ClearSolos{}});

  // When clearing the solos does not help there is no fix; without solos there is none.
  EXPECT_FALSE(quick_fix(s, cmd::Connect{source::Solo{5}, dest::Strip{StripId{1}}}));
  s.solos.clear();
  EXPECT_FALSE(quick_fix(s, patch));
}

TEST(QuickFixTest, StoppingPlaybackLetsATakeBeRenamed) {
  MixerState s = fresh();
  TakeInfo take;
  take.name = "Show";
  // The take has to be in the list as well as playing; otherwise the rename would fail even after
  // stopping.
  s.takes = {take};
  s.playback.take = "Show";
  const Command rename = cmd::RenameTake{"Show", "Show 2"};
  ASSERT_TRUE(delta_for(s, rename).refused());
  auto fix = quick_fix(s, rename);
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->first, "Stop and go on");
  EXPECT_EQ(fix->second, std::vector<Command>{cmd::StopPlayback{}});
  // A rename that fails anyway has no fix.
  EXPECT_FALSE(quick_fix(s, cmd::RenameTake{"Gone", "Show 2"}));
}

// Channels 1 and 2 belong to control strips A (sharing the compressor) and B.
MixerState two_gangs() {
  MixerState s = fresh();
  ensure_defaults(s);
  Strip a = strip(10, "A");
  a.group = Group{};
  // Index 2 is the place of Stage::Comp, the stage the test asks to move.
  a.group->stages[2] = true;
  Strip b = strip(20, "B");
  b.group = Group{};
  s.strips = {strip(1), strip(2), a, b};
  // Both channels list A before B, so the search for the sharing control strip meets A first.
  for (int i : {0, 1}) s.strips[i].groups = {StripId{10}, StripId{20}};
  s.next_id = 21;
  return s;
}

TEST(QuickFixTest, AGangTakesASharedStageOverFromAnotherInsideIt) {
  MixerState s = two_gangs();
  // Channels 1 and 2 both lead to strip 10, which is noted once. Its members are all in B's gang
  // too, so switching the stage off in A is enough to let B have it.
  const Command take = cmd::SetGang{StripId{20}, gang::Stage{Stage::Comp}, true, StripId{1}};
  ASSERT_TRUE(delta_for(s, take).refused());
  auto fix = quick_fix(s, take);
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->first, "Move it to B");
  const Command off = cmd::SetGang{StripId{10}, gang::Stage{Stage::Comp}, false, std::nullopt};
  EXPECT_EQ(fix->second, std::vector<Command>{off});

  // A does not share the fader, so there is no conflict to clear, and slot 5 is outside the range
  // the fix accepts.
  EXPECT_FALSE(quick_fix(s, cmd::SetGang{StripId{20}, gang::Stage{Stage::Fader}, true, {}}));
  EXPECT_FALSE(quick_fix(s, cmd::SetGang{StripId{20}, gang::Slot{5}, true, {}}));
  // A control strip with a member outside the gang keeps what it shares.
  s.strips.push_back(strip(3));
  // Strip 3 joins A but not B, so taking the stage from A would also take it from strip 3.
  s.strips.back().groups = {StripId{10}};
  EXPECT_FALSE(quick_fix(s, take));
}

// The delay is given in samples, 48 to the millisecond at 48 kHz, so the latency of a strip is
// known exactly.
Strip delayed(std::uint32_t id, std::uint32_t samples) {
  Strip s = strip(id);
  s.inserts.push_back(InsertKind{insert::TestDelay{samples}});
  return s;
}

// Main budget 5 ms (240 samples at 48 kHz): input 0 feeds strip 1, bus 3 plays to out 0,
// and strip 2 holds a plug-in chain of `samples`.
MixerState with_bus(std::uint32_t samples, Late late) {
  MixerState s = fresh();
  ensure_defaults(s);
  s.budget = BudgetMs{5.0f};
  s.strips = {delayed(1, 0), delayed(2, samples), strip(3)};
  // Index 1 is strip 2. It has no route yet, so its long chain does no harm until a command
  // patches it.
  s.strips[1].late = late;
  s.connections = {to_port(1, 3, port("out", 0)), from_port(2, port("in", 0), 1)};
  // The counters stand just past the strip and connection ids used above, so new ones do not
  // collide.
  s.next_id = 4;
  s.next_conn = 3;
  return s;
}

const Command kToBus =
    cmd::Connect{source::Strip{StripId{2}, send::Post{}}, dest::Strip{StripId{3}}};

TEST(QuickFixTest, RunningLateAddsWhatTheGroupLacks) {
  // 19 ms of chain, 10 of them allowed late: the group needs 9 ms and has 5, so 10 becomes 14.
  const MixerState s = with_bus(912, late::Ms{10.0f});
  ASSERT_TRUE(delta_for(s, kToBus).refused());
  auto fix = budget_fix(s, kToBus);
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->group, 0u);
  // 912 samples are 19 ms, less the 10 allowed late leaves 9. The budget is 5, so 4 are missing
  // and the allowance grows from 10 to 14.
  EXPECT_EQ(fix->need, 9.0f);
  EXPECT_FALSE(fix->own_group()) << "the group has no output left on time";
  EXPECT_EQ(fix->run_late, (std::pair{StripId{2}, Late{late::Ms{14.0f}}}));
  EXPECT_EQ(raise_label(s.groups, {{fix->group, *fix->need}}), "Raise Main to 9 ms");

  // Past 200 ms the allowance becomes automatic; a strip that may not run late gets Auto.
  fix = budget_fix(with_bus(9888, late::Ms{190.0f}), kToBus);
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->run_late, (std::pair{StripId{2}, Late{late::Auto{}}}));
  fix = budget_fix(with_bus(912, late::Off{}), kToBus);
  ASSERT_TRUE(fix);
  // Without an allowance the whole 19 ms chain counts toward the need.
  EXPECT_EQ(fix->need, 19.0f);
  EXPECT_EQ(fix->run_late, (std::pair{StripId{2}, Late{late::Auto{}}}));
}

TEST(QuickFixTest, LateOutputsGetAGroupOfTheirOwn) {
  MixerState s = with_bus(912, late::Off{});
  // Strip 2 goes straight to out 1 while the bus keeps out 0 on time, which is the condition for
  // moving out 1 into its own group.
  const Command direct =
      cmd::Connect{source::Strip{StripId{2}, send::Post{}}, dest::Hw{port("out", 1)}};
  ASSERT_TRUE(delta_for(s, direct).refused());
  auto fix = budget_fix(s, direct);
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->strips, std::vector<StripId>{StripId{2}});
  EXPECT_EQ(fix->outputs, std::vector<HwPort>{port("out", 1)});
  EXPECT_TRUE(fix->raising());
  EXPECT_TRUE(passes_after(s, own_group_cmds(s, *fix), direct));
  EXPECT_FALSE(fix->run_late) << "a late strip may not play straight to an output";
}

TEST(QuickFixTest, ABudgetCommandIsNotFixedByRaisingBudgets) {
  // 432 samples are 9 ms, which fits the budget of 10 but not the 5 that the command asks for.
  MixerState s = with_bus(432, late::Off{});
  s.budget = BudgetMs{10.0f};
  s.connections.push_back(route(3, 2, 3));
  const Command lower = cmd::SetBudget{BudgetMs{5.0f}};
  ASSERT_TRUE(delta_for(s, lower).refused());
  const auto fix = budget_fix(s, lower);
  ASSERT_TRUE(fix);
  // A fix is still returned, since the budget check did refuse the command, but it holds no
  // option.
  EXPECT_FALSE(fix->raising());
  EXPECT_FALSE(fix->own_group());
  EXPECT_FALSE(fix->run_late);
  EXPECT_FALSE(budget_fix(s, cmd::SetBudget{BudgetMs{12.0f}})) << "accepted: nothing to fix";
}

TEST(QuickFixTest, ABatchFixSaysWhatTheWholeCommandNeeds) {
  MixerState s = with_bus(912, late::Off{});
  // The bus gets an insert of zero length, so the copied delay accounts for all the added latency.
  s.strips[2] = delayed(3, 0);
  StripParts slots;
  slots.slots[0] = true;
  // Copying the 19 ms chain onto the bus pushes Main past its 5 ms.
  const Command copy = cmd::CopyStrip{StripId{2}, StripId{3}, slots};
  const auto fix = batch_fix(s, copy);
  ASSERT_TRUE(fix);
  EXPECT_TRUE(fix->whole);
  // The raise comes from the attempt with the budgets opened up: Main, group 0, needs the full 19
  // ms.
  EXPECT_EQ(fix->fit.raises, (std::vector<std::pair<std::size_t, float>>{{0, 19.0f}}));
  EXPECT_EQ(fix->texts, std::vector<std::string>{"the inserts are longer than the latency budget"})
      << "the refusal under the real budgets";

  // Copying what adds no latency fits as the state does now.
  EXPECT_FALSE(batch_fix(s, cmd::CopyStrip{StripId{1}, StripId{3}, slots}));
  // Strip 9 does not exist, so there is nothing to copy from.
  EXPECT_FALSE(batch_fix(s, cmd::CopyStrip{StripId{9}, StripId{3}, slots}));
  EXPECT_FALSE(batch_fix(s, cmd::AddFromTemplate{7, 1, std::nullopt})) << "no such template";
  EXPECT_FALSE(batch_fix(s, cmd::ApplyStripRoutes{StripId{1}}));
  EXPECT_FALSE(batch_fix(s, cmd::Solo{StripId{1}, true})) << "not a batch command";
}

}  // namespace
}  // namespace proto
