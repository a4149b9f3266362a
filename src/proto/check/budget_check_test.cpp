/*
 * Tests the budget rules on small hand-built states, then on random ones. The fixed cases measure
 * delay in samples at 48 per ms, so each expected figure can be worked out by hand. A check is
 * given the state before a change together with the delta, so the tests never apply the delta
 * themselves. The refusal texts are compared word for word, which pins their rounding as well as
 * the verdict. The last test plays two ways of judging the same change against each other and
 * needs no expected figures of its own.
 */
#include "src/proto/check/budget_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/latency_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// The single test insert gives the strip its delay, so `samples` can be read as the length of its
// chain.
Strip delayed(std::uint32_t id, std::uint32_t samples) {
  Strip s = strip(id);
  s.inserts.push_back(InsertKind{insert::TestDelay{samples}});
  return s;
}

// Main budget 5 ms (240 samples at 48 kHz); strip 1 delays by `samples` and plays to out 0.
MixerState one_output(std::uint32_t samples) {
  MixerState s = fresh();
  s.budget = BudgetMs{5.0f};
  s.strips = {delayed(1, samples), delayed(2, samples)};
  // Only strip 1 is routed. Strip 2 carries the same delay but reaches no output until a test's
  // delta connects it.
  s.connections = {to_port(1, 1, port("out", 0))};
  // Id 1 is taken by the route above, so the tests add theirs as id 2.
  s.next_conn = 2;
  return s;
}

// Passed along even with tempo and strip deltas: the verdict has to come from the delta, not from
// the command.
const cmd::Connect kConnect{source::Strip{StripId{2}, send::Post{}}, dest::Hw{port("out", 0)}};

TEST(BudgetCheckTest, OnlyRoutesThatGetLaterAreTrouble) {
  // A new path one sample over: the generic text.
  MixerState fits = one_output(240);
  EXPECT_EQ(budget_check(fits, kConnect, delta::Connected{to_port(2, 2, port("out", 1))}),
            std::nullopt);
  // 241 samples are 5.02 ms, which the text rounds up to 6 whole ms.
  fits.strips[1] = delayed(2, 241);
  EXPECT_EQ(budget_check(fits, kConnect, delta::Connected{to_port(2, 2, port("out", 1))}),
            "1 samples over the Main latency budget (6 ms needed, now 5): raise it in Settings");

  const MixerState over = one_output(300);  // already 60 samples over
  EXPECT_EQ(budget_check(over, kConnect, delta::Tempo{90.0f}), std::nullopt)
      << "a delta that cannot move latency is never refused";
  // At 299 the route is still 59 samples over but earlier than before, so the edit passes. At 301
  // it gets later and is refused. This lets a user work an over-budget state down step by step.
  EXPECT_EQ(budget_check(over, kConnect, delta::Strip{delayed(1, 299)}), std::nullopt);
  EXPECT_TRUE(budget_check(over, kConnect, delta::Strip{delayed(1, 301)}));
  // Another route into the same late output, exactly as late as the one there: accepted.
  EXPECT_EQ(budget_check(over, kConnect, delta::Connected{to_port(2, 2, port("out", 0))}),
            std::nullopt);
  // Strip 1 leaves out 0 with -60 samples of budget. The new route at 301 would leave -61, so it
  // is trouble, while the equal one above was not.
  MixerState later = over;
  later.strips[1] = delayed(2, 301);
  const auto trouble = budget_trouble(later, delta::Connected{to_port(2, 2, port("out", 0))});
  ASSERT_TRUE(trouble);
  // The figure counts from the budget, 301 - 240, not from the 60 samples the output was already
  // over.
  EXPECT_EQ(trouble->over, 61);
  EXPECT_EQ(trouble->route, ConnId{2});
  // Route 1 is over budget too but did not move, so it is not listed.
  EXPECT_EQ(trouble->routes, std::vector<ConnId>{ConnId{2}});
}

