/*
 * Checks the latency model of a mixer state, in samples: single steps, whole runs, and figures
 * brought up to date after an edit. The hand-built cases set up a small MixerState, run latency or
 * planned_latency and pin exact numbers, often with the terms of the sum written out. The random
 * cases have no figures of their own: they take a whole run of planned_latency as the truth and
 * hold KeptLatency and planned_latency_after to it. With no device open, the expected numbers
 * follow a rate of 48000.
 */
#include "src/proto/rules/latency.hpp"

#include <gtest/gtest.h>

#include <random>

#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/latency_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
using strip_dsp::params::Stage;

// Even at 0 samples this is an insert, which is what gives the strip a host pipeline once a device
// is open. With no device open the strip's chain is exactly `samples`, so arrivals can be read
// straight off these numbers.
Strip with_delay(std::uint32_t id, std::uint32_t samples) {
  Strip s = strip(id);
  s.inserts.push_back(InsertKind{insert::TestDelay{samples}});
  return s;
}

// With no plugin block, or one no larger than the device block, the pipeline is one device block.
// A larger one costs more: 128 over a device block of 32 gives 224, which is 128 + 128 - 32.
// Device blocks of 0 and 2048 give no pipeline.
TEST(LatencyTest, HostPipelineFollowsTheBlocks) {
  struct Case {
    std::uint32_t block;
    std::optional<std::uint32_t> plugin_block;
    std::uint32_t want;
  };
  for (const auto& c : std::vector<Case>{{64, 32, 64},
                                         {32, 128, 224},
                                         {256, 256, 256},
                                         {256, 100, 256},
                                         {32, std::nullopt, 32},
                                         {0, 32, 0},
                                         {2048, 32, 0}}) {
    MixerState s;
    open_clock(s, 48000, c.block);
    Strip x = with_delay(1, 0);
    x.plugin_block = c.plugin_block;
    EXPECT_EQ(host_pipeline(s, x), c.want) << c.block;
  }
  MixerState s;
  open_clock(s, 48000, 64);
  EXPECT_EQ(host_pipeline(s, strip(1)), 0u) << "no insert, no pipeline";
  s.device_state = device_state::Closed{};
  EXPECT_EQ(host_pipeline(s, with_delay(1, 0)), 0u) << "no device, no pipeline";
}

// A strip's arrival is the largest, over its inputs, of the source's arrival plus the source's
// chain: strip 3 gets max(100, 30) = 100, and strip 4 gets 100 + 0. The delay of a route is what
// is left to wait: 100 - 30 = 70 for strip 2.
TEST(LatencyTest, ArrivalTakesTheLatestInputAndEveryRouteCounts) {
  MixerState s;
  s.budget = BudgetMs{10.0f};
  s.strips = {with_delay(1, 100), with_delay(2, 30), strip(3), strip(4)};
  s.connections = {route(1, 1, 3), route(2, 2, 3), route(3, 3, 4)};
  s.connections[0].on = false;  // a switched-off route still counts
  const Latency lat = latency(s);
  EXPECT_EQ(lat.budgets.front().first, 480u);
  EXPECT_EQ(lat.arrival.at(StripId{1}), 0u);
  EXPECT_EQ(lat.arrival.at(StripId{3}), 100u);
  EXPECT_EQ(lat.arrival.at(StripId{4}), 100u);
  // Strip 2's route into 3 waits for strip 1's.
  EXPECT_EQ(edge_delay(s, lat, s.connections[1]), 70u);
  EXPECT_EQ(edge_delay(s, lat, s.connections[0]), 0u);
}

// A late source's allowance comes off what it asks of its target, stopping at zero. Auto gives up
// the whole 500, so strip 3's 100 sets the arrival, and strip 1's route, already past it, gets no
// delay.
TEST(LatencyTest, LateSourcesArriveEarlyButAreNotWaitedFor) {
  MixerState s;
  s.strips = {with_delay(1, 500), strip(2), with_delay(3, 100)};
  s.strips[0].late = late::Auto{};
  s.connections = {route(1, 1, 2), route(2, 3, 2)};
  const Latency lat = latency(s);
  EXPECT_EQ(lat.arrival.at(StripId{2}), 100u);
  EXPECT_EQ(edge_delay(s, lat, s.connections[0]), 0u) << "an Auto source adds no target";

  s.strips[0].late = late::Ms{2.0f};  // 96 samples
  const Latency ms = latency(s);
  // 500 - 96 = 404, which beats strip 3's 100. The delay on strip 1's route is then 96 + 404 - 500
  // = 0.
  EXPECT_EQ(ms.arrival.at(StripId{2}), 404u);
  EXPECT_EQ(edge_delay(s, ms, s.connections[0]), 96u + 404u - 500u);
}

