/*
 * Tests the soak at three levels: the record's bounds and single end, the stop rules and notice
 * texts, and whole ticks driven by a scripted meter. In the tick tests the fixture's take moves
 * the wall and monotonic clocks together by 10 s, feeds the events and one block report to the
 * meter, then runs soak_tick. Tests of sleep or gaps move the clocks apart by hand before the next
 * take, since the wall clock feeds gaps and the length limit while the monotonic clock feeds the
 * stop rules.
 */
#include "src/engine/benchmark/soak.hpp"

#include <gtest/gtest.h>

#include "src/proto/records/sessions/state.hpp"

namespace engine::benchmark {
namespace {

namespace w = proto::soak_what;
using namespace std::chrono_literals;
constexpr Ns kS = 1'000'000'000;

perf::Host quiet_host() {
  perf::Host h;
  h.system = [] { return std::optional<perf::SystemMemory>{}; };
  h.mono_ns = [] { return std::uint64_t{0}; };
  return h;
}

TEST(SoakRecord, EventsAndSnapshotsAreBounded) {
  Soak s(64, std::nullopt, 3600, 1000, proto::Thermal::Nominal);
  EXPECT_EQ(s.next_snap, 600u);
  // One push more than the list holds: 512 are kept and the last only raises more_events.
  for (int i = 0; i < 513; ++i) s.push(1, w::OverPeriod{}, 1, "the mixer");
  EXPECT_EQ(s.record().events.size(), 512u);
  EXPECT_EQ(s.record().more_events, 1u);
  EXPECT_EQ(s.published(), s.record());
  for (std::uint32_t i = 1; i <= 97; ++i) s.snapshot(i * 600, {}, std::nullopt);
  EXPECT_EQ(s.record().snaps.size(), 96u);
  EXPECT_EQ(s.next_snap, 98u * 600);  // the 97th still moves the next one on
  EXPECT_TRUE(s.end(proto::soak_end::Completed{}));
  EXPECT_FALSE(s.end(proto::soak_end::Cancelled{}));  // ended once
  EXPECT_EQ(s.published().end, proto::SoakEnd{proto::soak_end::Completed{}});
}

TEST(SoakRecord, SnapshotIntervalFollowsTheAskedLength) {
  // 1800 is the longest asked length with a snapshot each minute; one second more changes to every
  // ten minutes.
  Soak short_one(8, std::nullopt, 1800, 0, proto::Thermal::Unknown);
  Soak long_one(8, std::nullopt, 1801, 0, proto::Thermal::Unknown);
  EXPECT_EQ(short_one.next_snap, 60u);
  EXPECT_EQ(long_one.next_snap, 600u);
  short_one.snapshot(130, {}, std::nullopt);  // a late snapshot lands back on the grid
  EXPECT_EQ(short_one.next_snap, 180u);
}

TEST(SoakStop, FirstMatch) {
  // All three rules apply in this row, so it checks their order. The rows below drop the leading
  // rule one at a time, with 15 s and 25 s exactly still inside the limits.
  EXPECT_EQ(soak_stop(proto::Thermal::Serious, 20s, 30s), "the computer got too hot");
  EXPECT_EQ(soak_stop(proto::Thermal::Fair, 16s, 30s), "the audio device stopped");
  EXPECT_EQ(soak_stop(proto::Thermal::Fair, 15s, 26s), "the audio device stopped reporting");
  EXPECT_EQ(soak_stop(proto::Thermal::Fair, std::nullopt, 25s), std::nullopt);
}

TEST(SoakNotice, Texts) {
  proto::BenchSoak s;
  s.k = 64;
  s.secs_asked = 3600;
  // At 10 s a take, 360 takes are the full hour asked for.
  s.takes = 360;
  s.end = proto::soak_end::Completed{};
  // A change to Fair is in the list but not in the notice's total, which leaves out thermal levels
  // other than Serious and Critical.
  s.events.push_back({5, w::Thermal{proto::Thermal::Fair}, 1, "the computer"});
  EXPECT_EQ(soak_notice(s), "Soak done: 64 channels held 1:00:00, no events");
  s.events.push_back({9, w::Concealed{}, 1, "aoip:a"});
  EXPECT_EQ(soak_notice(s),
            "Soak done: 64 channels held 1:00:00, 1 lone concealed packet (Settings › "
            "Performance › Benchmark)");
  // Two late plug-ins and one concealed packet make 3; the Fair change still doesn't count.
  s.events.push_back({19, w::PluginLate{}, 2, "Kick"});
  EXPECT_EQ(soak_notice(s), "Soak done: 3 events in 1:00:00 (Settings › Performance › Benchmark)");
  s.events.clear();
  // With no events left and 12 takes, or 120 s, the notice has to name the short measurement
  // instead.
  s.takes = 12;  // the computer slept: completed by the wall clock
  EXPECT_EQ(soak_notice(s),
            "Soak done: only 0:02:00 of 1:00:00 measured: the computer may have slept (Settings "
            "› Performance › Benchmark)");
  // A named session changes the closing words from the session being back to the outputs being
  // back.
  s.session = "Show";
  s.k = 1;
  s.end = proto::soak_end::Stopped{"the audio device stopped"};
  EXPECT_EQ(soak_notice(s),
            "Soak stopped after 0:02:00: the audio device stopped. Your outputs "
            "are back.");
  s.session.reset();
  s.end = proto::soak_end::Cancelled{};
  EXPECT_EQ(soak_notice(s), "Soak stopped after 0:02:00: cancelled. Your session is back.");
  s.end = proto::soak_end::Running{};
  EXPECT_EQ(soak_notice(s), "Soak stopped after 0:02:00. Your session is back.");
  s.session = "Show";
  EXPECT_EQ(soak_what(s), "Show (1 channel)");
  EXPECT_EQ(hms(36000 + 61), "10:01:01");
}

// A soak on a scripted meter: the test moves the clocks and feeds block reports.
struct SoakTickTest : ::testing::Test {
  proto::MixerState state;
  std::optional<perf::SystemMemory> sys;
  Meter meter{0, 0, host()};
  perf::Host host() {
    perf::Host h = quiet_host();
    // The callback reads sys through this at each call, so a test can change the memory figures
    // between takes.
    h.system = [this] { return sys; };
    return h;
  }
  Soak soak{16, std::nullopt, 3600, 0, proto::Thermal::Nominal};
  // No memory callback is set, so the snapshots in these tests carry no memory figures.
  SoakView view{.unix_now = 0,
                .now = 0,
                .thermal = proto::Thermal::Nominal,
                .device_open = true,
                .device_name = "Desk"};

