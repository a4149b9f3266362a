// The owner with the clock device manager on a virtual device whose cycles and whose clock the
// test moves: the watcher's list and the open thread's result reach it through its inbox, and
// the device state it believes in reaches the console state as deltas.

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ns/ns_testing.hpp"
#include "platform/rt/cpu.hpp"
#include "src/engine/audio/follower.hpp"
#include "src/engine/audio/shared.hpp"
#include "src/engine/chan/latest.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/owner/load_steps.hpp"
#include "src/engine/owner/port/records.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/owner/testing/card_owner.hpp"
#include "src/engine/owner/testing/sandboxes.hpp"
#include "src/engine/perf/system.hpp"
#include "src/engine/plan/plan.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/wire/meters.hpp"
#include "src/serde/api.hpp"

namespace engine {
namespace {

using namespace audio_io;
using namespace std::chrono_literals;
using proto::device_state::Closed;
using proto::device_state::Lost;
using proto::device_state::Open;
using proto::device_state::Opening;
using test::kCard;
using test::kInbox;
using test::kMs;
using test::LogCapture;

// Each request taken in a turn of its own that must work.
class DeviceRig : public test::CardOwner {
 public:
  using test::CardOwner::CardOwner;
  void command(proto::Command c) {
    post(req::Command{std::move(c)});
    EXPECT_EQ(owner().turn(kInbox), Owner::Turned::Worked);
  }
  void devices(std::vector<proto::DeviceInfo> list) {
    post(req::HostDevices{device::HostDevices{std::move(list), {}}});
    EXPECT_EQ(owner().turn(kInbox), Owner::Turned::Worked);
  }
  // Waits for the open thread's post, then runs the turn that takes it.
  void settle() {
    await_post();
    EXPECT_EQ(owner().turn(kInbox), Owner::Turned::Worked);
  }
  // The console's one network endpoint, "aoip:7" on the loopback, listed as a device.
  void endpoint_listed() {
    proto::AoipConfig e;
    e.id = 7;
    e.iface = proto::Ipv4::of(127, 0, 0, 1);
    e.native_rx = 2;
    e.native_tx = 2;
    command(proto::Command{proto::cmd::SetAoip{{e}}});
    devices({});
  }
};

// The console's own block size is what the device is asked for.
const proto::DeviceState kOpen{Open{48000, 2, 2, 32}};

TEST(OwnerDevice, SelectedDeviceOpensAndAnUnplugIsLost) {
  LogCapture log;
  DeviceRig rig;
  rig.devices({kCard});
  EXPECT_EQ(rig.state().devices, std::vector<proto::DeviceInfo>{kCard});
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Closed{}));

  rig.command(proto::Command{proto::cmd::SelectDevice{kCard}});
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Opening{}));
  rig.settle();
  EXPECT_EQ(rig.state().device_state, kOpen);
  ASSERT_NE(rig.owner().clock_device().duplex(), nullptr);

  // Running cycles with the plan handed over, ticks keep it open.
  rig.tick_after(500 * kMs);
  rig.tick_after(500 * kMs);
  EXPECT_EQ(rig.state().device_state, kOpen);

  ASSERT_TRUE(rig.host().remove("card"));
  rig.devices({});
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Lost{"unplugged"}));
  EXPECT_EQ(rig.owner().clock_device().duplex(), nullptr);
  EXPECT_TRUE(rig.state().devices.empty());
}

// The performance records on their own: no system figures read.
std::shared_ptr<perf::Records> quiet_records() {
  perf::Host host;
  host.system = [] { return std::optional<perf::SystemMemory>{}; };
  host.mono_ns = [] { return std::uint64_t{0}; };
  return std::make_shared<perf::Records>(perf::Records::Sources{}, 0, false, 0, host);
}

// The counters' row of a device, by id; none before an event made it.
const proto::DeviceCounts* counts_of(const perf::Records& records, std::string_view id) {
  for (const auto& d : records.tally().devices())
    if (d.counts.id == id) return &d.counts;
  return nullptr;
}

// Told once each, and counted once each in the performance counters: the ticks while it is
// away count nothing more.
TEST(OwnerDevice, ALostClockDeviceIsToldOnceAndSoIsItsReturn) {
  const auto records = quiet_records();
  DeviceRig rig({.perf = records});
  rig.devices({kCard});
  rig.command(proto::Command{proto::cmd::SelectDevice{kCard}});
  rig.settle();
  ASSERT_EQ(rig.state().device_state, kOpen);
  rig.notices();

  ASSERT_TRUE(rig.host().remove("card"));
  rig.devices({});
  rig.tick_after(500 * kMs);
  rig.tick_after(500 * kMs);
  EXPECT_EQ(rig.notices(), std::vector<std::string>{"Card lost (unplugged): waiting for it"});

  rig.replug();
  rig.devices({kCard});
  rig.tick_after(500 * kMs);
  rig.settle();
  EXPECT_EQ(rig.state().device_state, kOpen);
  EXPECT_EQ(rig.notices(), std::vector<std::string>{"Card is back"});
  const proto::DeviceCounts* row = counts_of(*records, kCard.id);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->name, "Card");
  EXPECT_EQ(row->lost.n, 1u);
  EXPECT_EQ(row->back.n, 1u);
  EXPECT_GT(row->back.at, 0u) << "stamped with the wall clock";
}