// An output's slack is its group's budget less the strip's latency, the group limiter's look-ahead
// and the device's own output latency. An edge pairs the group number with this slack, which is
// signed because a budget can be too short: 960 - 100 - 1023 = -163.
TEST(LatencyTest, OutputSlackCountsGroupLimiterAndFollowerLatency) {
  MixerState s;
  s.strips = {with_delay(1, 100)};
  s.budget = BudgetMs{10.0f};
  DelayGroup g{"Wedges", BudgetMs{20.0f}, {{"clock", 2}}, {}};
  g.limiter.look_ms = 30.0f;  // 1440 samples, counted as 1023
  DelayGroup also{"Late", BudgetMs{50.0f}, {{"clock", 2}}, {}};
  // The clock's output 2 is listed twice and belongs to the first group, number 1. The box's
  // output is in no group and falls to number 0, the main budget.
  s.groups = {g, also, DelayGroup{"", BudgetMs{1.0f}, {}, {}}};
  s.secondary_states = {SecondaryState{"box", device_state::Open{48000, 2, 2, 64}, 0, 40}};
  s.connections = {to_port(1, 1, port("clock", 2)), to_port(2, 1, port("box", 0))};
  const Latency lat = latency(s);
  EXPECT_EQ(lat.edges.at(ConnId{1}), (std::pair<std::size_t, std::int64_t>{1, 960 - 100 - 1023}));
  EXPECT_EQ(lat.edges.at(ConnId{2}), (std::pair<std::size_t, std::int64_t>{0, 480 - 40 - 100}));
  // No edge lowers this group's second figure, so it stays at the budget: 1 ms is 48 samples.
  EXPECT_EQ(lat.budgets[3], (std::pair<std::uint32_t, std::int64_t>{48, 48})) << "no outputs";
  // The smallest slack of the two edges, -163 against 340.
  EXPECT_EQ(lat.worst, 960 - 100 - 1023);
  EXPECT_EQ(edge_delay(s, lat, s.connections[1]), 480u - 40u - 100u);
}

TEST(LatencyTest, SoloBusesArriveInTheLiveModelAndAtZeroInThePlannedOne) {
  MixerState s;
  s.strips = {with_delay(1, 100), strip(2)};
  // Strip 2 listens to solo bus 0. With solo_to emptied it does not feed the bus it reads, which
  // would close a loop.
  s.strips[1].solo_to.clear();
  s.connections = {Connection{ConnId{1}, source::Solo{0}, dest::Strip{StripId{2}}}};
  EXPECT_EQ(latency(s).arrival.at(solo_pseudo_id(0)), 100u);
  EXPECT_EQ(latency(s).arrival.at(StripId{2}), 100u);
  EXPECT_EQ(planned_latency(s).arrival.at(solo_pseudo_id(0)), 0u);
  EXPECT_EQ(planned_latency(s).arrival.at(StripId{2}), 0u);
}