TEST(BudgetCheckTest, TheTextBlamesALinkOrAFollower) {
  // The strip itself adds no delay, so whatever goes over budget here comes from the device
  // feeding it.
  MixerState s = one_output(0);
  s.links = {LinkConfig{1, "Cues", 2, 2, 9600}};  // 200.0 ms
  s.secondaries = {Secondary{DeviceInfo{"link:1", "Cues"}}, Secondary{DeviceInfo{"box", "Box"}}};
  const cmd::Connect from_link{source::Hw{port("link:1", 0)}, dest::Strip{StripId{1}}};
  const delta::Connected link_in{from_port(5, port("link:1", 0), 1)};
  EXPECT_EQ(budget_check(s, from_link, link_in),
            "Cues's leeway brings its audio 200.0 ms late: this needs Main at 200 ms (now 5). Run "
            "the strip it feeds late, raise Main, or give its outputs their own latency group in "
            "Settings");
  // 9605 samples are just over 200.1 ms, past what a budget can be raised to, so the text stops
  // offering a raise and points to the strip instead.
  s.links[0].leeway = 9605;
  EXPECT_EQ(budget_check(s, from_link, link_in),
            "Cues's leeway can bring its audio up to 200 ms late, past the longest latency budget "
            "(200 ms). Set the strip it feeds to Run Late: Auto");

  // The 480 samples are the 10.0 ms of the text, twice the 5 ms budget.
  s.secondary_states = {SecondaryState{"box", device_state::Open{48000, 8, 8, 256}, 480, 240}};
  const cmd::Connect from_box{source::Hw{port("box", 0)}, dest::Strip{StripId{1}}};
  EXPECT_EQ(budget_check(s, from_box, delta::Connected{from_port(5, port("box", 0), 1)}),
            "Box adds 10.0 ms each way at its 256-frame block: this needs Main at 10 ms (now 5). "
            "Lower Box's block size, raise Main, or give its outputs their own latency group in "
            "Settings");
  s.acting_master = "box";
  EXPECT_EQ(budget_check(s, from_box, delta::Connected{from_port(5, port("box", 0), 1)}),
            std::nullopt)
      << "the clock device adds nothing";
}

TEST(BudgetCheckTest, GroupNames) {
  MixerState s;
  // Groups count from 1 because 0 is Main: "Wedges" is group 1 and the unnamed 4 ms entry is group
  // 3. Index 4 is already past the list.
  s.groups = {DelayGroup{"Wedges", BudgetMs{2.0f}}, DelayGroup{}, DelayGroup{"", BudgetMs{4.0f}}};
  EXPECT_EQ(group_name(s, 0), "Main");
  EXPECT_EQ(group_name(s, 1), "Wedges");
  EXPECT_EQ(group_name(s, 3), "Group 3");
  EXPECT_EQ(group_name(s, 4), "Main");
  EXPECT_EQ(group_budget_ms(s, 3), 4.0f);
  EXPECT_EQ(group_budget_ms(s, 9), s.budget.ms);
}

TEST(BudgetCheckTest, NeedsAndRaises) {
  MixerState s = one_output(12000);  // 250 ms
  s.budget = BudgetMs{150.0f};
  // The need is reported uncapped, while the raise below stops at 200 ms.
  EXPECT_EQ(needed_ms(s, 0), 250.0f);
  EXPECT_EQ(raises_needed(s), (std::vector<std::pair<std::size_t, float>>{{0, 200.0f}}));
  // The need is still 250 ms, but a raise capped at 200 would not lift a budget already at 200, so
  // none is offered.
  s.budget = BudgetMs{200.0f};
  EXPECT_TRUE(raises_needed(s).empty());
  s.budget = BudgetMs{300.0f};
  EXPECT_EQ(needed_ms(s, 0), std::nullopt);

  MixerState lone = fresh();
  // The strip gets no route here, so the figure comes from its chain: 9600 samples are exactly 200
  // ms, which is still allowed.
  lone.strips = {delayed(1, 9600)};
  EXPECT_EQ(budget_needed_for(lone, StripId{1}), (std::pair<std::size_t, float>{0, 200.0f}));
  // 48 samples more make 201 ms, past the ceiling, so there is no answer.
  lone.strips[0] = delayed(1, 9648);
  EXPECT_EQ(budget_needed_for(lone, StripId{1}), std::nullopt);
  // Running 10 ms late takes 480 samples off the chain: 9648 - 480 = 9168, or 191 ms.
  lone.strips[0].late = late::Ms{10.0f};
  EXPECT_EQ(budget_needed_for(lone, StripId{1}), (std::pair<std::size_t, float>{0, 191.0f}));
  EXPECT_EQ(budget_needed_for(lone, StripId{9}), std::nullopt);
}

