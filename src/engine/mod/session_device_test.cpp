// Opening sessions on a running clock device: a virtual card on a clock the test moves, the
// settle wait's requests released by hand, so that the device can change inside the wait.

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "platform/audio/virtual_host.hpp"
#include "src/engine/mod/load_steps.hpp"
#include "src/engine/mod/owner.hpp"
#include "src/engine/plan/rt.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/check/check.hpp"

namespace engine {
namespace {

using namespace audio_io;
using namespace std::chrono_literals;
// Nanoseconds in a millisecond: the test clock counts in nanoseconds, so `500 * kMs` is half a
// second.
constexpr std::uint64_t kMs = 1'000'000;
// What `Owner::turn` is told to do: handle one inbox request, or run the periodic tick.
constexpr unsigned kInbox = 0, kTick = 1;
// The id joins the name of the host the rig registers, "virtual", with the uid of its card,
// "card"; change one and the other must follow.
const proto::DeviceInfo kCard{"virtual:card", "Card"};

// Performance records that only note what the load steps told them.
class NotedPerf final : public PerfPort {
 public:
  std::vector<bool> muted;  // one entry per step
  // The window state handed to each `fold`, in order.
  std::vector<std::uint8_t> folded_as;

  std::uint8_t window_state() const override { return state_; }
  // Muted gives state 2 and sounding gives 0, whatever the other arguments. It is const and notes
  // nothing, so a trial step leaves no entry in `muted`.
  WindowStep try_step(bool m, bool, LoadClock::time_point) const override {
    return {std::uint8_t(m ? 2 : 0), false, std::nullopt};
  }
  // Notes the mute flag and keeps the resulting state, which `window_state` then reports until the
  // following step.
  WindowStep step(bool m, bool b, LoadClock::time_point now) override {
    muted.push_back(m);
    const WindowStep s = try_step(m, b, now);
    state_ = s.state;
    return s;
  }
  void fold(std::uint8_t state, std::uint64_t, std::vector<device::Event>) override {
    folded_as.push_back(state);
  }
  void end_window() override {}
  LoadFigures figures() const override { return {}; }
  void window_counted(const std::string&, std::uint64_t) override {}

 private:
  std::uint8_t state_ = 0;
};

// An owner with one virtual card, driven from the test's own thread. Requests are handled only in
// `run`, device time moves only in `tick_after`, and settle waits end only in `release`, so a test
// decides what happens between any two of them.
class SwitchRig {
 public:
  explicit SwitchRig(std::shared_ptr<PerfPort> perf = nullptr) {
    register_host(host_);
    VirtualDeviceDesc d;
    d.uid = "card";
    d.name = "Card";
    // A manual clock keeps the card still until `tick_after` runs the scheduler.
    d.clock = ClockKind::Manual;
    d.inputs = 2;
    d.outputs = 2;
    d.frames = 256;
    card_ = host_->add(d).value();
    Ports ports;
    ports.perf = std::move(perf);
    // Holds the deferred request and ignores its delay: no passing of time ends a settle wait,
    // only `release` does.
    ports.defer = [this](Req r, std::chrono::milliseconds) { waiting_.push_back(std::move(r)); };
    // The owner reads its time from the manual clock, so its time limits run in test time. Every
    // duplex it gives up goes to a thread kept in `drops_`, for the destructor to join.
    owner_ = std::make_unique<Owner>(
        inbox_, deltas_,
        [this] { return Clock::time_point(std::chrono::nanoseconds(clock_.now_ns())); },
        proto::run_command, nullptr,
        DeviceSetup{audio::Time{&clock_, 0},
                    [this](audio::Duplex x) {
                      std::lock_guard lock(drops_m_);
                      drops_.push_back(audio::drop_off_thread(std::move(x), false));
                    }},
        std::move(ports));
    // The card is announced before it is selected, and the constructor returns only after the
    // result of opening it was handled, so a test starts from a settled device.
    post(req::HostDevices{device::HostDevices{{kCard}, {}}});
    run();
    command(proto::cmd::SelectDevice{kCard});
    open_result();
  }
  // The order matters. The device is shut down and the owner destroyed first, so that no more
  // threads join `drops_` while it is walked. Each thread must be joined, because destroying a
  // joinable `std::thread` ends the process. The host name is given back last, for the next test's
  // rig.
  ~SwitchRig() {
    owner_->shut_down_device();
    owner_.reset();
    for (auto& t : drops_) t.join();
    unregister_host("virtual");
  }