// A chain is the pipeline plus its inserts: 64 for the block, 200 from the plugin's load result
// and 10 for the delay make 274, and the empty slot adds nothing. Planned figures take the
// plugin's latency from state.plugins, while chain_in takes it from the running report.
TEST(LatencyTest, ChainCountsReportsAndPlans) {
  MixerState s;
  open_clock(s, 48000, 64);
  Strip x = strip(1);
  x.inserts = {InsertKind{insert::Vst3{"/a.vst3"}}, std::nullopt,
               InsertKind{insert::TestDelay{10}}};
  s.plugins = {PluginSlot{StripId{1}, 0, load_result::Ok{PluginInfo{"A", 200}}}};
  EXPECT_EQ(planned_chain(s, x), 64u + 200u + 10u);
  EXPECT_EQ(planned_tap_latency(s, x, tap::AfterInsert{0}), 64u + 200u);
  EXPECT_EQ(planned_tap_latency(s, x, tap::AfterInsert{2}), 64u + 200u)
      << "test delays add nothing";
  // A slot past the last insert reads the whole chain.
  EXPECT_EQ(planned_tap_latency(s, x, tap::AfterInsert{9}), 274u);
  EXPECT_EQ(planned_tap_latency(s, x, tap::Input{}), 0u);
  // A stage tap depends on where Inserts stands in the strip's order: a stage before it reads 0,
  // one after it the whole chain.
  EXPECT_EQ(planned_tap_latency(s, x, tap::AfterStage{Stage::Eq}), 0u);
  EXPECT_EQ(planned_tap_latency(s, x, tap::AfterStage{Stage::Fader}), 274u);
  x.order = {Stage::Gate, Stage::Eq,    Stage::Comp,   Stage::DeEsser,
             Stage::Sat,  Stage::Fader, Stage::Inserts};
  EXPECT_EQ(planned_tap_latency(s, x, tap::PreFader{}), 0u) << "post-fader inserts";

  // The report holds a total of 300 and the running totals after each slot. The pipeline's 64
  // comes on top: 300 + 64 = 364 for the chain, 250 + 64 = 314 after slot 1.
  const ChainList running = {{StripId{1}, ChainInfo{300, {250, 250, 300}, 64}}};
  EXPECT_EQ(chain_in(s, {}, x), 64u) << "no report yet: the pipeline alone";
  EXPECT_EQ(chain_in(s, running, x), 364u);
  x.order = strip_dsp::params::kDefaultOrder;
  EXPECT_EQ(tap_latency_in(s, running, x, tap::AfterInsert{1}), 314u);

  // Every slot emptied while the report still lists the old chain keeps it counted.
  MixerState closed;
  // With no device and no insert the state itself yields no pipeline, so both the 300 and the 64
  // come from the report.
  Strip empty = strip(1);
  EXPECT_EQ(chain_in(closed, running, empty), 364u);
}

TEST(LatencyTest, LinksAndFollowersAddInputLatency) {
  MixerState s;
  s.links = {LinkConfig{3, "Cues", 2, 2, 480, false}};
  s.secondary_states = {SecondaryState{"link:3", device_state::Open{}, 600, 0},
                        SecondaryState{"box", device_state::Open{}, 20, 0}};
  EXPECT_EQ(in_latency(s, "link:3"), 600u);
  s.links[0].auto_ = true;
  s.secondary_states.front().in_latency = 0;
  // An auto link whose report is 0 counts half a second at the current rate: 24000 here, 48000
  // once the clock runs at 96000.
  EXPECT_EQ(in_latency(s, "link:3"), 24000u) << "auto leeway, no device open";
  open_clock(s, 96000, 64);
  EXPECT_EQ(in_latency(s, "link:3"), 48000u);
  EXPECT_EQ(in_latency(s, "box"), 20u);
  s.acting_master = "box";
  EXPECT_EQ(in_latency(s, "box"), 0u) << "the clock device adds nothing";
}

TEST(LatencyTest, FirstGroupListingAnOutputWinsAndLoopsEnd) {
  MixerState s;
  s.groups = {DelayGroup{"A", BudgetMs{4.0f}, {{"d", 1}}, {}},
              DelayGroup{"B", BudgetMs{2.0f}, {{"d", 1}}, {}}};
  EXPECT_EQ(output_group(s, port("d", 1)), 1u);
  EXPECT_EQ(output_group(s, port("d", 2)), 0u);
  s.strips = {with_delay(1, 5), with_delay(2, 7)};
  // The two routes form a loop, so there is no order in which both arrivals settle. Just the
  // return and the number of entries are checked, not the arrivals.
  s.connections = {route(1, 1, 2), route(2, 2, 1)};
  const Latency lat = latency(s);  // must return
  EXPECT_EQ(lat.arrival.size(), 3u);

  // A chain as long as the console allows needs no deep recursion.
  MixerState chain;
  // Each strip adds one sample, so strip n arrives at n - 1.
  for (std::uint32_t id = 1; id <= 2048; ++id) {
    chain.strips.push_back(with_delay(id, 1));
    if (id > 1) chain.connections.push_back(route(id, id - 1, id));
  }
  EXPECT_EQ(planned_latency(chain).arrival.at(StripId{2048}), 2047u);
}

