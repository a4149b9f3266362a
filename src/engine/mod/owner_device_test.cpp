// The owner with the clock device manager on a virtual device whose cycles and whose clock the
// test moves: the watcher's list and the open thread's result reach it through its inbox, and
// the device state it believes in reaches the console state as deltas.

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "platform/audio/virtual_host.hpp"
#include "platform/rt/cpu.hpp"
#include "src/engine/mod/owner.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/engine/testing/private_network.hpp"

namespace engine {
namespace {

using namespace audio_io;
using namespace std::chrono_literals;
using proto::device_state::Closed;
using proto::device_state::Lost;
using proto::device_state::Open;
using proto::device_state::Opening;
using test::LogCapture;
// Nanoseconds in a millisecond, the unit the manual clock counts in: 500 * kMs is 500'000'000 ns,
// half a second.
constexpr std::uint64_t kMs = 1'000'000;
constexpr unsigned kInbox = 0, kTick = 1;

// Plays every outside party to the owner: the host, the list watcher and the console. Each helper
// posts one request or moves the clock, then runs exactly one owner turn, so a test can check the
// state after each step. Only an open's result comes from a real thread, and `settle` waits for
// it.
class DeviceRig {
 public:
  DeviceRig() {
    register_host(host_);
    VirtualDeviceDesc d;
    d.uid = "card";
    d.name = "Card";
    d.clock = ClockKind::Manual;
    d.inputs = 2;
    d.outputs = 2;
    // Differs from the 32 frames in `kOpen`, so an open that kept the card's own block size would
    // fail the comparison.
    d.frames = 256;
    card_ = host_->add(d).value();
    desc_ = d;
  }
  // Plugs the card in again after `remove`.
  void replug() { card_ = host_->add(desc_).value(); }
  // The notices broadcast since the last call.
  std::vector<std::string> notices() {
    // Reads the client's queue until it holds no more lines and discards those that are not
    // notices. A line such as {"Delta":{"Notice":"Card is back"}} plus its line feed loses the
    // prefix and its last 4 characters (quote, two braces, line feed), which leaves: Card is back.
    std::vector<std::string> out;
    for (auto next = client_->next(); std::holds_alternative<Line>(next); next = client_->next()) {
      const std::string& l = *std::get<Line>(next);
      constexpr std::string_view kNotice = R"({"Delta":{"Notice":")";
      if (l.starts_with(kNotice))
        out.push_back(l.substr(kNotice.size(), l.size() - kNotice.size() - 4));
    }
    return out;
  }
  ~DeviceRig() {
    // Streams still open are dropped and waited for while the clock they read still exists.
    owner_->shut_down_device();
    // The owner goes before the joins because its drop callback can still add threads to `drops_`.
    // Each must be joined, since destroying a joinable std::thread terminates the process.
    owner_.reset();
    for (auto& t : drops_) t.join();
    unregister_host("virtual");
  }

  Owner& owner() { return *owner_; }
  const proto::MixerState& state() { return owner_->state(); }
  VirtualHost& host() { return *host_; }
  VirtualDevice& card() { return *card_; }

  void post(Req req) { ASSERT_TRUE(inbox_.sender().post(std::move(req))); }
  // Returns after the command's own turn. An open it starts is still running then, so the state
  // reads Opening until `settle`.
  void command(proto::Command c) {
    post(req::Command{std::move(c)});
    EXPECT_EQ(owner_->turn(kInbox), Owner::Turned::Worked);
  }
  void devices(std::vector<proto::DeviceInfo> list) {
    post(req::HostDevices{device::HostDevices{std::move(list), {}}});
    EXPECT_EQ(owner_->turn(kInbox), Owner::Turned::Worked);
  }
  // Waits for the open thread's post, then runs the turn that takes it.
  void settle() {
    // Real time, not the manual clock: the open runs on a real thread while the manual clock
    // stands still.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!inbox_.ready()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no open result";
      // An io_context that ran out of work stays stopped, and without a restart the next run would
      // return at once instead of waiting.
      io_.restart();
      io_.run_one_for(10ms);
    }
    EXPECT_EQ(owner_->turn(kInbox), Owner::Turned::Worked);
  }
  // Moves the clock and the device's cycles, then runs the owner's tick.
  void tick_after(std::uint64_t ns) {
    // The step must be long enough for a timer to fall due, otherwise the turn answers Idle and
    // the check below fails.
    sched_->run_until(clock_.now_ns() + ns);
    EXPECT_EQ(owner_->turn(kTick), Owner::Turned::Worked);
  }