TEST(BudgetCheckTest, ChainsLongerThanEveryBudget) {
  MixerState s = fresh();
  s.budget = BudgetMs{3.0f};  // 144 samples
  const Strip old = delayed(1, 100);
  Strip longer = delayed(1, 200);
  EXPECT_TRUE(chain_too_long(s, longer, old));
  // 5 ms are 240 samples, enough for the chain of 200, whichever group the strip plays in.
  s.groups = {DelayGroup{"Far", BudgetMs{5.0f}}};
  EXPECT_FALSE(chain_too_long(s, longer, old)) << "a longer budget takes it";
  s.groups.clear();
  // Only strips whose lateness is off are held to this rule.
  longer.late = late::Auto{};
  EXPECT_FALSE(chain_too_long(s, longer, old));
  // 500 samples are far over the 144 allowed, but the chain is unchanged, so a rename must not be
  // refused for it.
  Strip renamed = delayed(1, 500);
  renamed.name = "x";
  EXPECT_FALSE(chain_too_long(s, renamed, delayed(1, 500)));
}

TEST(BudgetCheckTest, FitOfACandidate) {
  const MixerState now = one_output(200);
  MixerState then = one_output(480);  // needs 10 ms
  EXPECT_EQ(fit_of(now, then).raises, (std::vector<std::pair<std::size_t, float>>{{0, 10.0f}}));
  // A raise the current state already needs is not charged to the candidate.
  EXPECT_TRUE(fit_of(then, then).raises.empty());
  MixerState far = one_output(12000);
  const BatchFit fit = fit_of(now, far);
  EXPECT_TRUE(fit.raises.empty()) << "past the ceiling a raise cannot cure it";
  EXPECT_EQ(fit.past_max, std::vector<std::size_t>{0});
  // The same holds past the ceiling: an equal need before the change is not reported again.
  EXPECT_TRUE(fit_of(far, far).past_max.empty());
}

// Judged on a kept model that followed the change, a change is trouble exactly where it is
// judged against the whole runs before and after: the same routes, group, figure and worst
// route, for changes followed and for those worked out whole.
TEST(BudgetCheckTest, TheKeptJudgementIsTheWholeOne) {
  // The fixed seed gives the generator the same sequence on each run, so a failing round number
  // can be replayed.
  std::mt19937 rng(11);
  int troubled = 0;
  int new_routes = 0;
  for (int round = 0; round < 1500; ++round) {
    auto [before, after, change] = latency_testing::random_change(rng);
    const auto want = trouble_between(PlannedBefore::of(before), after, planned_latency(after));
    KeptLatency kept(before);
    // Every fifth round withholds the change, so both ways of following are covered.
    kept.follow(after, round % 5 == 0 ? std::nullopt : std::optional<LatencyChange>(change));
    const auto got = trouble_kept(kept, after);
    // This has to stop the test on a mismatch, because `got` is dereferenced below.
    ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round;
    if (!want) continue;
    ++troubled;
    EXPECT_EQ(got->routes, want->routes) << "round " << round;
    EXPECT_EQ(got->group, want->group) << "round " << round;
    EXPECT_EQ(got->over, want->over) << "round " << round;
    EXPECT_EQ(got->route, want->route) << "round " << round;
    const auto& old = planned_latency(before).edges;
    // Adds at most one per round: it counts rounds with a new troubled route, not the routes.
    new_routes += std::any_of(want->routes.begin(), want->routes.end(),
                              [&](ConnId id) { return !old.contains(id); });
  }
  // Two judgements that agree on no trouble prove little, so these floors keep the random changes
  // from making the test pass empty.
  EXPECT_GT(troubled, 200);
  EXPECT_GT(new_routes, 20) << "new routes to outputs, judged against their channel's least";
}

}  // namespace
}  // namespace proto