// 1.5 samples round to 2, negative and NaN times become 0, and 1e12 ms, about 4.8e13 samples,
// stops at the largest 32-bit value. Auto's allowance is that same value, so taking it off a
// latency leaves nothing.
TEST(LatencyTest, MillisecondsRoundHalfAwayAndSaturate) {
  EXPECT_EQ(ms_to_samples(48000, 10.0), 480u);
  EXPECT_EQ(ms_to_samples(1000, 1.5), 2u);
  EXPECT_EQ(ms_to_samples(48000, -3.0), 0u);
  EXPECT_EQ(ms_to_samples(48000, std::nan("")), 0u);
  EXPECT_EQ(ms_to_samples(48000, 1e12), 4294967295u);
  EXPECT_EQ(late_allowance(late::Auto{}, 48000), 4294967295u);
}

}  // namespace
}  // namespace proto

namespace proto {
namespace {

using namespace check_testing;

// Compares field by field, so a failure names the figure that differs as well as the round.
void expect_same(const Latency& got, const Latency& want, int round) {
  EXPECT_EQ(got.arrival, want.arrival) << "round " << round;
  EXPECT_EQ(got.edges, want.edges) << "round " << round;
  EXPECT_EQ(got.budgets, want.budgets) << "round " << round;
  EXPECT_EQ(got.worst, want.worst) << "round " << round;
  EXPECT_EQ(got.tangled, want.tangled) << "round " << round;
}

// Worked out from the earlier figures, a change gives what a whole run gives; where it cannot
// follow (loops through the change, tangled states) it says so instead of guessing.
TEST(LatencyAfter, FollowsRewritesExactlyOrDeclines) {
  // The fixed seed makes the generator repeat its sequence on each run, so a failing round can be
  // found again by its number.
  std::mt19937 rng(7);
  int followed = 0;
  int declined = 0;
  for (int round = 0; round < 1500; ++round) {
    auto [s, after, change] = latency_testing::random_change(rng);
    const Latency before = planned_latency(s);
    const Latency whole = planned_latency(after);
    // A kept model follows every change to the whole run's figures, and back again.
    KeptLatency kept(s);
    kept.follow(after, change);
    expect_same(kept.latency(), whole, round);
    // The same change serves in both directions, with the earlier state now as the one to reach.
    kept.follow(s, change);
    expect_same(kept.latency(), before, round);
    // An answer must be exact. Declining is allowed just when the state before or after is
    // tangled.
    if (const auto follows = planned_latency_after(before, after, change)) {
      ++followed;
      expect_same(*follows, whole, round);
    } else {
      ++declined;
      EXPECT_TRUE(before.tangled || whole.tangled)
          << "declined an untangled change, round " << round;
    }
  }
  // These floors keep the test from passing on one kind of round alone, such as when nearly
  // everything is declined.
  EXPECT_GT(followed, 500);
  EXPECT_GT(declined, 50);
}

// One kept model through a run of changes, each made to the state the last one left (as a
// recall's strip loads are): what it keeps between follows never drifts from a whole run.
TEST(LatencyAfter, AKeptModelFollowsARunOfChanges) {
  std::mt19937 rng(11);
  for (int console = 0; console < 150; ++console) {
    latency_testing::Random random(rng);
    MixerState s = random.console();
    KeptLatency kept(s);
    for (int step = 0; step < 30; ++step) {
      auto [before, after, change] = random.change(s);
      kept.follow(after, change);
      // Steps stay below 30, so the label is unique: 1207 is console 12, step 7.
      expect_same(kept.latency(), planned_latency(after), console * 100 + step);
      // The next change must start from the state the kept model has just reached, or its figures
      // would belong to another state.
      s = std::move(after);
    }
  }
}

// A loop, a route to an id without a strip and a repeated strip id each tangle a state, and these
// are the states in which planned_latency_after may decline.
TEST(LatencyAfter, LoopsAndStrangersTangle) {
  MixerState s;
  s.strips = {with_delay(1, 5), with_delay(2, 7)};
  s.connections = {route(1, 1, 2)};
  EXPECT_FALSE(planned_latency(s).tangled);
  s.connections.push_back(route(2, 2, 1));
  EXPECT_TRUE(planned_latency(s).tangled) << "a loop";
  s.connections = {route(1, 1, 9)};
  EXPECT_TRUE(planned_latency(s).tangled) << "a route to no strip";
  s.connections.clear();
  s.strips.push_back(with_delay(1, 3));
  EXPECT_TRUE(planned_latency(s).tangled) << "two strips with one id";
}

}  // namespace
}  // namespace proto