 private:
  rt::ManualClock clock_{1'000 * kMs};
  std::shared_ptr<ManualScheduler> sched_ = std::make_shared<ManualScheduler>(clock_);
  std::shared_ptr<VirtualHost> host_ = std::make_shared<VirtualHost>("virtual", sched_);
  std::shared_ptr<VirtualDevice> card_;
  VirtualDeviceDesc desc_;
  std::mutex drops_m_;
  std::vector<std::thread> drops_;
  asio::io_context io_;
  InboxReceiver<Req> inbox_{io_.get_executor()};
  Broadcast deltas_{1024};
  // Subscribed before the owner is built, so its first broadcasts are already queued for
  // `notices`.
  std::unique_ptr<Broadcast::Receiver> client_ = deltas_.subscribe();
  // Declared last: it uses the clock, inbox, broadcast and drop list above, which must be built
  // before it and outlive it.
  std::unique_ptr<Owner> owner_ = std::make_unique<Owner>(
      inbox_, deltas_,
      [this] { return Clock::time_point(std::chrono::nanoseconds(clock_.now_ns())); },
      proto::run_command, nullptr,
      DeviceSetup{audio::Time{&clock_, 0}, [this](audio::Duplex d) {
                    // Streams the owner lets go of are dropped on a thread of their own, kept here
                    // so the destructor can join it.
                    std::lock_guard lock(drops_m_);
                    drops_.push_back(audio::drop_off_thread(std::move(d), false));
                  }});
};

// The id is the host's name and the card's uid joined by a colon. The name is what notices begin
// with.
const proto::DeviceInfo kCard{"virtual:card", "Card"};
// The console's own block size is what the device is asked for.
const proto::DeviceState kOpen{Open{48000, 2, 2, 32}};

TEST(OwnerDevice, SelectedDeviceOpensAndAnUnplugIsLost) {
  LogCapture log;
  DeviceRig rig;
  rig.devices({kCard});
  EXPECT_EQ(rig.state().devices, std::vector<proto::DeviceInfo>{kCard});
  // A listed device is not opened until it is selected.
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
  // The empty list stands in for the watcher's report, and the loss and the release of the streams
  // both happen in this one turn.
  rig.devices({});
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Lost{"unplugged"}));
  EXPECT_EQ(rig.owner().clock_device().duplex(), nullptr);
  EXPECT_TRUE(rig.state().devices.empty());
}

TEST(OwnerDevice, ALostClockDeviceIsToldOnceAndSoIsItsReturn) {
  DeviceRig rig;
  rig.devices({kCard});
  rig.command(proto::Command{proto::cmd::SelectDevice{kCard}});
  rig.settle();
  ASSERT_EQ(rig.state().device_state, kOpen);
  // Empties the queue so that the exact comparison below covers the loss alone.
  rig.notices();

  ASSERT_TRUE(rig.host().remove("card"));
  rig.devices({});
  // Further ticks while lost must add no notice: an unchanged state returns early from
  // `write_device_state`, and `reported_lost_` still holds the card's id.
  rig.tick_after(500 * kMs);
  rig.tick_after(500 * kMs);
  EXPECT_EQ(rig.notices(), std::vector<std::string>{"Card lost (unplugged): waiting for it"});

  rig.replug();
  // No tick is needed before `settle`, because taking a list ends with a device tick that tries
  // the open.
  rig.devices({kCard});
  rig.settle();
  EXPECT_EQ(rig.state().device_state, kOpen);
  EXPECT_EQ(rig.notices(), std::vector<std::string>{"Card is back"});
}

