#include "src/engine/owner/port/records.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "src/engine/owner/port/attach.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::perf {
namespace {

using namespace std::chrono_literals;

Host quiet_host() {
  Host h;
  h.system = [] { return std::optional<SystemMemory>{}; };
  h.mono_ns = [] { return std::uint64_t{0}; };
  return h;
}

struct RecordsTest : ::testing::Test {
  proto::MixerState state;
  std::vector<Event> pool;
  std::vector<device::SecEvent> followers;
  Records r{{.state = [this]() -> const proto::MixerState& { return state; },
             .followers = [this] { return std::exchange(followers, {}); },
             .pool = [this] { return std::exchange(pool, {}); }},
            50,
            false,
            0,
            quiet_host()};
  static device::Event overloads(std::uint64_t n) {
    return {device::Event::Kind::Overloads, "Desk", n};
  }
};

TEST_F(RecordsTest, CountedWhenIdleFiledDuringALoad) {
  r.fold(0, 100, {overloads(2)});
  EXPECT_EQ(r.figures().overloads, 2u);
  // Muted: nothing counts, nothing is filed quietly.
  r.fold(2, 101, {overloads(5)});
  pool.push_back(ev::StripTrouble{0, 4, proto::StripId{1}});
  r.fold(2, 101, {});
  EXPECT_EQ(r.figures().overloads, 2u);
  EXPECT_EQ(r.figures().filed_quietly, 0u);
  EXPECT_EQ(r.figures().late_chunks, 0u);
  EXPECT_FALSE(r.audible());
  // An open window: filed quietly, and heard.
  pool.push_back(ev::StripTrouble{0, 3, proto::StripId{1}});
  r.fold(1, 102, {overloads(1)});
  const LoadFigures f = r.figures();
  EXPECT_EQ(f.overloads, 2u);
  EXPECT_EQ(f.late_chunks, 0u);
  EXPECT_EQ(f.filed_quietly, 4u);
  EXPECT_TRUE(r.audible());
  r.window_counted("unmuted", 103);
  const auto c = r.tally().wire_upto(16);
  EXPECT_EQ(c.loading.loads, 1u);
  EXPECT_EQ(c.loading.glitched.n, 1u);
  EXPECT_EQ(c.loading.glitched.at, 103u);
  EXPECT_EQ(c.loading.last, "unmuted");
  EXPECT_EQ(c.loading.events, 4u);
  EXPECT_FALSE(r.audible());
  // Late chunks outside a load count as late chunks.
  pool.push_back(ev::StripTrouble{0, 2, proto::StripId{1}});
  r.fold(0, 104, {});
  EXPECT_EQ(r.figures().late_chunks, 2u);
}

TEST_F(RecordsTest, HandedPoolEventsAreTakenOnceByAFoldOrTheRunsMeter) {
  r.pool_events({ev::StripTrouble{1, 1, proto::StripId{3}}, ev::StripTrouble{0, 2, proto::StripId{3}}});
  r.pool_events({ev::StripTrouble{3, 1, proto::StripId{3}}});
  r.fold(0, 100, {});
  r.fold(0, 101, {});
  auto c = r.tally().wire_upto(16);
  EXPECT_EQ(c.strips.crashed.n, 1u);
  EXPECT_EQ(c.strips.late.n, 2u);
  EXPECT_EQ(c.strips.restarts.n, 1u);
  // While a benchmark runs they go to the run's meter, not to the live counts.
  r.pool_events({ev::StripTrouble{2, 1, proto::StripId{3}}});
  std::vector<Event> metered;
  r.follow({}, 102, [&](const Event& e) { metered.push_back(e); });
  r.fold(0, 103, {});
  ASSERT_EQ(metered.size(), 1u);
  EXPECT_EQ(std::get<ev::StripTrouble>(metered[0]).kind, 2u);
  EXPECT_EQ(r.tally().wire_upto(16).strips.hung.n, 0u);
}

TEST_F(RecordsTest, FiledTotalsDoNotCountLater) {
  // Cumulative totals that rose during a load move the baseline: they never count afterwards.
  pool.push_back(ev::DeviceTotals{"Follower", 5, 0});
  r.fold(1, 100, {});
  EXPECT_EQ(r.figures().slips, 0u);
  EXPECT_EQ(r.figures().filed_quietly, 5u);
  pool.push_back(ev::DeviceTotals{"Follower", 6, 0});
  r.fold(0, 101, {});
  EXPECT_EQ(r.figures().slips, 1u);
  // Late wake-ups are filed but not heard.
  device::Event flush{device::Event::Kind::TimingFlush, "Desk", 900, 0, 3};
  Records quiet{{}, 0, false, 0, quiet_host()};
  quiet.fold(1, 100, {flush});
  EXPECT_EQ(quiet.tally().wire_upto(16).loading.events, 3u);
  EXPECT_FALSE(quiet.audible());
  EXPECT_EQ(quiet.tally().engine().late_wakes.n, 0u);
}

TEST_F(RecordsTest, BlocksDuringALoadStayOutOfTheHeadroom) {
  device::Event report{device::Event::Kind::ClockReport, "Desk", 1000, 0, 0};
  report.p99_us = 1000;
  report.block = 256;
  report.rate = 48000;
  r.fold(1, 100, {report});
  EXPECT_TRUE(r.sampler().ring().empty());
  r.end_window();
  r.fold(0, 101, {report});
  ASSERT_EQ(r.sampler().ring().size(), 1u);
  const auto m = r.meter(true, 101, 0);
  ASSERT_TRUE(m.engine);
  EXPECT_EQ(m.engine->block, 256u);
  EXPECT_EQ(m.headroom.spare_pct, 81);  // 1000 of 5333 µs
  EXPECT_EQ(m.counters.since, 50u);
  // ResetCounters with a device open: the next report is dropped, the ring empties.
  r.reset(200, true);
  EXPECT_TRUE(r.meter(true, 200, 0).headroom.measuring);
  r.fold(0, 201, {report});
  EXPECT_TRUE(r.sampler().ring().empty());
  EXPECT_EQ(r.tally().engine().worst_callback_us, 0u);
}

// The plug-in lanes' load limits the headroom once every chain runs; while chains load (or
// are held) only the engine's own figure counts. Loads approach their level from below, so
// a steady 0.5 reads as at most 50 %.
TEST_F(RecordsTest, PluginLoadTakesPartInTheHeadroomOnceTheChainsRun) {
  struct Case {
    const char* what;
    std::uint32_t p99_us;  // of a 5333 µs period
    std::optional<float> load;
    bool busy;
    std::int16_t spare;
    proto::Limit by;
  };
  const Case cases[] = {
      {"no plug-ins", 1000, std::nullopt, false, 81, proto::Limit::Engine},
      {"plug-ins above the engine", 1000, 0.5f, false, 50, proto::Limit::Plugins},
      {"plug-ins while chains load", 1000, 0.5f, true, 81, proto::Limit::Engine},
      {"plug-ins below the engine", 1000, 0.1f, false, 81, proto::Limit::Engine},
      {"engine above the plug-ins", 3000, 0.5f, false, 43, proto::Limit::Engine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records rec{{}, 0, false, 0, quiet_host()};
    LoadWindows windows;
    const auto t = LoadClock::time_point{} + 1000s;
    for (int pass = 0; pass < 400 && c.load; ++pass) {
      const std::pair<proto::StripId, float> load{proto::StripId{7}, *c.load};
      rec.fold_loads(std::span(&load, 1));
    }
    device::Event report{device::Event::Kind::ClockReport, "Desk", 1000, 0, 0};
    report.p99_us = c.p99_us;
    report.count = c.p99_us;  // the longest
    report.block = 256;
    report.rate = 48000;
    auto clock = [&] { return std::vector<device::Event>{report}; };
    windows.step(rec, {.busy = c.busy}, t, 0, clock, {});
    ASSERT_EQ(rec.sampler().ring().size(), 1u);
    const proto::Headroom h = rec.headroom(true, 0);
    EXPECT_EQ(h.spare_pct, c.spare);
    EXPECT_EQ(h.by, c.by);
  }
}

TEST_F(RecordsTest, WindowsThroughTheOwnersLoadSteps) {
  LoadWindows windows;
  auto t = LoadClock::time_point{} + 1000s;
  std::vector<device::Event> pending;
  const auto step = [&](bool muted) {
    auto lines =
        windows.step(r, {.muted = muted}, t, 0, [&] { return std::exchange(pending, {}); }, {});
    t += 500ms;
    return lines;
  };
  step(true);
  pending.push_back(overloads(3));  // while muted: no count at all
  step(true);
  step(false);  // back: the window opens
  EXPECT_EQ(r.window_state(), 1);
  pending.push_back(overloads(2));  // inside the window: filed quietly
  std::vector<std::string> closed;
  for (int i = 0; i < 8 && closed.empty(); ++i)
    for (auto& l : step(false))
      if (l.rfind("load window closed", 0) == 0) closed.push_back(l);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_NE(closed[0].find("reason=unmuted"), std::string::npos);
  EXPECT_NE(closed[0].find("inside: over_period=0 overloads=0 underruns=0 slips=0 late_chunks=0 "
                           "concealed=0 net_late=0 filed_quietly=2"),
            std::string::npos)
      << closed[0];
  EXPECT_EQ(r.tally().wire_upto(16).loading.glitched.n, 1u);
  EXPECT_EQ(r.figures().overloads, 0u);
}

TEST_F(RecordsTest, DropoutsAndReportPace) {
  r.fold(1, 100, {overloads(1)});  // filed: not a dropout
  EXPECT_EQ(r.last_dropout(), 0u);
  r.fold(0, 120, {overloads(1)});
  EXPECT_EQ(r.last_dropout(), 120u);
  EXPECT_TRUE(r.headroom(true, 179).dropouts_recent);
  EXPECT_FALSE(r.headroom(true, 180).dropouts_recent);
  r.fold(0, 130, {{device::Event::Kind::TimingFlush, "Desk", 10, 0, 4}});  // late wakes only
  EXPECT_EQ(r.last_dropout(), 120u);
  EXPECT_TRUE(r.report(true, 1, 1'000'000'000));
  EXPECT_FALSE(r.report(true, 1, 1'899'999'999));
  EXPECT_TRUE(r.report(true, 1, 1'900'000'000));
  // Reset counters: the dropout they counted goes with them.
  r.reset(140, false);
  EXPECT_EQ(r.last_dropout(), 0u);
  EXPECT_FALSE(r.headroom(true, 141).dropouts_recent);
}

// A follower on its way out, its events marked leaving by the followers' tick: being removed
// (its routes go first, and its rings run dry until it closes) or found lost (the loss notice
// tells the person, and its last reading comes as it closes). What its counts raise then is
// no dropout and counts nothing, inside a load window or not; its loss and return are
// counted. Put back, its new stream counts from zero.
TEST_F(RecordsTest, AFollowerBeingRemovedRaisesNoDropout) {
  using K = device::SecEvent::Kind;
  const auto event = [](K kind, bool leaving, std::uint32_t slips = 0,
                        std::uint32_t underruns = 0, std::uint64_t count = 0) {
    device::SecEvent e{kind, "virtual:b"};
    e.slips = slips;
    e.underruns = underruns;
    e.count = count;
    e.leaving = leaving;
    return e;
  };
  struct Fold {
    std::uint8_t state;
    std::vector<device::SecEvent> events;
  };
  struct Case {
    const char* what;
    std::vector<Fold> folds;
    std::uint32_t lost, back;
  };
  const Case cases[] = {
      {"removed: its rings run dry in a load window, then idle, then it closes",
       {{1, {event(K::RingTotals, true, 1, 30)}},
        {0, {event(K::RingTotals, true, 1, 60)}},
        {0,
         {event(K::Overloads, true, 0, 0, 2), event(K::RingTotals, true, 4, 90),
          event(K::DeviceClosed, true)}}},
       0,
       0},
      {"removed: lost and back on its way",
       {{0, {event(K::DeviceLost, true), event(K::RingTotals, true, 1, 30)}},
        {1, {event(K::DeviceBack, true), event(K::RingTotals, true, 2, 60)}}},
       1,
       1},
      {"found lost: its last reading as it closes",
       {{0,
         {event(K::DeviceLost, true), event(K::Overloads, true, 0, 0, 2),
          event(K::RingTotals, true, 4, 90), event(K::DeviceClosed, true)}}},
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records rec{
        {.followers = [this] { return std::exchange(followers, {}); }}, 50, false, 0, quiet_host()};
    followers = {event(K::RingTotals, false, 1, 2)};
    rec.fold(0, 100, {});
    ASSERT_EQ(rec.figures().underruns, 2u);
    ASSERT_EQ(rec.last_dropout(), 100u);
    rec.reset(101, true);
    std::uint64_t wall = 102;
    for (const Fold& f : c.folds) {
      followers = f.events;
      rec.fold(f.state, wall++, {});
    }
    const LoadFigures f = rec.figures();
    EXPECT_EQ(f.underruns, 0u);
    EXPECT_EQ(f.slips, 0u);
    EXPECT_EQ(f.overloads, 0u);
    EXPECT_EQ(f.filed_quietly, 0u);
    EXPECT_FALSE(rec.audible());
    EXPECT_EQ(rec.last_dropout(), 0u);
    EXPECT_FALSE(rec.headroom(true, 105).dropouts_recent);
    ASSERT_EQ(rec.tally().devices().size(), 1u);
    EXPECT_EQ(rec.tally().devices()[0].counts.lost.n, c.lost);
    EXPECT_EQ(rec.tally().devices()[0].counts.back.n, c.back);
    followers = {event(K::RingTotals, false, 0, 1)};
    rec.fold(0, 110, {});
    EXPECT_EQ(rec.figures().underruns, 1u);
    EXPECT_EQ(rec.last_dropout(), 110u);
  }
}

TEST_F(RecordsTest, DuringABenchmarkOnlyTheMeterCounts) {
  pool.push_back(ev::DeviceTotals{"Follower", 4, 0});
  std::vector<Event> metered;
  r.follow({overloads(3)}, 100, [&](const Event& e) { metered.push_back(e); });
  EXPECT_EQ(metered.size(), 2u);
  EXPECT_EQ(r.figures().overloads, 0u);
  EXPECT_EQ(r.figures().slips, 0u);
  // The slips that rose meanwhile are not counted afterwards.
  pool.push_back(ev::DeviceTotals{"Follower", 5, 0});
  r.fold(0, 101, {});
  EXPECT_EQ(r.figures().slips, 1u);
}

// A device's loss and its return are no glitch: counted at once, as the clock device's
// are, in a load window, muted or while a benchmark runs (whose meter hears them too).
TEST_F(RecordsTest, ALossAndAReturnAreCountedAtOnceWhateverRuns) {
  using K = device::SecEvent::Kind;
  struct Case {
    const char* what;
    std::optional<std::uint8_t> state;  // none: a benchmark runs
  };
  const Case cases[] = {{"idle", 0}, {"a load window", 1}, {"muted", 2}, {"a benchmark", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records rec{
        {.followers = [this] { return std::exchange(followers, {}); }}, 50, false, 0, quiet_host()};
    std::vector<Event> metered;
    const auto pass = [&](std::uint64_t wall) {
      if (c.state)
        rec.fold(*c.state, wall, {});
      else
        rec.follow({}, wall, [&](const Event& e) { metered.push_back(e); });
    };
    followers = {{K::DeviceLost, "virtual:b"}};
    pass(100);
    rec.count_device(ev::Lost{"virtual:card"}, 100);
    followers = {{K::DeviceBack, "virtual:b"}};
    pass(101);
    rec.count_device(ev::Back{"virtual:card"}, 101);
    ASSERT_EQ(rec.tally().devices().size(), 2u);
    for (const auto& d : rec.tally().devices()) {
      SCOPED_TRACE(d.counts.id);
      EXPECT_EQ(d.counts.lost.n, 1u);
      EXPECT_EQ(d.counts.lost.at, 100u);
      EXPECT_EQ(d.counts.back.n, 1u);
      EXPECT_EQ(d.counts.back.at, 101u);
    }
    EXPECT_EQ(rec.figures().filed_quietly, 0u);
    EXPECT_FALSE(rec.audible());
    EXPECT_EQ(rec.last_dropout(), 0u);
    EXPECT_EQ(metered.size(), c.state ? 0u : 2u);
  }
}

// An endpoint once lost as a follower and now the clock device (its network events come
// through the followers' source under the same id, never leaving): what its packets
// concealed counts and is heard, as for one never lost.
TEST_F(RecordsTest, AClockEndpointOnceLostAsAFollowerCountsItsTrouble) {
  using K = device::SecEvent::Kind;
  const auto counters = [](std::uint64_t concealed) {
    device::SecEvent e{K::NetworkCounters, "aoip:7"};
    e.counters[1] = concealed;
    return e;
  };
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "lost as a follower first" : "never lost");
    Records rec{
        {.followers = [this] { return std::exchange(followers, {}); }}, 50, false, 0, quiet_host()};
    if (lost) {
      followers = {{K::DeviceLost, "aoip:7"}};
      rec.fold(0, 100, {});
    }
    followers = {counters(0)};
    rec.fold(0, 101, {});
    followers = {counters(5)};
    rec.fold(0, 102, {});
    EXPECT_EQ(rec.figures().concealed, 5u);
    EXPECT_EQ(rec.last_dropout(), 102u);
  }
}

// While a benchmark runs the network rows keep their live timing beside their rates: the
// endpoints are the user's, whatever console the run plays.
TEST_F(RecordsTest, DuringABenchmarkTheNetworkRowsKeepTheirTiming) {
  using K = device::SecEvent::Kind;
  device::SecEvent counters{K::NetworkCounters, "aoip:7"};
  device::SecEvent timing{K::NetworkTiming, "aoip:7"};
  timing.margin_us = 900;
  timing.gap_us = 40;
  timing.late_us = 7;
  timing.busy_us = 3;
  followers = {counters, timing};
  r.fold(0, 100, {});
  timing.margin_us = 250;
  timing.gap_us = 1300;
  timing.late_us = 80;
  timing.busy_us = 11;
  followers = {counters, timing};
  r.follow({}, 101, {});
  const auto m = r.meter(true, 101, 0);
  ASSERT_EQ(m.net.size(), 1u);
  EXPECT_EQ(m.net[0].id, "aoip:7");
  EXPECT_EQ(m.net[0].margin_min_us, std::optional<std::int64_t>(250));
  EXPECT_EQ(m.net[0].gap_max_us, 1300u);
  EXPECT_EQ(m.net[0].pace_late_us, 80u);
  EXPECT_EQ(m.net[0].pace_busy_us, 11u);
}

TEST(Attach, FillsThePorts) {
  Ports ports;
  std::vector<proto::PerfMeter> sent;
  const auto records =
      attach(ports, true, [&](proto::PerfMeter m) { sent.push_back(std::move(m)); });
  ASSERT_TRUE(ports.perf && ports.headroom && ports.perf_report && ports.perf_reset &&
              ports.ui_lost && ports.slow_tick);
  ports.ui_lost();
  ports.slow_tick();
  // This process stands in for a plug-in host with two members, beside one with none.
  const auto self = static_cast<std::uint32_t>(::getpid());
  ports.perf_report(false, 5'000'000'000,
                    {{self, {proto::StripId{3}, proto::StripId{4}}}, {0x7ffffff0u, {}}});
  ports.perf_report(false, 5'100'000'000, {});  // within 0.9 s: none
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].counters.respawned);
  EXPECT_EQ(sent[0].counters.ui_drops.n, 1u);
  EXPECT_EQ(sent[0].counters.engine.slow_ticks.n, 1u);
  EXPECT_GT(sent[0].counters.engine.slow_ticks.at, 0u);
  // Its row and footprint, read from the live system; the engine's own footprint too.
  ASSERT_EQ(sent[0].processes.size(), 1u);
  const auto& row = sent[0].processes[0];
  EXPECT_EQ(row.pid, self);
  EXPECT_EQ(row.members, 2);
  EXPECT_GT(row.footprint, 0u);
  ASSERT_TRUE(sent[0].memory);
  EXPECT_GT(sent[0].memory->total, 0u);
  EXPECT_GT(sent[0].memory->engine, 0u);
  EXPECT_EQ(sent[0].memory->plugins, row.footprint);
  EXPECT_EQ(sent[0].memory->plugin_count, 2);
  ports.perf_report(false, 6'000'000'000, {});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].processes.empty()) << "the hosts went: so did their rows";
  EXPECT_EQ(sent[1].memory->plugins, 0u);
  EXPECT_TRUE(ports.headroom(false).no_device);
  ports.perf_reset(false);
  EXPECT_EQ(records->tally().wire_upto(16).ui_drops.n, 0u);
}

// The headroom of a closed device is not the last one measured: its figures are forgotten.
TEST(Attach, WithoutAClockDeviceTheHeadroomForgetsTheLastOne) {
  Ports ports;
  const auto records = attach(ports, false, {});
  ev::Block block;
  block.p99_us = 4000;
  block.max_us = 4000;
  block.block = 256;
  block.rate = 48000;
  records->sampler().fold_loads(std::vector<std::pair<proto::StripId, float>>{
      {proto::StripId{1}, 0.5f}});
  records->sampler().on_event(block, 1, 0);
  ASSERT_EQ(ports.headroom(true).spare_pct, 25);
  const proto::Headroom closed = ports.headroom(false);
  EXPECT_EQ(closed.spare_pct, 0);
  EXPECT_FALSE(closed.measuring);
  EXPECT_TRUE(closed.no_device);
  const proto::PerfMeter m = records->meter(false, 1, 0);
  EXPECT_FALSE(m.lanes) << "the member loads went with the device";
  // A device open again measures afresh.
  EXPECT_TRUE(ports.headroom(true).measuring);
}

TEST(FromDevice, Kinds) {
  using K = device::Event::Kind;
  EXPECT_EQ(from_device({K::GraphPanics, "D", 2}).index(), 3u);
  EXPECT_EQ(from_device({K::WorkersStalled, "D"}).index(), 4u);
  EXPECT_EQ(from_device({K::InputUnderruns, "D", 7}).index(), 6u);
  EXPECT_EQ(std::get<ev::Reopened>(from_device({K::DeviceClosed, "D"})).device, "D");
  const auto t = std::get<ev::DeviceTiming>(from_device({K::TimingFlush, "D", 1 << 20, 4, 5}));
  EXPECT_EQ(t.max_us, 1u << 20);
  EXPECT_EQ(t.over_period, 4u);
  EXPECT_EQ(t.late_wakes, 5u);
}

// A follower's or endpoint's event lands in the tally's row of its device: a follower
// endpoint's and a network clock's alike.
TEST(FromFollower, KindsAndTheirDevice) {
  using K = device::SecEvent::Kind;
  const auto of = [](K k) {
    device::SecEvent e{k, "aoip:7"};
    e.count = 5;
    e.margin_us = -12;
    e.gap_us = 300;
    return from_follower(e);
  };
  EXPECT_EQ(std::get<ev::Overloads>(of(K::Overloads)).count, 5u);
  EXPECT_EQ(std::get<ev::Lost>(of(K::DeviceLost)).device, "aoip:7");
  EXPECT_EQ(std::get<ev::Back>(of(K::DeviceBack)).device, "aoip:7");
  EXPECT_EQ(std::get<ev::Reopened>(of(K::DeviceClosed)).device, "aoip:7");
  EXPECT_EQ(std::get<ev::Missed>(of(K::NetworkTotals)).total, 5u);
  EXPECT_EQ(std::get<ev::NetStalls>(of(K::NetworkStall)).count, 5u);
  const auto times = std::get<ev::NetTimes>(of(K::NetworkTiming));
  EXPECT_EQ(times.endpoint, "aoip:7");
  EXPECT_EQ(times.margin_min_us, -12);
  EXPECT_EQ(times.gap_max_us, 300u);

  device::SecEvent c{K::NetworkCounters, "aoip:7"};
  for (std::size_t i = 0; i < c.counters.size(); ++i) c.counters[i] = 100 + i;
  c.ptp_state = 3;  // holdover, however long
  const auto totals = std::get<ev::NetTotals>(from_follower(c));
  EXPECT_EQ(totals.totals[kConcealed], 101u);
  EXPECT_EQ(totals.totals[kRejoins], 106u);
  EXPECT_EQ(totals.totals[kTxErrors], 112u);
  EXPECT_EQ(totals.clock_state, 2u);
}

}  // namespace
}  // namespace engine::perf