TEST(OwnerDevice, ShutdownClosesTheOpenDeviceBeforeTheOwnerEnds) {
  DeviceRig rig;
  rig.devices({kCard});
  rig.command(proto::Command{proto::cmd::SelectDevice{kCard}});
  rig.settle();
  ASSERT_NE(rig.owner().clock_device().duplex(), nullptr);
  rig.post(req::Command{proto::Command{proto::cmd::Shutdown{}}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.owner().turn(kInbox), Owner::Turned::Ended);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
  EXPECT_EQ(rig.owner().clock_device().duplex(), nullptr);
}

// The card as clock device and `follower` beside it, both commanded, nothing ticked yet.
void pick_with_follower(DeviceRig& rig, const proto::DeviceInfo& follower) {
  rig.devices({kCard, follower});
  rig.command(proto::cmd::SelectDevice{kCard});
  rig.command(proto::cmd::SetSecondaries{{proto::Secondary{follower}}});
}

// The card open with the follower beside it, the follower's open started and answered.
void open_with_follower(DeviceRig& rig, const proto::DeviceInfo& follower) {
  pick_with_follower(rig, follower);
  rig.settle();
  ASSERT_EQ(rig.state().device_state, kOpen);
  rig.tick_after(500 * kMs);  // the follower's open starts
  rig.settle();
}

// A failed open is published as an open is: logged with the new state, and the followers'
// states follow the clock's at once.
TEST(OwnerDevice, FailedOpenIsLostWithItsText) {
  LogCapture log;
  DeviceRig rig;
  const proto::DeviceInfo follower{"virtual:f1", "F1"};
  rig.card().fail_open("the driver said no");
  pick_with_follower(rig, follower);
  ASSERT_TRUE(rig.state().secondary_states.empty()) << "no tick has published them";
  rig.settle();
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Lost{"the driver said no"}));
  EXPECT_TRUE(log.logged("audio device failed to open: the driver said no"));
  EXPECT_TRUE(log.logged("audio device state=")) << "the new state is logged";
  ASSERT_EQ(rig.state().secondary_states.size(), 1u);
  EXPECT_EQ(rig.state().secondary_states[0].id, follower.id);
  EXPECT_EQ(rig.state().secondary_states[0].state, proto::DeviceState(Opening{}));
}

TEST(OwnerDevice, DeselectingClosesTheDevice) {
  LogCapture log;
  DeviceRig rig;
  rig.devices({kCard});
  rig.command(proto::Command{proto::cmd::SelectDevice{kCard}});
  rig.settle();
  ASSERT_EQ(rig.state().device_state, kOpen);
  rig.command(proto::Command{proto::cmd::SelectDevice{}});
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Closed{}));
  EXPECT_EQ(rig.owner().clock_device().duplex(), nullptr);
}

// An open at a larger block raises the budgets its inserts no longer fit, and an open above
// 1024 frames tells so; reopening with the same notes tells nothing again.
TEST(OwnerDevice, AnOpenAtALargeBlockRaisesTheBudgetsAndTellsItsNotesOnce) {
  LogCapture log;
  DeviceRig rig;
  rig.devices({kCard});
  rig.command(proto::cmd::SetBlockSize{1024});
  const proto::StripId strip =
      rig.strip(proto::Inserts{proto::InsertKind{proto::insert::TestDelay{1}}});
  rig.command(proto::cmd::Connect{proto::source::Strip{strip, proto::send::Post{}},
                                  proto::dest::Hw{proto::HwPort{kCard.id, 0}}});
  rig.notices();
  rig.command(proto::cmd::SelectDevice{kCard});
  rig.settle();
  ASSERT_EQ(rig.state().device_state, proto::DeviceState(Open{48000, 2, 2, 1024}));
  auto notices = rig.notices();
  ASSERT_EQ(notices.size(), 1u) << ::testing::PrintToString(notices);
  EXPECT_TRUE(notices[0].starts_with("Latency budget of Main raised to ")) << notices[0];
  EXPECT_TRUE(
      notices[0].ends_with(" ms: the inserts need it at this block size. Lower it in "
                           "Settings when you go back to a smaller block"))
      << notices[0];

  rig.command(proto::cmd::SelectDevice{});
  rig.command(proto::cmd::SetBlockSize{1025});
  rig.command(proto::cmd::SelectDevice{kCard});
  rig.settle();
  ASSERT_EQ(rig.state().device_state, proto::DeviceState(Open{48000, 2, 2, 1025}));
  EXPECT_EQ(rig.notices(),
            std::vector<std::string>{
                "The device runs at a block of 1025 frames: above 1024 inserts don't run in "
                "their own process. Lower the block size in Settings to use them"});

  rig.command(proto::cmd::SelectDevice{});
  rig.command(proto::cmd::SelectDevice{kCard});
  rig.settle();
  ASSERT_EQ(rig.state().device_state, proto::DeviceState(Open{48000, 2, 2, 1025}));
  EXPECT_EQ(rig.notices(), std::vector<std::string>{});
}

// The open publishes every follower's state at once: with the clock open, a follower not yet
// running is opening, without waiting for the next tick.
TEST(OwnerDevice, AnOpenPublishesTheFollowersStates) {
  LogCapture log;
  DeviceRig rig;
  const proto::DeviceInfo follower{"virtual:f1", "F1"};
  pick_with_follower(rig, follower);
  ASSERT_EQ(rig.state().secondaries.size(), 1u);
  ASSERT_TRUE(rig.state().secondary_states.empty()) << "no tick has published them";
  rig.settle();
  ASSERT_EQ(rig.state().device_state, kOpen);
  ASSERT_EQ(rig.state().secondary_states.size(), 1u);
  EXPECT_EQ(rig.state().secondary_states[0].id, follower.id);
  EXPECT_EQ(rig.state().secondary_states[0].state, proto::DeviceState(Opening{}));
}

