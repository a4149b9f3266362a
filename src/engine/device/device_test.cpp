// The clock device manager on virtual devices whose cycles and whose owner clock are moved by
// the test, ticked as the owner does.

#include "src/engine/device/device.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/audio/virtual_host.hpp"
#include "src/engine/audio/follower.hpp"
#include "src/engine/audio/testing/audio.hpp"

namespace engine::device {
namespace {

using namespace audio_io;
using proto::device_state::Closed;
using proto::device_state::Lost;
using proto::device_state::Open;
using proto::device_state::Opening;
constexpr std::uint64_t kMs = 1'000'000;

// The owner's inbox as the open threads see it.
struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Opened> q;
  Opened wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !q.empty(); });
    Opened o = std::move(q.front());
    q.pop_front();
    return o;
  }
};

struct Rig {
  rt::ManualClock clock{1'000 * kMs};
  std::shared_ptr<ManualScheduler> sched = std::make_shared<ManualScheduler>(clock);
  std::shared_ptr<VirtualHost> host = std::make_shared<VirtualHost>("virtual", sched);
  std::shared_ptr<VirtualDevice> card;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::mutex drops_m;
  std::vector<std::thread> drops;
  Post post = [in = inbox](Opened& o) {
    std::lock_guard lock(in->m);
    in->q.push_back(std::move(o));
    in->cv.notify_all();
    return true;
  };
  // The clock of the drops' fade-out waits; the wall clock unless a test holds a teardown.
  const audio_io::WaitClock* drop_clock = &MonotonicWaitClock::instance();
  Device dev{clock, audio::Time{&clock, 0}, {}, [this](Duplex d) {
               std::lock_guard lock(drops_m);
               drops.push_back(audio::drop_off_thread(std::move(d), false, *drop_clock));
             }};
  View view;

  Rig() {
    register_host(host);
    VirtualDeviceDesc d;
    d.uid = "card";
    d.clock = ClockKind::Manual;
    d.inputs = 2;
    d.outputs = 2;
    d.frames = 256;
    card = host->add(d).value();
    view.id = "virtual:card";
    view.devices = {"virtual:card"};
    view.current = Closed{};
    dev.devices_known = true;
  }
  ~Rig() {
    drop_clock = &MonotonicWaitClock::instance();  // nobody moves the manual clock from here
    dev.close();
    for (auto& t : drops) t.join();
    unregister_host("virtual");
  }
  DeviceState tick() { return view.current = dev.tick(view, post); }
  DeviceState settle() {
    return view.current = dev.opened(inbox->wait(), view).value_or(view.current);
  }
  void run(std::uint64_t ns) { sched->run_until(clock.now_ns() + ns); }
  DeviceState open() {
    EXPECT_EQ(tick(), DeviceState(Opening{}));
    return settle();
  }
};

TEST(ClockDevice, OpensOffTheOwnerThread) {
  Rig r;
  EXPECT_EQ(r.open(), DeviceState(Open{48000, 2, 2, 256}));
  r.run(50 * kMs);
  EXPECT_EQ(r.tick(), DeviceState(Open{48000, 2, 2, 256}));
  r.view.id.reset();
  EXPECT_EQ(r.tick(), DeviceState(Closed{}));
  EXPECT_EQ(r.dev.duplex(), nullptr);
}

// The default opens and closes run on threads the manager keeps: ending them waits for an open
// whose result the owner no longer takes and for a close of the device just changed, each
// waiting out its fade (nothing plays the card here), and names an open still held up.
TEST(ClockDevice, ItsOwnOpensAndClosesEndBeforeItsThreadsAreEnded) {
  audio::test::Lines lines;
  Rig r;
  Device own{r.clock, audio::Time{&r.clock, 0}};
  own.devices_known = true;
  View view = r.view;
  ASSERT_EQ(own.tick(view, r.post), DeviceState(Opening{}));
  view.current = own.opened(r.inbox->wait(), view).value_or(view.current);
  ASSERT_EQ(view.current, DeviceState(Open{48000, 2, 2, 256}));
  view.id.reset();
  view.current = own.tick(view, r.post);
  ASSERT_EQ(view.current, DeviceState(Closed{}));

  r.card->hang_open(true);
  view.id = "virtual:card";
  const Post gone = [](Opened&) { return false; };
  ASSERT_EQ(own.tick(view, gone), DeviceState(Opening{}));
  r.card->wait_for_hung_opens(1);
  r.card->hang_open(false);
  own.end_own_threads(std::chrono::seconds(5));
  EXPECT_EQ(lines.count("audio stream closed device=virtual:card"), 2) << lines.all();
  EXPECT_EQ(lines.count("still running at exit"), 0) << lines.all();

  own.device_changed();
  r.card->hang_open(true);
  ASSERT_EQ(own.tick(view, r.post), DeviceState(Opening{}));
  r.card->wait_for_hung_opens(1);
  own.end_own_threads(std::chrono::milliseconds(0));
  EXPECT_EQ(lines.count("1 clock device open or close thread(s) still running at exit"), 1)
      << lines.all();
  r.card->hang_open(false);
  (void)own.opened(r.inbox->wait(), view);
  own.close();
  own.end_own_threads(std::chrono::seconds(5));
}

TEST(ClockDevice, AnUnpluggedDeviceForgetsItsParkedOpens) {
  Rig r;
  r.card->hang_open(true);
  for (std::size_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(r.tick(), DeviceState(Opening{}));
    r.card->wait_for_hung_opens(i);
    r.run(15'000 * kMs);
    ASSERT_EQ(r.tick(), DeviceState(Lost{"device open timed out"}));
  }
  ASSERT_EQ(r.tick(), DeviceState(Lost{"driver not responding; replug the device"}));
  const auto listed = r.view.devices;
  r.view.devices.clear();
  (void)r.dev.devices_changed(r.view);
  EXPECT_EQ(r.dev.timeouts("virtual:card"), 0u);
  r.view.devices = listed;
  (void)r.dev.devices_changed(r.view);
  EXPECT_EQ(r.tick(), DeviceState(Opening{})) << "replugged, it is tried again";
  // The three parked opens and the new one answer before the rig goes.
  r.card->hang_open(false);
  for (int i = 0; i < 4; ++i) r.settle();
  EXPECT_NE(r.dev.duplex(), nullptr);
}

TEST(ClockDevice, HungOpensAreParkedThenRefusedOnlyParkedLateResultsLowerTheCount) {
  Rig r;
  r.card->hang_open(true);
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(r.tick(), DeviceState(Opening{}));
    r.card->wait_for_hung_opens(i);
    r.run(15'000 * kMs - 1);
    EXPECT_EQ(r.tick(), DeviceState(Opening{}));  // not yet
    r.run(1);
    EXPECT_EQ(r.tick(), DeviceState(Lost{"device open timed out"}));
    EXPECT_EQ(r.dev.timeouts("virtual:card"), i);
  }
  EXPECT_EQ(r.tick(), DeviceState(Lost{"driver not responding; replug the device"}));
  EXPECT_EQ(r.tick(), DeviceState(Lost{"driver not responding; replug the device"}));
  EXPECT_EQ(r.card->hung_opens(), 3u);  // nothing new started

  // A late result of an open that was never parked leaves the count alone.
  EXPECT_FALSE(
      r.dev.opened(Opened{"virtual:card", tl::unexpected(std::string("late")), 99}, r.view))
      << "a late result changes nothing";
  EXPECT_EQ(r.dev.timeouts("virtual:card"), 3u);
  EXPECT_EQ(r.view.current, DeviceState(Lost{"driver not responding; replug the device"}));

  r.card->hang_open(false);
  for (int left = 2; left >= 0; --left) {
    r.settle();  // a parked open's late success: dropped, and the count goes down
    EXPECT_EQ(r.dev.timeouts("virtual:card"), static_cast<std::uint64_t>(left));
    EXPECT_EQ(r.dev.duplex(), nullptr);
  }
  EXPECT_EQ(r.open(), DeviceState(Open{48000, 2, 2, 256}));
}

TEST(ClockDevice, FailedOpenIsLostWithItsTextAndRetriedAfterTwoSeconds) {
  Rig r;
  r.card->fail_open("the driver said no");
  EXPECT_EQ(r.open(), DeviceState(Lost{"the driver said no"}));
  r.card->fail_open(std::nullopt);
  r.run(1999 * kMs);
  EXPECT_EQ(r.tick(), DeviceState(Lost{"the driver said no"}));
  r.run(1 * kMs);
  EXPECT_EQ(r.open(), DeviceState(Open{48000, 2, 2, 256}));
}

TEST(ClockDevice, UnpluggedDeviceIsLost) {
  Rig r;
  r.open();
  r.run(20 * kMs);
  ASSERT_TRUE(r.host->remove("card"));
  r.view.devices.clear();
  EXPECT_EQ(r.dev.devices_changed(r.view), DeviceState(Lost{"unplugged"}));
  r.view.current = Lost{"unplugged"};
  EXPECT_EQ(r.tick(), DeviceState(Lost{"unplugged"}));
  // One on its way into the list (an endpoint or link the console holds) is being opened.
  r.view.joining = true;
  EXPECT_EQ(r.tick(), DeviceState(Opening{}));
  // Before the first device list a missing device is still being opened.
  Rig q;
  q.dev.devices_known = false;
  q.view.devices.clear();
  EXPECT_EQ(q.tick(), DeviceState(Opening{}));
}

TEST(ClockDevice, NewCycleSizeIsReportedAndABlockChangeReopens) {
  Rig r;
  r.open();
  r.card->set_cycle_frames(240);
  r.run(20 * kMs);
  EXPECT_EQ(r.tick(), DeviceState(Open{48000, 2, 2, 240}));
  r.view.block = 128;
  EXPECT_EQ(r.tick(), DeviceState(Opening{}));
  EXPECT_EQ(r.dev.duplex(), nullptr);
  r.run(99 * kMs);
  EXPECT_EQ(r.tick(), DeviceState(Opening{}));
  EXPECT_FALSE(r.dev.opening());
  r.card->set_cycle_frames(0);
  r.run(1 * kMs);
  EXPECT_EQ(r.tick(), DeviceState(Opening{}));
  EXPECT_TRUE(r.dev.opening());
  EXPECT_EQ(r.settle(), DeviceState(Open{48000, 2, 2, 128}));
}

// The old output cannot play its fade, so its teardown runs into the 200 ms limit of the fade
// wait, long after the reopen is due: the open waits for the old streams to let go of the card
// and gets the block it asks for, not the one the old streams still run.
TEST(ClockDevice, AReopenWaitsForTheOldStreamsToBeDropped) {
  audio::test::Lines lines;
  Rig r;
  r.drop_clock = &r.sched->clock();
  r.open();
  r.run(20 * kMs);
  r.card->stop_callbacks(true);
  r.view.block = 128;
  EXPECT_EQ(r.tick(), DeviceState(Opening{}));
  r.sched->wait_for_sleepers(1);  // the teardown waits for its fade
  r.run(100 * kMs);
  EXPECT_EQ(r.tick(), DeviceState(Opening{}));
  EXPECT_TRUE(r.dev.opening());
  // The open's thread waits on no clock of the test's: its line says it is waiting.
  ASSERT_TRUE(lines.wait_for("waiting for the device's last streams to close device=virtual:card",
                             std::chrono::seconds(10)))
      << lines.all();
  r.run(110 * kMs);  // past the fade wait's limit and its last poll: the old streams go
  EXPECT_EQ(r.settle(), DeviceState(Open{48000, 2, 2, 128}));
  EXPECT_EQ(lines.count("waiting for the device's last streams to close device=virtual:card"), 1);
  EXPECT_EQ(lines.count("audio fade-out faded=false"), 1);
}

TEST(ClockDevice, OutputHeartbeatOlderThan1500MsIsAStall) {
  Rig r;
  r.open();
  r.run(20 * kMs);
  r.card->stop_callbacks(true);
  const std::uint64_t beat = r.dev.duplex()->shared->output_heartbeat.load();
  r.sched->run_until((beat + 1500) * kMs);
  EXPECT_EQ(r.tick(), DeviceState(Open{48000, 2, 2, 256}));
  r.run(1 * kMs);
  EXPECT_EQ(r.tick(), DeviceState(Lost{"callback stalled"}));
  EXPECT_EQ(r.dev.losses(), 1u);
}

TEST(ClockDevice, SixtyFivePlansDropTheOldestWithOneWarning) {
  audio::test::Lines lines;
  Rig r;
  r.open();
  for (int i = 0; i < 65; ++i) r.dev.push_plan(std::make_unique<plan::Plan>());
  EXPECT_EQ(lines.count("plan queue full: a plan was dropped, its fades may step"), 1);
  for (int i = 0; i < 5; ++i) r.dev.push_plan(std::make_unique<plan::Plan>());
  EXPECT_EQ(lines.count("plan queue full: a plan was dropped, its fades may step"), 6);
}

TEST(ClockDevice, MutesCombine) {
  audio::test::Lines lines;
  Rig r;
  r.open();
  auto& mute = r.dev.duplex()->shared->mute;
  r.dev.set_mute_all(true);
  r.dev.set_mute_all(true);
  EXPECT_EQ(lines.count("mute all outputs on=true"), 1);
  EXPECT_EQ(mute.load(), 1);
  r.dev.set_bench_mute(true);
  r.dev.set_mute_all(false);
  EXPECT_EQ(mute.load(), 1);
  r.dev.set_bench_mute(false);
  EXPECT_EQ(mute.load(), 0);
}

}  // namespace
}  // namespace engine::device