  // Ten seconds on, with one block report and `extra` events before it.
  SoakTick take(std::vector<perf::Event> extra = {}) {
    view.unix_now += 10;
    view.now += 10 * kS;
    // The extra events go in before the block report, because soak_tick compares counts only once
    // the number of reports has risen.
    for (auto& e : extra) meter.on_event(e, view.unix_now, view.now, state, 0);
    perf::ev::Block b;
    b.p99_us = 100;
    b.max_us = 100;
    b.block = 64;
    b.rate = 48000;
    meter.on_event(b, view.unix_now, view.now, state, 0);
    return soak_tick(soak, meter, view);
  }
};

TEST_F(SoakTickTest, CompletesAtTheTakeThatFillsTheAskedLength) {
  // Take 359 stands for 3590 s, still short of 3600; the next one fills it.
  for (int i = 1; i < 360; ++i) ASSERT_FALSE(take().end) << i;
  const SoakTick t = take();
  ASSERT_TRUE(t.end);
  EXPECT_EQ(*t.end, proto::SoakEnd{proto::soak_end::Completed{}});
  EXPECT_EQ(soak.record().takes, 360u);
  EXPECT_EQ(soak.record().snaps.size(), 6u);  // at 600 … 3600 s
  EXPECT_TRUE(soak.record().events.empty());
}

TEST_F(SoakTickTest, SixDropoutsInARowStopIt) {
  // Five bad takes bring bad_run to 5, and the soak stops only above that.
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(take({perf::ev::PoolStall{}}).end);
  ASSERT_FALSE(take().end);  // one clean take starts the count again
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(take({perf::ev::PoolStall{}}).end);
  const SoakTick t = take({perf::ev::PoolStall{}});
  ASSERT_TRUE(t.end);
  EXPECT_EQ(
      *t.end,
      proto::SoakEnd{proto::soak_end::Stopped{"it doesn't hold: a minute of continuous dropouts"}});
  EXPECT_EQ(soak.record().events.back().who, "the worker pool");
  // The event carries the rise since the take before, not the total of all the stalls so far.
  EXPECT_EQ(soak.record().events.back().n, 1u);
}

TEST_F(SoakTickTest, LatePluginsOnThreeStripsAreOneEvent) {
  // The ids are out of order on purpose: each strip rises by 1, and the tie must go to S1, the
  // lowest id.
  for (std::uint32_t id : {3u, 1u, 2u}) {
    proto::Strip s;
    s.id = proto::StripId{id};
    s.name = "S" + std::to_string(id);
    state.strips.push_back(s);
  }
  take({perf::ev::StripTrouble{0, 1, proto::StripId{3}},
        perf::ev::StripTrouble{0, 1, proto::StripId{1}},
        perf::ev::StripTrouble{0, 1, proto::StripId{2}}});
  ASSERT_EQ(soak.record().events.size(), 1u);
  const auto& e = soak.record().events[0];
  EXPECT_EQ(e.what, proto::SoakWhat{w::PluginLate{}});
  EXPECT_EQ(e.n, 3u);
  EXPECT_EQ(e.who, "S1 and 2 more");
  EXPECT_EQ(soak.bad_run, 1u);
}

TEST_F(SoakTickTest, OverrunsTheMachineHeldUpAreTheComputers) {
  const auto over = [](std::uint32_t n, std::uint32_t machine) {
    perf::ev::Block b;
    b.over_period = n;
    b.over_machine = machine;
    b.block = 64;
    b.rate = 48000;
    return b;
  };
  // 3 overruns with 1 from the machine split into 2 and 1. The next take adds one that is the
  // machine's alone, so the mixer's count stays put and gives no event.
  take({over(3, 1)});
  take({over(1, 1)});
  std::vector<std::tuple<std::uint32_t, std::string, std::uint32_t>> got;
  for (const auto& e : soak.record().events) {
    ASSERT_EQ(e.what, proto::SoakWhat{w::OverPeriod{}});
    got.emplace_back(e.secs, e.who, e.n);
  }
  EXPECT_EQ(got, (std::vector<std::tuple<std::uint32_t, std::string, std::uint32_t>>{
                     {10, "the mixer", 2}, {10, "the computer", 1}, {20, "the computer", 1}}));
}

TEST_F(SoakTickTest, ThermalAndPressureEventsOnChangeOnly) {
  // The soak starts at Nominal, so Fair, Fair, Nominal holds two changes.
  for (const auto t : {proto::Thermal::Fair, proto::Thermal::Fair, proto::Thermal::Nominal}) {
    view.thermal = t;
    take();
  }
  // Without a figure the level counted as 1, so a first reading of 2 is a rise.
  sys = perf::SystemMemory{100, 50, 0, 2};
  take();
  take();  // the same level again: no second event
  // Going back to 1 records nothing but resets the base for the rise to 4.
  sys->pressure = 1;
  take();
  sys->pressure = 4;
  take();
  int thermal = 0;
  std::vector<std::uint8_t> pressures;
  for (const auto& e : soak.record().events) {
    thermal += std::holds_alternative<w::Thermal>(e.what);
    if (const auto* p = std::get_if<w::MemoryPressure>(&e.what)) pressures.push_back(p->level);
  }
  EXPECT_EQ(thermal, 2);
  EXPECT_EQ(pressures, (std::vector<std::uint8_t>{2, 4}));
}

TEST_F(SoakTickTest, DeviceStopsAndGaps) {
  take();
  // Stopped for 10 s and back: one StreamStopped event only.
  view.device_open = false;
  view.now += 5 * kS;
  EXPECT_FALSE(soak_tick(soak, meter, view).end);
  view.now += 5 * kS;
  view.unix_now += 10;
  view.device_open = true;
  // Reopening restarts the report clocks, so the 20 s since the last take is no gap and the take
  // clears bad_run.
  ASSERT_FALSE(take().end);
  ASSERT_EQ(soak.record().events.size(), 1u);
  EXPECT_EQ(soak.record().events[0].who, "Desk");
  // A 40 s gap in the reports: no audio for 30 s, a dropout.
  view.unix_now += 30;
  view.now += 20 * kS;  // the monotonic clock saw 20 s: under the 25 s stop rule
  ASSERT_FALSE(take().end);
  EXPECT_EQ(soak.record().events.back().who, "the computer (no audio for 30 s)");
  EXPECT_EQ(soak.bad_run, 1u);
  // Stopped for 20 s: the soak stops.
  view.device_open = false;
  soak_tick(soak, meter, view);
  // 16 s is past the 15 s limit for a stopped device and under the 25 s for missing reports.
  view.now += 16 * kS;
  const SoakTick t = soak_tick(soak, meter, view);
  ASSERT_TRUE(t.end);
  EXPECT_EQ(*t.end, proto::SoakEnd{proto::soak_end::Stopped{"the audio device stopped"}});
}

TEST_F(SoakTickTest, SleepEndsByTheWallClockAndFinishTakesALastSnapshot) {
  take();
  // With the takes on either side the wall clock reads 3980 s, past the limit of 3960, though only
  // two takes were measured.
  view.unix_now += 3960;  // slept an hour
  view.now += 10 * kS;
  const SoakTick t = take();
  ASSERT_TRUE(t.end);
  EXPECT_EQ(*t.end, proto::SoakEnd{proto::soak_end::Completed{}});
  // The tick at 3980 s was past the snapshot due at 600 and took it, so finish finds no newer take
  // and the count stays at one.
  EXPECT_TRUE(finish(soak, meter, *t.end, view));
  EXPECT_EQ(soak.record().snaps.size(), 1u);  // the take since the last snapshot
  EXPECT_EQ(soak.record().verdict(), proto::SoakGrade::Failed);
  EXPECT_FALSE(finish(soak, meter, proto::soak_end::Cancelled{}, view));
}

}  // namespace
}  // namespace engine::benchmark