// A follower the host does not have fails to open: its line names it.
TEST(OwnerDevice, AFollowersFailedOpenIsLoggedWithItsId) {
  LogCapture log;
  DeviceRig rig;
  const proto::DeviceInfo follower{"virtual:f1", "F1"};
  open_with_follower(rig, follower);
  const auto lines = log.with("secondary device failed to open: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" device=virtual:f1"), std::string::npos) << lines[0];
}

// The card as clock device and a second virtual card "F1" beside it as its follower, both
// open and run until no load window is left open; a strip takes F1's first input. The
// records count from zero from here.
void run_with_follower(DeviceRig& rig, perf::Records& records) {
  VirtualDeviceDesc f1;
  f1.uid = "f1";
  f1.name = "F1";
  f1.clock = ClockKind::Manual;
  f1.inputs = 2;
  f1.outputs = 2;
  ASSERT_TRUE(rig.host().add(f1));
  const proto::DeviceInfo follower{"virtual:f1", "F1"};
  open_with_follower(rig, follower);
  ASSERT_EQ(rig.owner().state().secondary_states.size(), 1u);
  rig.command(proto::cmd::AddStrip{proto::Width::Mono});
  rig.command(proto::cmd::Connect{proto::source::Hw{proto::HwPort{follower.id, 0}},
                                  proto::dest::Strip{rig.state().strips.back().id}});
  for (int i = 0; i < 12 && records.window_state() != 0; ++i) rig.tick_after(500 * kMs);
  ASSERT_EQ(records.window_state(), 0);
  ASSERT_TRUE(std::holds_alternative<Open>(rig.state().secondary_states[0].state));
  records.reset(perf::unix_now(), true);
  rig.notices();
}

// F1's counts since the records were reset, and whether any of them was heard.
void expect_no_dropout(const perf::Records& records) {
  const LoadFigures f = records.figures();
  EXPECT_EQ(f.underruns, 0u);
  EXPECT_EQ(f.slips, 0u);
  EXPECT_EQ(f.overloads, 0u);
  EXPECT_EQ(f.filed_quietly, 0u);
  EXPECT_EQ(records.last_dropout(), 0u);
}

// F1's ring totals as last read, whatever they counted.
std::uint32_t ring_totals(const perf::Records& records) {
  for (const auto& d : records.tally().devices())
    if (d.counts.id == "virtual:f1") return d.last_underruns + d.last_slips;
  return 0u;
}

// The records, with every event the followers' source hands them shown to `each` first.
class FollowersSeen final : public PerfPort {
 public:
  explicit FollowersSeen(std::shared_ptr<perf::Records> r) : r_(std::move(r)) {}
  std::uint8_t window_state() const override { return r_->window_state(); }
  WindowStep try_step(bool m, bool b, LoadClock::time_point t) const override {
    return r_->try_step(m, b, t);
  }
  WindowStep step(bool m, bool b, LoadClock::time_point t) override { return r_->step(m, b, t); }
  void fold(std::uint8_t s, std::uint64_t w, std::vector<device::Event> c) override {
    r_->fold(s, w, std::move(c));
  }
  void count_device(const perf::Event& e, std::uint64_t w) override { r_->count_device(e, w); }
  void end_window() override { r_->end_window(); }
  LoadFigures figures() const override { return r_->figures(); }
  void window_counted(const std::string& s, std::uint64_t w) override { r_->window_counted(s, w); }
  void open_window(std::string_view l, LoadClock::time_point t) override { r_->open_window(l, t); }
  void pool_events(std::vector<perf::Event> e) override { r_->pool_events(std::move(e)); }
  void fold_loads(std::span<const std::pair<proto::StripId, float>> l) override {
    r_->fold_loads(l);
  }
  void plugins_settled(bool on) override { r_->plugins_settled(on); }
  void names_from(std::function<const proto::MixerState&()> s) override {
    r_->names_from(std::move(s));
  }
  void followers_from(std::function<std::vector<device::SecEvent>()> take) override {
    r_->followers_from([this, take = std::move(take)] {
      auto events = take();
      if (each)
        for (auto& e : events) each(e);
      return events;
    });
  }
  std::function<void(device::SecEvent&)> each;

 private:
  std::shared_ptr<perf::Records> r_;
};

// Unplugged, a follower is told lost and counted lost: it stops delivering before the host
// drops it, the clock side runs its rings dry until the tick that finds it gone closes it,
// and that last reading is no dropout.
TEST(OwnerDevice, AnUnpluggedFollowerIsCountedLostAndRaisesNoDropout) {
  const auto records = quiet_records();
  const auto seen = std::make_shared<FollowersSeen>(records);
  std::vector<std::uint32_t> totals;  // F1's ring totals as each reading gave them
  seen->each = [&](const device::SecEvent& e) {
    if (e.kind == device::SecEvent::Kind::RingTotals && e.id == "virtual:f1")
      totals.push_back(e.slips + e.underruns);
  };
  DeviceRig rig({.perf = seen});
  ASSERT_NO_FATAL_FAILURE(run_with_follower(rig, *records));
  ASSERT_FALSE(totals.empty());
  const std::uint32_t before = totals.back();
  rig.host().virtual_device("f1")->stop_callbacks(true);
  rig.cycles(150 * kMs);
  ASSERT_TRUE(rig.host().remove("f1"));
  rig.devices({kCard});
  rig.tick_after(500 * kMs);
  EXPECT_EQ(rig.notices(),
            std::vector<std::string>{"F1 lost (unplugged): its channels are silent"});
  const proto::DeviceCounts* row = counts_of(*records, "virtual:f1");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->lost.n, 1u);
  EXPECT_GT(totals.back(), before) << "its last reading, as it closed: its rings ran dry";
  expect_no_dropout(*records);
  rig.tick_after(500 * kMs);
  expect_no_dropout(*records);
}

