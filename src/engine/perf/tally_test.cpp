/*
 * Feeds a Tally engine events and reads back its counts, its wire form and its timing snapshot.
 * Each test gets a fresh fixture with one known device and one named strip, so ids outside it show
 * what a row falls back to. The times passed in are small made-up numbers, which lets a test tell
 * from a count's `at` which event last raised it. Device rows stand in the order in which events
 * first mention them, and the tests index them on that basis.
 */
#include "src/engine/perf/tally.hpp"

#include <gtest/gtest.h>

#include "src/proto/records/sessions/state.hpp"

namespace engine::perf {
namespace {

using proto::StripId;

struct TallyTest : ::testing::Test {
  proto::MixerState state;
  // Starts out respawned and with `since` at 100, so the first test can see reset() clear the flag
  // and take its own time.
  Tally tally{100, true};
  void SetUp() override {
    state.device = proto::DeviceInfo{"virtual:desk", "Desk"};
    proto::Strip s;
    s.id = StripId{7};
    s.name = "Kick";
    state.strips.push_back(s);
  }
  // Builds a block report from the two fields the tests vary; the other fields keep their
  // defaults.
  Event block(std::uint32_t over, std::uint32_t max_us) {
    ev::Block b;
    b.over_period = over;
    b.max_us = max_us;
    return b;
  }
};

// The report before the reset gives it something to clear, and the reset arms the skip. The skip
// covers one report: 3 over-periods and 5000 us vanish together, while the next report counts in
// full.
TEST_F(TallyTest, SkipFirstDropsOneTimingReportWhole) {
  tally.apply(block(1, 900), 5, state);
  tally.reset(10, true);
  auto c = tally.wire_upto(16);
  EXPECT_EQ(c.since, 10u);
  EXPECT_FALSE(c.respawned);
  tally.apply(block(3, 5000), 11, state);  // dropped: over-period and worst untouched
  EXPECT_EQ(tally.engine().over_period.n, 0u);
  EXPECT_EQ(tally.engine().worst_callback_us, 0u);
  tally.apply(block(2, 800), 12, state);
  EXPECT_EQ(tally.engine().over_period.n, 2u);
  EXPECT_EQ(tally.engine().over_period.at, 12u);
  EXPECT_EQ(tally.engine().worst_callback_us, 800u);
  EXPECT_EQ(tally.engine().worst_at, 12u);
  // Late wakes still add up here, although 700 us stays below the worst of 800 and so leaves
  // `worst_at` alone.
  tally.apply(ev::DeviceTiming{0, 1, 700}, 13, state);  // a shorter worst changes nothing
  EXPECT_EQ(tally.engine().worst_at, 12u);
  EXPECT_EQ(tally.engine().late_wakes.n, 1u);
}

TEST_F(TallyTest, CumulativeTotalsCountTheirRiseAndRestartFromZero) {
  tally.apply(ev::DeviceTotals{"virtual:desk", 10, 4}, 1, state);
  // The reference points into the tally's vector of rows, so it holds as long as no new row is
  // added. The later events in this test name the same device.
  auto& d = tally.dev("virtual:desk", state);
  EXPECT_EQ(d.counts.name, "Desk");
  EXPECT_EQ(d.counts.slips.n, 10u);
  // The baseline was 10 and the total is now 3, so it is read as a rise from 0: 10 + 3 = 13 slips.
  // Underruns stay at 4 and add nothing.
  tally.apply(ev::DeviceTotals{"virtual:desk", 3, 4}, 2, state);  // fell: source restarted
  EXPECT_EQ(d.counts.slips.n, 13u);
  EXPECT_EQ(d.counts.slips.at, 2u);
  tally.apply(ev::DeviceTotals{"virtual:desk", 3, 4}, 3, state);  // repeat: nothing, `at` kept
  EXPECT_EQ(d.counts.slips.n, 13u);
  EXPECT_EQ(d.counts.slips.at, 2u);
  EXPECT_EQ(d.counts.underruns.at, 1u);
  // A reopen puts the baselines back to 0: the whole new total counts.
  tally.apply(ev::Reopened{"virtual:desk"}, 4, state);
  // With both baselines back at 0, slips go from 13 to 15 and underruns from 4 to 8, although the
  // underrun total itself did not move.
  tally.apply(ev::DeviceTotals{"virtual:desk", 2, 4}, 5, state);
  EXPECT_EQ(d.counts.slips.n, 15u);
  EXPECT_EQ(d.counts.underruns.n, 8u);
}

TEST_F(TallyTest, UnknownDeviceRowIsNamedByItsUidAndCountsSaturate) {
  // A report of nothing still makes the device's row, with its counts and times at 0.
  tally.apply(ev::Overloads{"alsa:x", 0}, 1, state);
  tally.apply(ev::Underruns{"alsa:y", 0}, 1, state);
  ASSERT_EQ(tally.devices().size(), 2u);
  for (const auto& d : tally.devices()) {
    EXPECT_EQ(d.counts.overloads, proto::Count{}) << d.counts.id;
    EXPECT_EQ(d.counts.underruns, proto::Count{}) << d.counts.id;
  }
  EXPECT_EQ(tally.devices()[0].counts.name, "alsa:x");
  // Five billion does not fit in 32 bits, so the count stops at 4294967295, and the single
  // overload after it must not wrap it to 0.
  tally.apply(ev::Overloads{"alsa:x", 5'000'000'000ull}, 2, state);
  ASSERT_EQ(tally.devices().size(), 2u);
  tally.apply(ev::Overloads{"alsa:x", 1}, 3, state);
  EXPECT_EQ(tally.devices()[0].counts.overloads.n, 4294967295u);
  tally.apply(ev::Lost{"virtual:desk"}, 4, state);
  tally.apply(ev::Back{"virtual:desk"}, 5, state);
  EXPECT_EQ(tally.devices()[2].counts.lost.n, 1u);
  EXPECT_EQ(tally.devices()[2].counts.back.at, 5u);
}

TEST_F(TallyTest, NetworkTotalsLeaderAndHoldover) {
  ev::NetTotals t{.endpoint = "aoip:stage"};
  t.totals[kConcealed] = 5;
  t.totals[kTxErrors] = 2;
  t.clock_state = 1;
  t.leader = 0;
  tally.apply(t, 1, state);
  // Looks the row up afresh at each use, so a row added in between could not leave it stale.
  const auto& n = [&]() -> const proto::NetCounters& { return *tally.devices()[0].counts.net; };
  EXPECT_EQ(n().concealed.n, 5u);  // a new endpoint's first totals count whole
  EXPECT_EQ(n().tx_errs.n, 2u);
  t.leader = 5;
  tally.apply(t, 2, state);
  EXPECT_EQ(n().leader_changes.n, 0u);  // 0 → 5 is no change
  // Two changes arrive in one report: the leader goes from 5 to 7, both non-zero, and the clock
  // state goes from 1 to 2. Each raises its own count by one.
  t.leader = 7;
  t.clock_state = 2;
  tally.apply(t, 3, state);
  EXPECT_EQ(n().leader_changes.n, 1u);
  EXPECT_EQ(n().holdovers.n, 1u);
  tally.apply(t, 4, state);  // 2 → 2 is no new holdover
  EXPECT_EQ(n().holdovers.n, 1u);
  tally.apply(ev::NetStalls{"aoip:stage", 0}, 5, state);
  tally.apply(ev::Missed{"aoip:stage", 9}, 6, state);
  EXPECT_EQ(n().stalls.n, 0u);
  EXPECT_EQ(n().missed.n, 9u);
}

TEST_F(TallyTest, FollowAdvancesBaselinesWithoutCounting) {
  ev::NetTotals t{.endpoint = "aoip:stage"};
  t.totals[kLate] = 40;
  // The baseline goes to 40 with nothing counted, so the total of 41 applied later counts as 1
  // late packet, not 41. The device slips work the same way, from 6 to 7.
  tally.follow(t, 1, state);
  tally.follow(ev::DeviceTotals{"virtual:desk", 6, 6}, 1, state);
  tally.follow(ev::Overloads{"virtual:desk", 3}, 1, state);  // ignored while following
  tally.follow(ev::PoolStall{}, 1, state);
  t.totals[kLate] = 41;
  tally.apply(t, 2, state);
  tally.apply(ev::DeviceTotals{"virtual:desk", 7, 6}, 2, state);
  EXPECT_EQ(tally.devices()[0].counts.net->late.n, 1u);
  EXPECT_EQ(tally.devices()[1].counts.slips.n, 1u);
  EXPECT_EQ(tally.devices()[1].counts.overloads.n, 0u);
  EXPECT_EQ(tally.engine().pool_stalls.n, 0u);
}

TEST_F(TallyTest, ResetKeepsDeviceRowsAndBaselinesDropsStrips) {
  tally.apply(ev::DeviceTotals{"virtual:desk", 6, 0}, 1, state);
  ev::NetTotals t{.endpoint = "aoip:stage"};
  t.totals[kDup] = 3;
  tally.apply(t, 1, state);
  tally.apply(ev::StripTrouble{1, 1, StripId{7}}, 1, state);
  tally.ui_drops().add(1, 1);
  tally.loading().last = "unmuted";
  tally.reset(50, false);
  const auto c = tally.wire_upto(16);
  ASSERT_EQ(c.devices.size(), 2u);
  EXPECT_EQ(c.devices[0].slips, proto::Count{});
  ASSERT_TRUE(c.devices[1].net.has_value());
  EXPECT_EQ(*c.devices[1].net, proto::NetCounters{});
  EXPECT_TRUE(c.strips.worst.empty());
  EXPECT_EQ(c.strips.crashed, proto::Count{});
  EXPECT_EQ(c.ui_drops, proto::Count{});
  EXPECT_EQ(c.loading, proto::LoadCounts{});
  // The total repeats the 6 from before the reset. Had the reset also cleared the baseline, these
  // slips would be counted a second time.
  tally.apply(ev::DeviceTotals{"virtual:desk", 6, 0}, 2, state);  // baseline kept: no rise
  EXPECT_EQ(tally.devices()[0].counts.slips.n, 0u);
}

TEST_F(TallyTest, StripRowsOrderAndCut) {
  // 20 rows: strip i is late i times; strips 3 and 4 crash once each, 9 hangs.
  for (std::uint32_t i = 1; i <= 20; ++i) tally.apply(ev::StripTrouble{0, i, StripId{i}}, 1, state);
  tally.apply(ev::StripTrouble{1, 1, StripId{3}}, 2, state);
  tally.apply(ev::StripTrouble{1, 1, StripId{4}}, 2, state);
  tally.apply(ev::StripTrouble{2, 1, StripId{9}}, 2, state);
  tally.apply(ev::StripTrouble{5, 1, StripId{9}}, 2, state);
  // Strips 3 and 4 started with 3 and 4 late blocks, so one more for strip 3 makes both 4. The
  // late total becomes 1 + 2 + ... + 20 = 210, plus this one, 211.
  tally.apply(ev::StripTrouble{0, 1, StripId{3}}, 2, state);  // 3 and 4 now tie on late too
  const auto c = tally.wire_upto(16);
  ASSERT_EQ(c.strips.worst.size(), 16u);
  // 3, 4 and 9 each lost their host once; then late: 9 before the tie of 3 and 4.
  EXPECT_EQ(c.strips.worst[0].id, StripId{9});
  EXPECT_EQ(c.strips.worst[1].id, StripId{3});  // equal sums and late: ascending id
  EXPECT_EQ(c.strips.worst[2].id, StripId{4});
  // Strip 20 leads the rows that lost no host, with 20 late blocks.
  EXPECT_EQ(c.strips.worst[3].id, StripId{20});
  EXPECT_EQ(c.strips.restarts.n, 1u);
  EXPECT_EQ(c.strips.late.n, 211u);
  EXPECT_EQ(tally.wire_upto(std::nullopt).strips.worst.size(), 20u);
  // The strip's name comes from the console state.
  tally.apply(ev::StripTrouble{1, 1, StripId{7}}, 3, state);
  for (const auto& r : tally.wire_upto(std::nullopt).strips.worst) {
    if (r.id == StripId{7}) {
      EXPECT_EQ(r.name, "Kick");
    }
  }
}

TEST_F(TallyTest, TimingSnapshotShowsNetworkRowsOnlyForEndpoints) {
  tally.apply(ev::Underruns{"virtual:desk", 2}, 1, state);
  tally.apply(ev::NetStalls{"aoip:stage", 3}, 1, state);
  tally.apply(block(1, 10), 1, state);
  const Timing t = tally.timing();
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0].name, "Desk");
  EXPECT_EQ(t.rows[0].dev, (std::array<std::uint32_t, 3>{0, 2, 0}));
  EXPECT_FALSE(t.rows[0].net);
  // Stalls take the last of the five network places, as laid out in TimingRow.
  EXPECT_EQ(t.rows[1].net, (std::array<std::uint32_t, 5>{0, 0, 0, 0, 3}));
  EXPECT_EQ(t.over_period, 1u);
}

}  // namespace
}  // namespace engine::perf