  const proto::MixerState& state() const { return owner_->state(); }
  const Owner& owner() const { return *owner_; }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void post(Req r) { ASSERT_TRUE(inbox_.sender().post(std::move(r))); }
  // Every request in the inbox, each in its own turn.
  void run() {
    while (inbox_.ready()) ASSERT_EQ(owner_->turn(kInbox), Owner::Turned::Worked);
  }
  void command(proto::Command c) {
    post(req::Command{std::move(c)});
    run();
  }
  // The disk thread's answer to an open: the state read, named after its file.
  void loaded(std::string name, proto::MixerState s) {
    // The name is copied into the state before the next line moves it away. States from `another`
    // come without a session name, so this is where they get one.
    s.session.name = name;
    post(req::Disk{session::reply::SessionLoaded{std::move(name), std::move(s)}});
    run();
  }
  // The settle waits are over.
  std::size_t release() {
    // Counted before the list is emptied; tests use the count to tell whether an open asked for a
    // settle wait (1) or went ahead at once (0).
    const std::size_t n = waiting_.size();
    for (auto& r : waiting_) post(std::move(r));
    // Emptied before `run`, so that a wait asked for during these turns stays held for the next
    // `release` instead of being wiped.
    waiting_.clear();
    run();
    return n;
  }
  // Waits for the open thread's result, then takes it.
  void open_result() {
    // Real time, not the test clock: the open runs on a real thread, and the manual clock stands
    // still meanwhile.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!inbox_.ready()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no open result";
      // An `io_context` that ran out of work stays stopped until it is restarted; without this the
      // later `run_one_for` calls would return at once and the loop would spin.
      io_.restart();
      io_.run_one_for(10ms);
    }
    run();
  }
  // Device cycles for `ns`, then the owner's tick.
  void tick_after(std::uint64_t ns) {
    // The device cycles come first, so that the tick sees what they did to the outputs.
    sched_->run_until(clock_.now_ns() + ns);
    ASSERT_EQ(owner_->turn(kTick), Owner::Turned::Worked);
  }
  // What a watching client read since the last look: notices, and `loading` as it went.
  struct Seen {
    std::vector<std::string> notices;
    // One entry for each Session delta, true where the line says the session is loading.
    std::vector<bool> loading;
    std::vector<std::string> matched;
  };
  // Reads the client's queue until it yields something other than a line. Lines read are gone, so
  // tests also call this just to discard what came before the step they look at.
  Seen seen() {
    Seen out;
    for (auto next = client_->next(); std::holds_alternative<Line>(next); next = client_->next()) {
      const std::string& l = *std::get<Line>(next);
      // A notice is cut out of the raw JSON: this prefix goes, and so do the last 4 characters,
      // which are the closing quote, two braces and one more. The text between stays JSON-escaped.
      constexpr std::string_view kNotice = R"({"Delta":{"Notice":")";
      if (l.starts_with(kNotice))
        out.notices.push_back(l.substr(kNotice.size(), l.size() - kNotice.size() - 4));
      if (l.starts_with(R"({"Delta":{"Matched":)")) out.matched.push_back(l);
      if (l.starts_with(R"({"Delta":{"Session":)"))
        out.loading.push_back(l.find(R"("loading":true)") != std::string::npos);
    }
    return out;
  }
  // The live console with one more strip: another session on the same set-up.
  proto::MixerState another() const {
    // Works on a copy, so the live console keeps its strips. EXPECT is used because ASSERT cannot
    // stand in a function that returns a value.
    proto::MixerState next = state();
    EXPECT_FALSE(proto::run_command(next, proto::cmd::AddStrip{proto::Width::Mono}).refused());
    // Drops the live session's name and flags from the copy; `loaded` fills in the new name.
    next.session = {};
    return next;
  }