TEST(OwnerDevice, ShutdownClosesTheOpenDeviceBeforeTheOwnerEnds) {
  DeviceRig rig;
  rig.devices({kCard});
  rig.command(proto::Command{proto::cmd::SelectDevice{kCard}});
  rig.settle();
  ASSERT_NE(rig.owner().clock_device().duplex(), nullptr);
  // Posted by hand because `command` expects Worked, while this turn answers Ended.
  rig.post(req::Command{proto::Command{proto::cmd::Shutdown{}}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.owner().turn(kInbox), Owner::Turned::Ended);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
  EXPECT_EQ(rig.owner().clock_device().duplex(), nullptr);
}

TEST(OwnerDevice, FailedOpenIsLostWithItsText) {
  LogCapture log;
  DeviceRig rig;
  // Set before the selection so that the first open meets it. The text must arrive unchanged as
  // the reason for the loss.
  rig.card().fail_open("the driver said no");
  rig.devices({kCard});
  rig.command(proto::Command{proto::cmd::SelectDevice{kCard}});
  rig.settle();
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Lost{"the driver said no"}));
}

TEST(OwnerDevice, DeselectingClosesTheDevice) {
  LogCapture log;
  DeviceRig rig;
  rig.devices({kCard});
  rig.command(proto::Command{proto::cmd::SelectDevice{kCard}});
  rig.settle();
  ASSERT_EQ(rig.state().device_state, kOpen);
  rig.command(proto::Command{proto::cmd::SelectDevice{}});
  // Closed rather than Lost, since no device is wanted any more.
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Closed{}));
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
  // The card is not a network endpoint, so `device_view` takes no worker off: 3 automatic workers
  // stay 3, where an endpoint would get 2.
  EXPECT_EQ(rig.owner().clock_device().duplex()->workers, rt::auto_threads().workers);

  // A fixed count differs from the running streams': they close at once and reopen with it
  // on the next tick.
  const std::uint8_t fixed = rt::auto_threads().workers == 3 ? 2 : 3;
  // With 3 automatic workers the fixed count is 2, otherwise it is 3, so it always differs from
  // the automatic count on any machine.
  rig.command(proto::Command{proto::cmd::SetEngineThreads{fixed}});
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Opening{}));
  EXPECT_EQ(rig.owner().clock_device().duplex(), nullptr);
  // The state already read Opening, but the open itself starts on this tick. Without it `settle`
  // would wait for a result that never comes.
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
  if (!test::private_network()) GTEST_SKIP() << "needs a private network namespace (root)";
  LogCapture log;
  DeviceRig rig;
  proto::AoipConfig e;
  e.id = 7;
  e.iface = proto::Ipv4::of(127, 0, 0, 1);
  e.native_rx = 2;
  e.native_tx = 2;
  rig.command(proto::Command{proto::cmd::SetAoip{{e}}});
  ASSERT_EQ(rig.state().endpoints.size(), 1u) << ::testing::PrintToString(log.messages());
  // Even an empty hardware list must be posted: the endpoint is joined to it, and the first list
  // is what lets an open start.
  rig.devices({});
  ASSERT_EQ(rig.state().devices.size(), 1u);
  const proto::DeviceInfo endpoint = rig.state().devices[0];
  EXPECT_EQ(endpoint.id, "aoip:7");

  rig.command(proto::Command{proto::cmd::SelectDevice{endpoint}});
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Opening{}));
  rig.settle();
  // Points into the owner's live state, so it is read before the next command changes that state.
  const auto* open = std::get_if<Open>(&rig.state().device_state);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->rate, 48000u);
  EXPECT_TRUE(log.logged("network audio open"));

  rig.command(proto::Command{proto::cmd::SelectDevice{std::nullopt}});
  EXPECT_EQ(rig.state().device_state, proto::DeviceState(Closed{}));
}

TEST(OwnerDevice, ConsoleListsAddEndpointsAndLinks) {
  proto::MixerState state;
  state.endpoints.push_back(proto::AoipConfig{.id = 7});
  state.links.push_back(proto::LinkConfig{.id = 2});
  const device::HostDevices hw{{kCard}, {"virtual:mic"}};
  const auto got = with_endpoint(state, hw);
  // Hardware comes first, then endpoints, then links. The link appears in both lists because it is
  // input only, while the endpoint is not.
  ASSERT_EQ(got.devices.size(), 3u);
  EXPECT_EQ(got.devices[0], kCard);
  EXPECT_EQ(got.devices[1].id, "aoip:7");
  EXPECT_EQ(got.devices[2].id, "link:2");
  EXPECT_EQ(got.input_only, (std::vector<std::string>{"virtual:mic", "link:2"}));
}

}  // namespace
}  // namespace engine