namespace engine::device {
namespace {

TEST(ClockReport, SerialPercentile) {
  std::array<std::uint64_t, audio::kSerialBuckets> b{};
  EXPECT_EQ(serial_p999_pct(b), 0u);
  b[2] = 998;
  b[30] = 2;
  EXPECT_EQ(serial_p999_pct(b), 155u);
  b[2] = 999;
  b[30] = 1;
  EXPECT_EQ(serial_p999_pct(b), 15u);
}

TEST(ClockReport, EveryTenSecondsAndCalmReportsParkTheWorkers) {
  audio::test::Lines lines;
  Rig r;
  r.view.threads = 1;
  r.view.thermal = proto::Thermal::Serious;
  r.view.current = r.open();
  auto& sh = *r.dev.duplex()->shared;
  r.tick();  // the first report only resets
  EXPECT_EQ(lines.count("clock callbacks"), 0);
  sh.fork.store(1);
  r.run(10'000 * kMs);
  r.tick();
  EXPECT_EQ(lines.count("clock callbacks"), 1);
  EXPECT_EQ(lines.count("thermal=Serious"), 1) << lines.all();
  EXPECT_EQ(lines.count("engine workers forking"), 1);
  EXPECT_EQ(sh.fork.load(), 1);  // one calm report
  r.run(5'000 * kMs);
  r.tick();
  EXPECT_EQ(lines.count("clock callbacks"), 1);
  r.run(5'000 * kMs);
  r.tick();
  EXPECT_EQ(lines.count("engine workers parked"), 1);
  EXPECT_EQ(sh.fork.load(), 0);
  r.card->stop_callbacks(true);
  r.run(10'000 * kMs);
  r.view.current = r.tick();
  EXPECT_EQ(r.view.current, DeviceState(Lost{"callback stalled"}));
}

}  // namespace
}  // namespace engine::device

namespace engine::device {
namespace {

// A cut starts the period afresh: the report ten seconds on measures the cores from the cut
// (a first take of the load would give none) and counts only the callbacks since.
// The first report of an open takes the core load too, so the one ten seconds on has figures.
TEST(ClockReport, ACutStartsTheReportPeriodWithTheCoreLoad) {
  for (const bool cut : {true, false}) {
    audio::test::Lines lines;
    Rig r;
    r.view.current = r.open();
    r.tick();
    if (cut) {
      r.run(3'000 * kMs);
      r.dev.cut();
    }
    r.run(10'000 * kMs);
    r.tick();
    ASSERT_EQ(lines.count("clock callbacks"), 1) << lines.all();
    EXPECT_EQ(lines.count("cores=[]"), 0) << cut << lines.all();
  }
}

TEST(ClockDevice, StreamErrorsAndStallsAreLossesRetriedAfterHalfASecond) {
  Rig r;
  r.open();
  r.run(20 * kMs);
  r.card->raise(ErrorKind::BackendError, std::string("driver crashed"));
  EXPECT_EQ(r.tick(), DeviceState(Lost{"stream error"}));
  r.run(499 * kMs);
  EXPECT_EQ(r.tick(), DeviceState(Lost{"stream error"}));
  r.run(1 * kMs);
  EXPECT_EQ(r.open(), DeviceState(Open{48000, 2, 2, 256}));

  // A route change is only logged.
  r.run(20 * kMs);
  r.card->raise(ErrorKind::RouteChanged);
  EXPECT_EQ(r.tick(), DeviceState(Open{48000, 2, 2, 256}));
}

TEST(ClockDevice, TwoWorkerStallsWithinTenSecondsGoToOneCore) {
  Rig r;
  for (int round = 0; round < 2; ++round) {
    r.view.current = r.open();
    r.run(20 * kMs);
    r.dev.duplex()->shared->workers_stalled.store(1);
    EXPECT_EQ(r.tick(), DeviceState(Lost{"engine workers stalled"}));
    EXPECT_EQ(r.dev.one_core(), round == 1);
    r.run(9'000 * kMs);
  }
  EXPECT_EQ(r.dev.take_notice(),
            "The engine's worker threads stalled twice: running on one core until the engine "
            "restarts");
  const auto events = r.dev.take_events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const Event& e) { return e.kind == Event::Kind::WorkersStalled; }),
            2);
}

}  // namespace
}  // namespace engine::device

namespace engine::device {
namespace {

// A network clock renamed while it runs: its transmit names and native name follow at the
// next tick, without a reopen.
TEST(ClockDevice, ARenamedNetworkClockRenamesItsRunningEndpoint) {
  Rig r;
  proto::AoipConfig cfg;
  cfg.name = "Stage";
  cfg.transmits = {proto::AoipTx{}};
  cfg.transmits[0].name = "Stage 1";
  r.view.endpoint = cfg;
  EXPECT_EQ(r.open(), DeviceState(Open{48000, 2, 2, 256}));
  auto run = std::make_shared<audio::NetRun>();
  run->tx_names = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  run->native_name = std::make_shared<std::pair<std::mutex, std::string>>();
  const_cast<Duplex*>(r.dev.duplex())->runs = run;
  r.tick();
  EXPECT_EQ(run->native_name->second, "");  // unchanged: nothing to follow

  r.view.endpoint->name = "Stage Left #2";
  r.view.endpoint->transmits[0].name = "Left 1";
  EXPECT_EQ(r.tick(), DeviceState(Open{48000, 2, 2, 256}));
  EXPECT_EQ(run->native_name->second, "Stage-Left--2");
  EXPECT_EQ(run->tx_names->second, std::vector<std::string>{"Left 1"});
  EXPECT_NE(r.dev.duplex(), nullptr);
}

// A network clock whose streams change reopens only once the change has stood for 1 s, and is
// not renamed meanwhile; a configuration edited on every tick never reopens it.
TEST(ClockDevice, ANetworkClockReopensOnceItsChangedStreamsSettle) {
  struct Case {
    const char* what;
    bool every_tick;
    bool gone;
    std::optional<std::uint64_t> left_open_ms;  // after the first change
  };
  const Case cases[] = {
      {"a receive port changed on every tick", true, false, std::nullopt},
      {"a receive port changed once", false, false, 1'000},
      {"the endpoint gone from the console", false, true, 1'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    audio::test::Lines lines;
    Rig r;
    proto::AoipConfig cfg;
    cfg.name = "Stage";
    cfg.receives = {proto::AoipRx{}};
    cfg.receives[0].port = 5004;
    r.view.endpoint = cfg;
    ASSERT_EQ(r.open(), DeviceState(Open{48000, 2, 2, 256}));
    auto run = std::make_shared<audio::NetRun>();
    run->tx_names = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
    run->native_name = std::make_shared<std::pair<std::mutex, std::string>>();
    const_cast<Duplex*>(r.dev.duplex())->runs = run;

    std::optional<std::uint64_t> left;
    for (std::uint64_t ms = 0; ms <= 3'000 && !left; ms += 100) {
      if (c.gone) {
        r.view.endpoint.reset();
      } else if (ms == 0 || c.every_tick) {
        r.view.endpoint->name = "Stage Left";
        ++r.view.endpoint->receives[0].port;
      }
      if (r.tick() != DeviceState(Open{48000, 2, 2, 256})) left = ms;
      r.run(100 * kMs);
    }
    EXPECT_EQ(left, c.left_open_ms);
    EXPECT_EQ(run->native_name->second, "");  // a settling change renames nothing
    EXPECT_EQ(r.dev.duplex() == nullptr, c.left_open_ms.has_value());
    EXPECT_EQ(lines.count("network streams changed, reopening device=virtual:card"),
              c.left_open_ms ? 1 : 0)
        << lines.all();
    EXPECT_EQ(lines.count("block size or engine threads changed"), 0) << lines.all();
  }
}

// A network clock's counters reach the performance records every tick, as a follower's do: its
// late packets and PTP state are in the events the owner hands on.
TEST(ClockDevice, ANetworkClockHandsOnItsCountersEachTick) {
  Rig r;
  EXPECT_EQ(r.open(), DeviceState(Open{48000, 2, 2, 256}));
  auto run = std::make_shared<audio::NetRun>();
  run->counts = std::make_shared<audio::NetCounts>(0, 1, 0);
  auto* d = const_cast<Duplex*>(r.dev.duplex());
  d->runs = run;
  d->name = "aoip:1";
  const auto counters = [&] {
    std::vector<std::pair<std::uint64_t, std::uint8_t>> out;  // (late, PTP state)
    for (const auto& e : r.dev.take_net_events())
      if (e.kind == SecEvent::Kind::NetworkCounters && e.id == "aoip:1")
        out.emplace_back(e.counters[2], e.ptp_state);
    return out;
  };
  audio::test::Lines lines;
  run->counts->late = 3;
  run->counts->ptp_state = 1;
  r.tick();
  EXPECT_EQ(counters(), (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{3, 1}}));
  // The network report comes with the stream report, not on the tick that starts its period.
  EXPECT_EQ(lines.count("network audio device=aoip:1"), 0) << lines.all();
  r.run(10'000 * kMs);
  r.tick();
  EXPECT_EQ(lines.count("network audio device=aoip:1"), 1) << lines.all();
  // With it the owner gets the report's timing and totals, as a follower endpoint's.
  const auto events = r.dev.take_net_events();
  const auto has = [&](SecEvent::Kind k) {
    return std::any_of(events.begin(), events.end(),
                       [&](const auto& e) { return e.kind == k && e.id == "aoip:1"; });
  };
  EXPECT_TRUE(has(SecEvent::Kind::NetworkTiming));
  EXPECT_TRUE(has(SecEvent::Kind::NetworkTotals));
  run->counts->late = 5;
  r.tick();
  EXPECT_EQ(counters(), (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{5, 1}}));
  // A cut hands on the counters and the mixer's late and skipped blocks as they stand.
  run->counts->mixer_late = 2;
  run->counts->mixer_skipped = 4;
  r.dev.cut();
  std::vector<std::uint64_t> totals;
  std::size_t with_counters = 0;
  for (const auto& e : r.dev.take_net_events()) {
    if (e.id != "aoip:1") continue;
    if (e.kind == SecEvent::Kind::NetworkTotals) totals.push_back(e.count);
    if (e.kind == SecEvent::Kind::NetworkCounters) ++with_counters;
  }
  EXPECT_EQ(totals, std::vector<std::uint64_t>{6});
  EXPECT_EQ(with_counters, 1u);
}

}  // namespace
}  // namespace engine::device