// A follower removed with a strip patched on it: its patch goes first and the removal waits
// for the tick. From that tick, with the removal still held, its rings run dry (its device
// stopped here) and what they raise is no dropout; then it goes, neither lost nor a dropout.
TEST(OwnerDevice, AFollowerRemovedUnderItsPatchRaisesNoDropout) {
  const auto records = quiet_records();
  DeviceRig rig({.perf = records});
  ASSERT_NO_FATAL_FAILURE(run_with_follower(rig, *records));
  rig.host().virtual_device("f1")->stop_callbacks(true);
  rig.command(proto::cmd::SetSecondaries{{}});
  ASSERT_TRUE(rig.owner().held_command());
  EXPECT_TRUE(rig.state().connections.empty()) << "the patch goes first";
  const std::uint32_t before = ring_totals(*records);
  rig.cycles(150 * kMs);
  rig.owner().force_tick();
  ASSERT_TRUE(rig.owner().held_command()) << "held for 200 ms";
  ASSERT_EQ(rig.state().secondaries.size(), 1u);
  EXPECT_GT(ring_totals(*records), before) << "its rings ran dry this tick";
  expect_no_dropout(*records);
  rig.cycles(100 * kMs);
  rig.owner().force_tick();
  EXPECT_TRUE(rig.state().secondaries.empty());
  expect_no_dropout(*records);
  EXPECT_EQ(counts_of(*records, "virtual:f1")->lost.n, 0u);
}

// A follower's streams keep the clock device's time (here the test's clock): wall time passing
// between its cycles is no pause of its rings. The test thread held up past the rings' 50 ms
// pause, as on a loaded machine, gives no slip and no dropout.
TEST(OwnerDevice, AFollowerKeepsTheClockDevicesTime) {
  const auto records = quiet_records();
  DeviceRig rig({.perf = records});
  ASSERT_NO_FATAL_FAILURE(run_with_follower(rig, *records));
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(60ms);
    rig.tick_after(500 * kMs);
  }
  EXPECT_EQ(ring_totals(*records), 0u);
  expect_no_dropout(*records);
}

// The clock device unplugged for long enough that its follower takes the clock: the master
// is then wanted as a follower and found unlisted, but its one loss is counted once, and its
// return as a follower once.
TEST(OwnerDevice, ALostClockDeviceAFollowerTookOverIsCountedLostOnceAndBackOnce) {
  const auto records = quiet_records();
  DeviceRig rig({.perf = records});
  ASSERT_NO_FATAL_FAILURE(run_with_follower(rig, *records));
  const proto::DeviceInfo follower{"virtual:f1", "F1"};
  ASSERT_TRUE(rig.host().remove("card"));
  rig.devices({follower});
  ASSERT_EQ(rig.state().device_state, proto::DeviceState(Lost{"unplugged"}));
  for (int i = 0; i < 8 && !rig.state().acting_master; ++i) rig.tick_after(500 * kMs);
  ASSERT_EQ(rig.state().acting_master, std::optional<std::string>(follower.id));
  rig.settle();
  ASSERT_TRUE(proto::open_of(rig.state().device_state));
  rig.tick_after(500 * kMs);
  rig.tick_after(500 * kMs);
  const proto::DeviceCounts* row = counts_of(*records, kCard.id);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->lost.n, 1u) << "the master, wanted as a follower while it is away";
  EXPECT_EQ(row->back.n, 0u);

  rig.replug();
  rig.devices({kCard, follower});
  rig.tick_after(500 * kMs);  // its open as a follower starts
  rig.settle();
  ASSERT_EQ(rig.state().secondary_states.size(), 1u) << "F1 holds the clock";
  ASSERT_EQ(rig.state().secondary_states[0].id, kCard.id);
  ASSERT_TRUE(std::holds_alternative<Open>(rig.state().secondary_states[0].state));
  rig.tick_after(500 * kMs);
  row = counts_of(*records, kCard.id);
  EXPECT_EQ(row->lost.n, 1u);
  EXPECT_EQ(row->back.n, 1u);
}