 private:
  // Starts at one second rather than at zero.
  rt::ManualClock clock_{1'000 * kMs};
  std::shared_ptr<ManualScheduler> sched_ = std::make_shared<ManualScheduler>(clock_);
  std::shared_ptr<VirtualHost> host_ = std::make_shared<VirtualHost>("virtual", sched_);
  std::shared_ptr<VirtualDevice> card_;
  std::mutex drops_m_;
  std::vector<std::thread> drops_;
  std::list<Req> waiting_;
  asio::io_context io_;
  InboxReceiver<Req> inbox_{io_.get_executor()};
  Broadcast deltas_{1024};
  // Subscribed before the constructor body creates the owner, so the client gets the set-up's
  // lines as well.
  std::unique_ptr<Broadcast::Receiver> client_ = deltas_.subscribe();
  // Declared last because it refers to the inbox, the broadcast and the clock above, which must
  // outlive it.
  std::unique_ptr<Owner> owner_;
};

// Runs both ways of opening a session on one rig: first a session that differs only by a strip,
// then one with another block size.
TEST(SessionSwitch, TheSameSetUpSwitchesWithoutAGapAndAnotherBlockSizeOpensMuted) {
  test::LogCapture logs;
  SwitchRig rig;
  ASSERT_TRUE(proto::open_of(rig.state().device_state)) << logs.messages().back();
  const std::size_t strips = rig.state().strips.size();

  // Discards the lines of the set-up, so that the checks below cover the switch alone.
  rig.seen();
  rig.loaded("Same", rig.another());
  // One held request shows that the seamless path asked for its settle wait; the switch itself
  // happens in this call.
  ASSERT_EQ(rig.release(), 1u);
  EXPECT_EQ(rig.state().session.name, "Same");
  EXPECT_EQ(rig.state().strips.size(), strips + 1);
  EXPECT_TRUE(logs.logged("session switched seamlessly session=Same"));
  auto seen = rig.seen();
  EXPECT_TRUE(seen.notices.empty());
  // Exactly one Session delta, and not a loading one.
  EXPECT_EQ(seen.loading, std::vector<bool>{false}) << "no load mute on a seamless switch";

  // Another block size: no wait, the outputs go quiet for the load (the card reopens at the
  // new size meanwhile), and the clients see the load mute begin and end.
  proto::MixerState small = rig.another();
  ASSERT_FALSE(proto::run_command(small, proto::cmd::SetBlockSize{64}).refused());
  rig.loaded("Small", small);
  // Nothing was held: the session already became the live one inside `loaded`.
  EXPECT_EQ(rig.release(), 0u);
  EXPECT_EQ(rig.state().session.name, "Small");
  EXPECT_TRUE(logs.logged("muted for the open session=Small why=the block size differs"));
  // At most 12 ticks of 500 ms, which is 6 s of test time and so more than the 5 s after which the
  // load mute ends even if the outputs never fall silent.
  for (int i = 0; i < 12 && rig.state().session.loading; ++i) rig.tick_after(500 * kMs);
  EXPECT_FALSE(rig.state().session.loading);
  seen = rig.seen();
  ASSERT_GE(seen.loading.size(), 2u);
  EXPECT_TRUE(seen.loading.front());
  EXPECT_FALSE(seen.loading.back());
  EXPECT_TRUE(logs.logged("session loaded: the load's mute ends"));
}

// The session matched the device when it was read, but no longer does when its settle wait ends,
// so the set-up has to be compared again at that moment.
TEST(SessionSwitch, ADeviceChangeInsideTheWaitOpensMutedWithTheReason) {
  test::LogCapture logs;
  SwitchRig rig;
  ASSERT_TRUE(proto::open_of(rig.state().device_state));
  // Copied from the live state before the block size changes below, so it still carries the old
  // size.
  rig.loaded("Late", rig.another());
  rig.seen();
  rig.command(proto::cmd::SetBlockSize{128});
  ASSERT_EQ(rig.release(), 1u);
  const auto seen = rig.seen();
  const auto& n = seen.notices;
  ASSERT_FALSE(n.empty());
  // `rfind` with position 0 checks the beginning only; the sizes after the last colon are left
  // open.
  EXPECT_EQ(n.back().rfind("Late opened with a brief silence, not seamlessly: the device setup "
                           "changed: the block size differs: ",
                           0),
            0u)
      << n.back();
  EXPECT_EQ(rig.state().session.name, "Late");
  ASSERT_FALSE(seen.loading.empty());
  EXPECT_TRUE(seen.loading.front());
}

// A match that is still measuring must be answered, not silently lost, when its strip's session
// goes away.
TEST(SessionSwitch, AGainMatchStillMeasuringEndsWhenAnotherSessionOpens) {
  test::LogCapture logs;
  SwitchRig rig;
  rig.command(proto::cmd::AddStrip{proto::Width::Mono});
  proto::Strip gated = rig.state().strips.back();
  // The gate is switched on before the match on the gate stage is asked for.
  gated.section.gate.on = true;
  rig.command(proto::cmd::SetStrip{gated});
  const proto::StripId strip = gated.id;
  rig.seen();
  rig.command(proto::cmd::MatchStage{strip, strip_dsp::params::Stage::Gate});
  // A Matched line here would mean that the match had already ended, leaving nothing for the
  // session switch to cut short.
  ASSERT_TRUE(rig.seen().matched.empty()) << "the strip runs: the match measures";
  ASSERT_EQ(rig.owner().plan_rt().matches().size(), 1u);

  proto::MixerState other = rig.another();
  // A different device rules out the seamless path, so the switch happens in the turn of `loaded`
  // and no `release` is needed.
  other.device = proto::DeviceInfo{"virtual:other", "Other"};
  rig.loaded("Other", other);
  const auto seen = rig.seen();
  // Exactly one answer: the match is neither dropped without a word nor reported twice.
  ASSERT_EQ(seen.matched.size(), 1u);
  EXPECT_NE(seen.matched[0].find("another session was opened"), std::string::npos)
      << seen.matched[0];
  EXPECT_TRUE(rig.owner().plan_rt().matches().empty());
}

// Follows the mute flag given to the load steps from before a muted open until after it.
TEST(SessionSwitch, TheLoadStepsSeeTheOutputsMutedForAMutedOpenOnly) {
  test::LogCapture logs;
  // Shared with the rig, so that the test can read the notes while the owner uses the port.
  auto perf = std::make_shared<NotedPerf>();
  SwitchRig rig(perf);
  ASSERT_TRUE(proto::open_of(rig.state().device_state)) << logs.messages().back();
  ASSERT_NE(rig.owner().clock_device().duplex(), nullptr);
  rig.tick_after(500 * kMs);
  ASSERT_NE(rig.owner().clock_device().duplex(), nullptr);
  ASSERT_FALSE(perf->muted.empty());
  EXPECT_FALSE(perf->muted.back()) << "the card is open and no load runs";

  proto::MixerState small = rig.another();
  ASSERT_FALSE(proto::run_command(small, proto::cmd::SetBlockSize{64}).refused());
  // Cleared just before the open, so that `front` below is the first step after it. `folded_as` is
  // not cleared and covers the whole run.
  perf->muted.clear();
  rig.loaded("Small", small);
  // The card reopens at the new block size on a later tick.
  rig.tick_after(500 * kMs);
  // The reopening ends on a real thread, so its result is awaited before test time moves on.
  rig.open_result();
  for (int i = 0; i < 12 && rig.state().session.loading; ++i) rig.tick_after(500 * kMs);
  // Two more seconds of ticks, so that steps are noted after the load mute has ended; `back` below
  // needs one of those.
  for (int i = 0; i < 4; ++i) rig.tick_after(500 * kMs);
  ASSERT_FALSE(perf->muted.empty());
  EXPECT_TRUE(perf->muted.front()) << "muted from the open on";
  EXPECT_FALSE(perf->muted.back()) << "sounding again once the card runs and the load is over";
  // Each step folds under the state the step before left.
  EXPECT_NE(std::find(perf->folded_as.begin(), perf->folded_as.end(), 2), perf->folded_as.end());
}

}  // namespace
}  // namespace engine