// The master lost until its follower took the clock, back as a follower, then given the clock
// again: its one return is told once, as it comes back, and counted once. Unplugged, the
// followers find it unlisted and tell its return; failing while listed, they open it at once
// and have nothing to tell, so the clock device's side does.
TEST(OwnerDevice, AMasterBackAsAFollowerIsToldBackOnceThoughItTakesTheClockAgain) {
  const proto::DeviceInfo follower{"virtual:f1", "F1"};
  for (const bool unplugged : {true, false}) {
    SCOPED_TRACE(unplugged ? "unplugged" : "failing");
    const auto records = quiet_records();
    DeviceRig rig({.perf = records});
    ASSERT_NO_FATAL_FAILURE(run_with_follower(rig, *records));
    if (unplugged) {
      ASSERT_TRUE(rig.host().remove("card"));
      rig.devices({follower});
    } else {
      rig.card().fail_open("the driver said no");
      rig.card().raise(ErrorKind::DeviceGone);
    }
    // Its failed reopens answer before the next tick.
    for (int i = 0; i < 40 && !rig.state().acting_master; ++i) {
      rig.tick_after(500 * kMs);
      if (rig.owner().clock_device().opening() && !rig.state().acting_master) rig.settle();
    }
    ASSERT_EQ(rig.state().acting_master, std::optional<std::string>(follower.id));
    if (!unplugged) rig.card().fail_open(std::nullopt);
    rig.settle();
    ASSERT_TRUE(proto::open_of(rig.state().device_state));
    rig.tick_after(500 * kMs);
    std::vector<std::string> told = rig.notices();

    if (unplugged) {
      rig.replug();
      rig.devices({kCard, follower});
      rig.tick_after(500 * kMs);  // its open as a follower starts
    }
    rig.settle();
    ASSERT_EQ(rig.state().secondary_states.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Open>(rig.state().secondary_states[0].state));
    const std::vector<std::string> back = rig.notices();
    EXPECT_EQ(std::count(back.begin(), back.end(), "Card is back"), 1)
        << "told as it comes back: " << ::testing::PrintToString(back);

    rig.command(proto::cmd::SelectDevice{kCard});
    ASSERT_FALSE(rig.state().acting_master);
    rig.settle();
    ASSERT_EQ(rig.state().device_state, kOpen);
    rig.tick_after(500 * kMs);
    for (auto& n : back) told.push_back(n);
    for (auto& n : rig.notices()) told.push_back(n);
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [](const std::string& n) { return n.starts_with("Card lost ("); }),
              1);
    EXPECT_EQ(std::count(told.begin(), told.end(), "Card is back"), 1)
        << ::testing::PrintToString(told);
    const proto::DeviceCounts* row = counts_of(*records, kCard.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->lost.n, 1u);
    EXPECT_EQ(row->back.n, 1u);
  }
}

// The open's steps run in their order, the plan built last for the chains laid out before it;
// a fault while that plan is built leaves the audio side's plan, is logged and told, and the
// rest of the turn runs.
TEST(OwnerDevice, APanicBuildingTheOpensPlanKeepsTheOldPlanAndTheTurnGoesOn) {
  LogCapture log;
  std::vector<std::string> steps;
  test::CardOptions o;
  o.ports = [&steps](Ports& p) {
    p.journal = [&steps](std::string_view step) {
      steps.emplace_back(step);
      if (step == "plan") throw std::runtime_error("no plan today");
    };
  };
  DeviceRig rig(std::move(o));
  rig.devices({kCard});
  rig.command(proto::cmd::SetBlockSize{1025});
  rig.command(proto::cmd::SelectDevice{kCard});
  rig.notices();
  steps.clear();
  rig.settle();
  ASSERT_EQ(rig.state().device_state, proto::DeviceState(Open{48000, 2, 2, 1025}));
  EXPECT_EQ(log.count("panicked: no plan today"), 1);
  EXPECT_EQ(log.count_at(spdlog::level::err, "building the plan panicked: the old plan stays"), 1u);
  EXPECT_FALSE(log.logged("request device opened failed"));
  EXPECT_EQ(rig.notices(),
            (std::vector<std::string>{
                "The device runs at a block of 1025 frames: above 1024 inserts don't run in "
                "their own process. Lower the block size in Settings to use them",
                "The graph could not be rebuilt (a bug, logged): the previous one keeps playing"}));
  EXPECT_EQ(steps, (std::vector<std::string>{"device state", "followers", "budgets", "device notes",
                                             "sandboxes", "plan", "session load", "plugin settings",
                                             "preamps", "loads", "lap", "engine settings"}));
  // The open stands: the streams run on.
  EXPECT_NE(rig.owner().clock_device().duplex(), nullptr);
}

// With a plug-in insert in its sandbox, an open hands the audio side one plan, the one built
// from scratch for the new stream, and that plan binds the lanes the pool placed for it.
TEST(OwnerDevice, AnOpenWithASandboxedInsertHandsOverOnlyItsOwnPlan) {
  LogCapture log;
  DeviceRig rig({.pool = true});
  rig.devices({kCard});
  const proto::StripId strip = rig.strip(test::kDelay);
  rig.command(proto::cmd::SelectDevice{kCard});
  rig.settle();
  ASSERT_EQ(rig.state().device_state, kOpen);
  // No cycle has run: every plan the owner pushed is still queued.
  auto& queue = rig.owner().clock_device().duplex()->shared->plans;
  std::vector<plan::Plan*> plans;
  while (auto* p = queue.pop_plan()) plans.push_back(p);
  const auto handles = rig.pool().handles();
  const auto placed = handles.find(strip);
  const plan::Plan* only = plans.size() == 1 ? plans[0] : nullptr;
  const bool bound = only && placed != handles.end() &&
                     std::any_of(only->nodes.begin(), only->nodes.end(), [&](const plan::Node& n) {
                       return n.key.strip == strip.value && n.sandbox == placed->second.sandbox;
                     });
  for (auto* p : plans) queue.retire(p);
  EXPECT_EQ(plans.size(), 1u);
  EXPECT_TRUE(bound) << "the plan binds the pool's lane for the strip";
  // What clients see of the pool follows with the tick.
  rig.tick_after(500 * kMs);
  ASSERT_NE(rig.health(strip), nullptr);
  EXPECT_TRUE(std::holds_alternative<proto::health::Starting>(*rig.health(strip)));
}

// A device list alone starts no open: the next tick does, for the device listed first and
// for one plugged back in.
TEST(OwnerDevice, ADeviceListStartsNoOpenTheNextTickDoes) {
  LogCapture log;
  DeviceRig rig;
  rig.command(proto::cmd::SelectDevice{kCard});
  rig.devices({kCard});
  EXPECT_FALSE(rig.owner().clock_device().opening()) << "the first list alone";
  rig.tick_after(500 * kMs);
  EXPECT_TRUE(rig.owner().clock_device().opening());
  rig.settle();
  ASSERT_EQ(rig.state().device_state, kOpen);

  ASSERT_TRUE(rig.host().remove("card"));
  rig.devices({});
  ASSERT_EQ(rig.state().device_state, proto::DeviceState(Lost{"unplugged"}));
  rig.replug();
  rig.devices({kCard});
  EXPECT_FALSE(rig.owner().clock_device().opening()) << "the list with the device back alone";
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Lost{"unplugged"}));
  rig.tick_after(500 * kMs);
  EXPECT_TRUE(rig.owner().clock_device().opening());
  rig.settle();
  EXPECT_EQ(rig.state().device_state, kOpen);
}

// The clock device is followed by its identity: a new display name for the same device keeps
// its streams, another device that shows the same name (two alike interfaces) is opened.
TEST(OwnerDevice, TheClockDeviceIsFollowedByItsIdNotItsName) {
  LogCapture log;
  DeviceRig rig;
  const proto::DeviceInfo renamed{kCard.id, "Card (renamed)"};
  const proto::DeviceInfo twin{"virtual:twin", kCard.name};
  rig.devices({kCard});
  rig.command(proto::Command{proto::cmd::SelectDevice{kCard}});
  rig.settle();
  ASSERT_EQ(rig.state().device_state, kOpen);
  const auto* streams = rig.owner().clock_device().duplex();
  ASSERT_NE(streams, nullptr);
  const auto changes = [&] {
    const auto m = log.messages();
    return std::count_if(m.begin(), m.end(), [](const std::string& l) {
      return l.find("clock device changed") != std::string::npos;
    });
  };
  const auto before = changes();

  rig.devices({renamed});
  rig.command(proto::Command{proto::cmd::SelectDevice{renamed}});
  EXPECT_EQ(changes(), before);
  EXPECT_EQ(rig.state().device_state, kOpen);
  EXPECT_EQ(rig.owner().clock_device().duplex(), streams);

  rig.command(proto::Command{proto::cmd::SelectDevice{twin}});
  EXPECT_EQ(changes(), before + 1);
  EXPECT_TRUE(log.logged("clock device changed device=virtual:twin"));
  EXPECT_EQ(rig.owner().clock_device().duplex(), nullptr);
}

TEST(OwnerDevice, WorkersAreAutomaticUntilTheConsoleFixesThem) {
  LogCapture log;
  DeviceRig rig;
  EXPECT_EQ(rig.state().engine_threads_auto, rt::auto_threads().workers);
  rig.devices({kCard});
  rig.command(proto::Command{proto::cmd::SelectDevice{kCard}});
  rig.settle();
  ASSERT_NE(rig.owner().clock_device().duplex(), nullptr);
  EXPECT_EQ(rig.owner().clock_device().duplex()->workers, rt::auto_threads().workers);

  // A fixed count differs from the running streams': they close at once and reopen with it
  // on the next tick.
  const std::uint8_t fixed = rt::auto_threads().workers == 3 ? 2 : 3;
  rig.command(proto::Command{proto::cmd::SetEngineThreads{fixed}});
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Opening{}));
  EXPECT_EQ(rig.owner().clock_device().duplex(), nullptr);
  rig.tick_after(500 * kMs);
  EXPECT_TRUE(rig.owner().clock_device().opening());
  rig.settle();
  ASSERT_EQ(rig.state().device_state, kOpen);
  ASSERT_NE(rig.owner().clock_device().duplex(), nullptr);
  EXPECT_EQ(rig.owner().clock_device().duplex()->workers, fixed);
}

// A network endpoint picked as the clock device opens through the network clock: the
// network's time paces the plan, and closing it ends the endpoint's threads with its streams.
TEST(OwnerDevice, ANetworkEndpointIsTheClockDevice) {
  if (!platform::ns::testing::private_net())
    GTEST_SKIP() << "needs a private network namespace (root)";
  LogCapture log;
  DeviceRig rig;
  rig.endpoint_listed();
  ASSERT_EQ(rig.state().endpoints.size(), 1u) << ::testing::PrintToString(log.messages());
  ASSERT_EQ(rig.state().devices.size(), 1u);
  const proto::DeviceInfo endpoint = rig.state().devices[0];
  EXPECT_EQ(endpoint.id, "aoip:7");

  rig.command(proto::Command{proto::cmd::SelectDevice{endpoint}});
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Opening{}));
  rig.settle();
  const auto* open = std::get_if<Open>(&rig.state().device_state);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->rate, 48000u);
  EXPECT_TRUE(log.logged("network audio open"));

  rig.command(proto::Command{proto::cmd::SelectDevice{std::nullopt}});
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Closed{}));
}

// Performance records that keep where the network events come from.
class NetPerf final : public PerfPort {
 public:
  std::uint8_t window_state() const override { return 0; }
  WindowStep try_step(bool, bool, LoadClock::time_point) const override { return {}; }
  WindowStep step(bool, bool, LoadClock::time_point) override { return {}; }
  void fold(std::uint8_t, std::uint64_t, std::vector<device::Event>) override {}
  void end_window() override {}
  LoadFigures figures() const override { return {}; }
  void window_counted(const std::string&, std::uint64_t) override {}
  void followers_from(std::function<std::vector<device::SecEvent>()> t) override {
    take = std::move(t);
  }
  std::function<std::vector<device::SecEvent>()> take;
};

// A network endpoint that is the clock device reports as a follower endpoint does: its
// network report's events reach the performance records, and the meter frame has its entry.
TEST(OwnerDevice, ANetworkEndpointClockReportsAsAFollowerEndpointDoes) {
  if (!platform::ns::testing::private_net())
    GTEST_SKIP() << "needs a private network namespace (root)";
  auto perf = std::make_shared<NetPerf>();
  auto meters = std::make_shared<Latest<MetersFrame>>();
  DeviceRig rig({.perf = perf, .meters = meters});
  rig.endpoint_listed();
  ASSERT_EQ(rig.state().devices.size(), 1u);
  rig.command(proto::Command{proto::cmd::SelectDevice{rig.state().devices[0]}});
  rig.settle();
  ASSERT_TRUE(proto::open_of(rig.state().device_state));

  // The first tick after the open hands on the network counters (the heartbeats are read on
  // the rig's clock, so a tick within the stall limit keeps the device open); the network
  // report's figures come with the stream report 10 s on (the device's own tests).
  rig.tick_after(500 * test::kMs);
  ASSERT_TRUE(proto::open_of(rig.state().device_state));
  ASSERT_TRUE(perf->take);
  const auto events = perf->take();
  const auto has = [&](device::SecEvent::Kind k) {
    return std::any_of(events.begin(), events.end(),
                       [&](const auto& x) { return x.kind == k && x.id == "aoip:7"; });
  };
  EXPECT_TRUE(has(device::SecEvent::Kind::NetworkCounters));

  EXPECT_EQ(rig.owner().turn(test::kMeter), Owner::Turned::Worked);
  ASSERT_TRUE(meters->get());
  const auto& devices = meters->get()->value.devices;
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices.back().id, "aoip:7") << "after the followers";
  EXPECT_EQ(devices.back().lock, proto::Lock::Locked);
  rig.command(proto::Command{proto::cmd::SelectDevice{std::nullopt}});
}

// An endpoint whose open as a follower failed (its address is on no interface here), then
// made the clock device on the loopback: its network events come through the followers'
// source under the same id, and what its receiver conceals (raised in its counters as they
// pass) counts and is heard. Its open as the clock is its return.
TEST(OwnerDevice, AClockEndpointOnceLostAsAFollowerCountsWhatItConceals) {
  if (!platform::ns::testing::private_net())
    GTEST_SKIP() << "needs a private network namespace (root)";
  const auto records = quiet_records();
  const auto seen = std::make_shared<FollowersSeen>(records);
  std::uint64_t concealed = 0;
  seen->each = [&](device::SecEvent& e) {
    if (e.kind == device::SecEvent::Kind::NetworkCounters && e.id == "aoip:7")
      e.counters[1] += concealed;
  };
  DeviceRig rig({.perf = seen});
  proto::AoipConfig e;
  e.id = 7;
  e.iface = proto::Ipv4::of(10, 77, 0, 1);
  e.native_rx = 2;
  e.native_tx = 2;
  rig.command(proto::Command{proto::cmd::SetAoip{{e}}});
  rig.devices({kCard});
  ASSERT_EQ(rig.state().devices.size(), 2u);
  const proto::DeviceInfo endpoint = rig.state().devices[1];
  ASSERT_EQ(endpoint.id, "aoip:7");
  rig.command(proto::cmd::SelectDevice{kCard});
  rig.command(proto::cmd::SetSecondaries{{proto::Secondary{endpoint}}});
  rig.settle();
  ASSERT_EQ(rig.state().device_state, kOpen);
  rig.tick_after(500 * kMs);  // the follower's open starts
  rig.settle();
  rig.tick_after(500 * kMs);
  ASSERT_EQ(rig.state().secondary_states.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Lost>(rig.state().secondary_states[0].state));
  const proto::DeviceCounts* row = counts_of(*records, endpoint.id);
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->lost.n, 1u);

  e.iface = proto::Ipv4::of(127, 0, 0, 1);
  rig.command(proto::Command{proto::cmd::SetAoip{{e}}});
  rig.command(proto::cmd::SetSecondaries{{}});
  rig.command(proto::cmd::SelectDevice{endpoint});
  rig.settle();
  ASSERT_TRUE(proto::open_of(rig.state().device_state));
  // The endpoint's pacer stamps its heartbeat on the rig's clock as it wakes: each tick waits
  // for the stamp of the time the clock moved to, so none reads as a stall.
  const auto tick = [&] {
    const auto* d = rig.owner().clock_device().duplex();
    ASSERT_NE(d, nullptr);
    const std::uint64_t was = d->shared->output_heartbeat.load();
    rig.cycles(500 * kMs);
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (d->shared->output_heartbeat.load() == was) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the pacer never woke";
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(rig.owner().turn(test::kTick), Owner::Turned::Worked);
  };
  // What comes before the load windows (the start's, the switch's) close is filed, not counted.
  for (int i = 0; i < 12 && records->window_state() != 0; ++i) ASSERT_NO_FATAL_FAILURE(tick());
  ASSERT_EQ(records->window_state(), 0);
  ASSERT_TRUE(proto::open_of(rig.state().device_state));
  EXPECT_EQ(counts_of(*records, endpoint.id)->back.n, 1u);
  const std::uint32_t before = records->figures().concealed;
  concealed = 5;
  ASSERT_NO_FATAL_FAILURE(tick());
  ASSERT_TRUE(proto::open_of(rig.state().device_state));
  EXPECT_EQ(records->figures().concealed, before + 5);
  EXPECT_NE(records->last_dropout(), 0u) << "The audio dropped out";
  rig.command(proto::Command{proto::cmd::SelectDevice{std::nullopt}});
}

// A network endpoint set and at once made the clock device, or a follower, in the turns before
// a tick has joined it to the device list: until the join it is being opened, not lost, and
// it opens with nothing told and nothing counted lost or back.
TEST(OwnerDevice, AnEndpointSetAndTakenAtOnceIsOpenedNotLost) {
  if (!platform::ns::testing::private_net())
    GTEST_SKIP() << "needs a private network namespace (root)";
  proto::AoipConfig e;
  e.id = 7;
  e.iface = proto::Ipv4::of(127, 0, 0, 1);
  e.native_rx = 2;
  e.native_tx = 2;
  const proto::DeviceInfo endpoint = e.device();
  for (const bool as_clock : {true, false}) {
    SCOPED_TRACE(as_clock ? "as the clock device" : "as a follower");
    const auto records = quiet_records();
    DeviceRig rig({.perf = records});
    rig.devices({kCard});
    if (!as_clock) {
      rig.command(proto::cmd::SelectDevice{kCard});
      rig.settle();
      ASSERT_EQ(rig.state().device_state, kOpen);
    }
    rig.lines();
    rig.command(proto::cmd::SetAoip{{e}});
    if (as_clock)
      rig.command(proto::cmd::SelectDevice{endpoint});
    else
      rig.command(proto::cmd::SetSecondaries{{proto::Secondary{endpoint}}});
    ASSERT_EQ(rig.state().devices, std::vector<proto::DeviceInfo>{kCard}) << "not joined yet";
    // Its state, the clock device's or its follower entry's.
    const auto state_of = [&]() -> proto::DeviceState {
      if (as_clock) return rig.state().device_state;
      for (const auto& s : rig.state().secondary_states)
        if (s.id == endpoint.id) return s.state;
      return Opening{};
    };
    rig.tick_after(500 * kMs);  // joins the list, for a turn of its own
    EXPECT_EQ(state_of(), proto::DeviceState(Opening{})) << serde::to_debug(state_of());
    rig.run_inbox();
    ASSERT_EQ(rig.state().devices.size(), 2u);
    rig.tick_after(500 * kMs);  // its open starts
    rig.settle();
    EXPECT_TRUE(std::holds_alternative<Open>(state_of())) << serde::to_debug(state_of());
    const std::vector<std::string> lines = rig.lines();
    for (const auto& l : lines)
      if (l.starts_with(R"({"Delta":{"DeviceState")") ||
          l.starts_with(R"({"Delta":{"SecondaryStates")")) {
        EXPECT_EQ(l.find("Lost"), std::string::npos) << l;
      }
    EXPECT_EQ(test::CardOwner::notices_in(lines), std::vector<std::string>{});
    if (const proto::DeviceCounts* row = counts_of(*records, endpoint.id)) {
      EXPECT_EQ(row->lost.n, 0u);
      EXPECT_EQ(row->back.n, 0u);
    }
    rig.command(proto::cmd::SelectDevice{std::nullopt});
  }
}

TEST(OwnerDevice, TheWatchersListTellsWhatRecordsOnlyBeforeTheDevices) {
  DeviceRig rig;
  rig.lines();
  rig.post(req::HostDevices{device::HostDevices{{kCard}, {kCard.id}}});
  rig.run_inbox();
  const auto lines = rig.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(R"({"Delta":{"InputOnly":)")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(R"({"Delta":{"Devices":)")) << lines[1];
}

TEST(OwnerDevice, ConsoleListsAddEndpointsAndLinks) {
  proto::MixerState state;
  state.endpoints.push_back(proto::AoipConfig{.id = 7});
  state.links.push_back(proto::LinkConfig{.id = 2});
  const device::HostDevices hw{{kCard}, {"virtual:mic"}};
  const auto got = with_endpoint(state, hw);
  ASSERT_EQ(got.devices.size(), 3u);
  EXPECT_EQ(got.devices[0], kCard);
  EXPECT_EQ(got.devices[1].id, "aoip:7");
  EXPECT_EQ(got.devices[2].id, "link:2");
  EXPECT_EQ(got.input_only, (std::vector<std::string>{"virtual:mic", "link:2"}));
}

}  // namespace
}  // namespace engine
