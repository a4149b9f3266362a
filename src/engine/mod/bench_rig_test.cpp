// The benchmark inside the real owner: a virtual card whose cycles and clock the test moves,
// the session files in a temporary folder. What gets through while a run holds the console,
// what a cancel leaves behind, the user's session after every run, and a shut-down mid-soak.

#include "src/engine/mod/bench_rig.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "platform/audio/virtual_host.hpp"
#include "platform/rt/cpu.hpp"
#include "src/engine/mod/bench_files.hpp"
#include "src/engine/mod/owner.hpp"
#include "src/engine/session/files.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/recall/template_ops.hpp"

namespace engine {
namespace {

namespace fs = std::filesystem;
using namespace audio_io;
using namespace std::chrono_literals;
using proto::BenchPhase;
using test::LogCapture;
// One millisecond in nanoseconds, the unit of the manual clock.
constexpr std::uint64_t kMs = 1'000'000;
// What Owner::turn is asked to serve: a waiting request, or the periodic tick.
constexpr unsigned kInbox = 0, kTick = 1;
// The id joins the host's name and the device's uid from the constructor, "virtual" and "card"; a
// change to one needs the other.
const proto::DeviceInfo kCard{"virtual:card", "Card"};

// Recognisable values, so that a result kept through a cancelled run cannot be mistaken for an
// empty one.
proto::BenchResult old_result() {
  proto::BenchResult r;
  r.at = 1'700'000'000;
  r.machine = "studio";
  r.clock = "Card";
  r.max_k = 40;
  r.recommended = 32;
  return r;
}

// Drives a real Owner by hand: audio cycles and the owner's clock advance when a test ticks, while
// disk replies and the device opening arrive in real time through the inbox.
class BenchRig {
 public:
  // `files` false: no configuration folder, nothing read or written.
  explicit BenchRig(std::optional<proto::BenchResult> result = std::nullopt) {
    fs::create_directories(dir_);
    if (result) {
      // Written before the owner is built, since a test expects the result in its state right
      // after construction.
      std::ofstream(dir_ / std::string(kBenchFile)) << *bench_file_text(*result) << "\n";
    }
    // Replies from the session files are posted to the inbox, so they reach the owner only when a
    // test runs an inbox turn.
    files_.emplace(session::spawn(dir_, [sender = inbox_.sender()](session::Reply r) {
      return sender.post(req::Disk{std::move(r)});
    }));
    register_host(host_);
    VirtualDeviceDesc d;
    d.uid = "card";
    d.name = "Card";
    // With a manual clock the card runs no cycles of its own; they come from run_until in tick.
    d.clock = ClockKind::Manual;
    d.inputs = 2;
    d.outputs = 2;
    d.frames = 256;
    card_ = host_->add(d).value();
    Ports ports;
    // The owner gets a plain pointer to files_, which is why the destructor ends the owner first.
    ports.files = &*files_;
    owner_ = std::make_unique<Owner>(
        inbox_, deltas_,
        [this] { return Clock::time_point(std::chrono::nanoseconds(clock_.now_ns())); },
        proto::run_command, nullptr,
        DeviceSetup{audio::Time{&clock_, 0},
                    [this](audio::Duplex dx) {
                      // Each dropped stream is torn down on a thread of its own; the threads are
                      // collected here so that the destructor can join them.
                      std::lock_guard lock(drops_m_);
                      drops_.push_back(audio::drop_off_thread(std::move(dx), false));
                    }},
        std::move(ports));
  }
  ~BenchRig() {
    // The order matters: the device goes while the owner still exists, the drop threads are joined
    // after that, the session files end once nobody uses them, and the folder is removed last.
    owner_->shut_down_device();
    owner_.reset();
    for (auto& t : drops_) t.join();
    files_.reset();
    unregister_host("virtual");
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir_, ec);
  }

  Owner& owner() { return *owner_; }
  const proto::MixerState& state() { return owner_->state(); }
  const fs::path& dir() const { return dir_; }
  session::Files& files() { return *files_; }
  const benchmark::Runner* runner() { return owner_->bench_runner(); }

  // Posts `c` and runs inbox turns until it and whatever came before it are taken.
  Owner::Turned command(proto::Command c) {
    EXPECT_TRUE(inbox_.sender().post(req::Command{std::move(c)}));
    // Starts as Idle so that the loop is entered; once a turn reports Ended, as after Shutdown, no
    // further turn is run even if requests are waiting.
    Owner::Turned last = Owner::Turned::Idle;
    while (inbox_.ready() && last != Owner::Turned::Ended) last = owner_->turn(kInbox);
    return last;
  }
  // Opens the card as the clock device and lets it run a second.
  void open_card() {
    // The card has to be in the device list the owner knows before it is selected.
    EXPECT_TRUE(inbox_.sender().post(req::HostDevices{device::HostDevices{{kCard}, {}}}));
    owner_->turn(kInbox);
    command(proto::cmd::SelectDevice{kCard});
    // Real time, because the open result does not depend on the manual clock; the limit turns a
    // hang into a failure.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    // The disk thread's lists arrive meanwhile too.
    while (!std::holds_alternative<proto::device_state::Open>(state().device_state)) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no open result";
      if (inbox_.ready()) {
        owner_->turn(kInbox);
        continue;
      }
      // An io_context that ran out of work stays stopped, and run_one_for would return at once
      // without this. The 10 ms wait lets the loop get back to its deadline check.
      io_.restart();
      io_.run_one_for(10ms);
    }
    ASSERT_TRUE(std::holds_alternative<proto::device_state::Open>(state().device_state));
    // The user's own console: two strips, one of them pulled down.
    command(proto::cmd::AddStrip{proto::Width::Mono});
    command(proto::cmd::AddStrip{proto::Width::Stereo});
    ASSERT_EQ(state().strips.size(), 2u);
    // Sets the user's console apart from a freshly made one, so that the tests can tell whether it
    // really came back.
    command(proto::cmd::SetLevels{state().strips[1].id, -6.0f});
    // Two ticks of 500 ms make up the second.
    tick();
    tick();
  }
  // Half a second of cycles, the requests that came meanwhile, then the owner's tick.
  void tick() {
    // Cycles come first, so that the tick sees the events and requests they gave rise to.
    sched_->run_until(clock_.now_ns() + 500 * kMs);
    while (inbox_.ready()) owner_->turn(kInbox);
    owner_->turn(kTick);
  }
  // Ticks until `done` holds, at most `ticks` times; false when it never did.
  bool tick_until(const std::function<bool()>& done, int ticks = 400) {
    // The condition is checked before each tick and once more after the last. The default 400
    // ticks are 200 s on the manual clock, enough for a 60 s soak, which takes 120.
    for (int i = 0; i < ticks && !done(); ++i) tick();
    return done();
  }
  // The phase is looked at between ticks only. If the run ends before reaching it, runner() is
  // null and this gives false after the last tick.
  bool reach(BenchPhase p) {
    return tick_until([&] { return runner() && runner()->phase == p; });
  }
  bool run_ended() {
    return tick_until([&] { return runner() == nullptr; });
  }
  // The notices broadcast since the last call.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    // Reads until the receiver has no further line, so the next call starts from what is broadcast
    // after this one.
    for (auto next = client_->next(); std::holds_alternative<Line>(next); next = client_->next()) {
      const std::string& l = *std::get<Line>(next);
      constexpr std::string_view kNotice = R"({"Delta":{"Notice":")";
      // The 4 characters cut from the end are the closing quote, two braces and the line end. The
      // text between stays JSON-escaped.
      if (l.starts_with(kNotice))
        out.push_back(l.substr(kNotice.size(), l.size() - kNotice.size() - 4));
    }
    return out;
  }

 private:
  // The process id and the object's address keep rigs that exist at the same time out of each
  // other's folders.
  fs::path dir_ =
      fs::temp_directory_path() / ("cv-bench-rig-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  // Members are built in this order and lean on earlier ones: the scheduler on the clock, the host
  // on the scheduler, the inbox on the io_context.
  rt::ManualClock clock_{1'000 * kMs};
  std::shared_ptr<ManualScheduler> sched_ = std::make_shared<ManualScheduler>(clock_);
  std::shared_ptr<VirtualHost> host_ = std::make_shared<VirtualHost>("virtual", sched_);
  std::shared_ptr<VirtualDevice> card_;
  std::mutex drops_m_;
  std::vector<std::thread> drops_;
  asio::io_context io_;
  InboxReceiver<Req> inbox_{io_.get_executor()};
  Broadcast deltas_{4096};
  // Subscribed before the owner exists, so its first broadcasts are not missed.
  std::unique_ptr<Broadcast::Receiver> client_ = deltas_.subscribe();
  std::optional<session::Files> files_;
  std::unique_ptr<Owner> owner_;
};

proto::BenchSpec soak_spec() {
  proto::BenchSpec s;
  s.mode = proto::BenchMode::Soak;
  s.soak_k = 8;
  s.soak_secs = 60;
  return s;
}

TEST(BenchGate, OnlyWatchingEndingAndNetworkNamesPassWhileARunHoldsTheConsole) {
  using session::reply::SessionLoaded;
  // Calls the gate's rule directly, without an owner. The two SessionLoaded cases differ only in
  // their result: a loaded state is held back, while a failure passes so that it can still be
  // told.
  const struct {
    const char* what;
    Req req;
    bool passes;
  } cases[] = {
      {"SetLevels", req::Command{proto::cmd::SetLevels{proto::StripId{1}, -12.0f}}, false},
      {"NewSession", req::Command{proto::cmd::NewSession{}}, false},
      {"WatchPerf", req::Command{proto::cmd::WatchPerf{}}, true},
      {"CancelBenchmark", req::Command{proto::cmd::CancelBenchmark{}}, true},
      {"SetNativeName", req::Command{proto::cmd::SetNativeName{1, "desk"}}, true},
      {"Shutdown", req::Command{proto::cmd::Shutdown{}}, true},
      {"SwitchDue", req::SwitchDue{}, false},
      {"PartialDue", req::PartialDue{}, false},
      {"StripCopyDue", req::StripCopyDue{}, false},
      {"a strip file read", req::Disk{session::reply::StripFileReady{}}, false},
      {"a session read", req::Disk{SessionLoaded{"Show", proto::MixerState{}}}, false},
      {"a session that failed",
       req::Disk{SessionLoaded{"Show", tl::unexpected(std::string("gone"))}}, true},
      {"the device list", req::HostDevices{}, true},
      {"a client", req::UiDropped{}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(bench_gate_passes(c.req), c.passes) << c.what;
}

TEST(BenchOwner, TheGateDropsALevelChangeAndLetsWatchingThrough) {
  LogCapture log;
  BenchRig rig;
  rig.open_card();
  // A copy, not a reference, so that it still holds the old values after the commands below.
  const proto::Strip strip = rig.state().strips.front();
  rig.command(proto::cmd::StartBenchmark{proto::BenchSpec{}});
  ASSERT_NE(rig.runner(), nullptr);
  ASSERT_TRUE(rig.state().benchmark.run.has_value());

  // Changes the fader and flips the mute together; the comparison of the whole strip would catch
  // either one getting through.
  rig.command(proto::cmd::SetLevels{strip.id, strip.fader_db - 12.0f, !strip.mute});
  EXPECT_TRUE(log.logged("dropped: a benchmark is running req="));
  EXPECT_EQ(*proto::find_strip(rig.state().strips, strip.id), strip);

  // A fresh capture, so that the line logged for SetLevels does not count against WatchPerf.
  LogCapture after;
  rig.command(proto::cmd::WatchPerf{});
  EXPECT_FALSE(after.logged("dropped"));

  // Once the run is over the console takes changes again.
  rig.command(proto::cmd::CancelBenchmark{});
  // The cancel only marks the run as failed; later ticks bring the session back, and until then
  // the gate would still drop the next change.
  ASSERT_TRUE(rig.run_ended());
  rig.command(proto::cmd::SetLevels{strip.id, strip.fader_db - 12.0f, {}});
  EXPECT_EQ(proto::find_strip(rig.state().strips, strip.id)->fader_db, strip.fader_db - 12.0f);
}

TEST(BenchOwner, ACancelWhileLoadingKeepsTheLastResult) {
  BenchRig rig(old_result());
  ASSERT_EQ(rig.state().benchmark.result, old_result());
  rig.open_card();
  rig.command(proto::cmd::StartBenchmark{proto::BenchSpec{}});
  ASSERT_TRUE(rig.reach(BenchPhase::Loading));
  EXPECT_EQ(rig.state().session.name, "Benchmark");
  // Throws away what was told so far, leaving only the notices from the cancel on.
  rig.notices();

  rig.command(proto::cmd::CancelBenchmark{});
  // No tick ran in between, so the run is still there and is failed a second time; one notice must
  // come of it all the same.
  rig.command(proto::cmd::CancelBenchmark{});
  ASSERT_TRUE(rig.run_ended());
  EXPECT_EQ(rig.notices(),
            std::vector<std::string>{"Benchmark stopped: cancelled. Your session is back."});
  const proto::Benchmark& b = rig.state().benchmark;
  EXPECT_EQ(b.result, old_result());
  EXPECT_EQ(b.error, "cancelled");
  EXPECT_FALSE(b.run.has_value());
  // Waits for queued writes, so that a result wrongly written by the cancelled run would show in
  // the file.
  rig.files().flush();
  EXPECT_EQ(load_bench(rig.dir() / std::string(kBenchFile)), old_result());
}

// However a run ends, the user's own console is what plays afterwards.
TEST(BenchOwner, EveryRunEndsWithTheUsersSessionBack) {
  const struct {
    const char* what;
    proto::BenchSpec spec;
    std::optional<BenchPhase> cancel_in;  // none: cancelled at once
  } cases[] = {
      {"cancelled at once", proto::BenchSpec{}, std::nullopt},
      {"cancelled loading", proto::BenchSpec{}, BenchPhase::Loading},
      {"cancelled settling", proto::BenchSpec{}, BenchPhase::Settling},
      {"a soak cancelled", soak_spec(), BenchPhase::Soaking},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each case, so that nothing left by one run can help or spoil the next.
    BenchRig rig;
    rig.open_card();
    const proto::MixerState before = proto::saved(rig.state());
    rig.command(proto::cmd::StartBenchmark{c.spec});
    ASSERT_NE(rig.runner(), nullptr);
    // Without a phase the cancel comes before the first tick, when the run exists but has not yet
    // taken a step.
    if (c.cancel_in) ASSERT_TRUE(rig.reach(*c.cancel_in));
    rig.command(proto::cmd::CancelBenchmark{});
    ASSERT_TRUE(rig.run_ended());
    // Compares the saved form of the whole console, including the fader at -6 dB, and not just the
    // session's name.
    EXPECT_EQ(proto::saved(rig.state()), before);
    EXPECT_FALSE(rig.state().session.loading);
  }
}

TEST(BenchOwner, AShutDownMidSoakStopsItAndAutosavesTheUsersSession) {
  BenchRig rig;
  rig.open_card();
  const proto::MixerState before = proto::saved(rig.state());
  rig.command(proto::cmd::StartBenchmark{soak_spec()});
  ASSERT_TRUE(rig.reach(BenchPhase::Soaking));
  // Makes sure the test console is the one in place, or the autosave check below would prove
  // nothing.
  ASSERT_EQ(rig.state().session.name, "Benchmark");
  EXPECT_EQ(rig.command(proto::cmd::Shutdown{}), Owner::Turned::Ended);

  // Read without a flush, so the soak's result has to be on disk by the time the turn reports
  // Ended.
  const auto soak = load_bench(rig.dir() / std::string(kSoakFile));
  ASSERT_TRUE(soak && soak->soak);
  EXPECT_EQ(soak->soak->end, proto::SoakEnd{proto::soak_end::Stopped{"the engine shut down"}});
  const auto autosaved = rig.files().load_autosave(false);
  ASSERT_TRUE(autosaved.has_value());
  // The autosave must hold the session set aside for the run, not the "Benchmark" one that was
  // open at the shut-down.
  EXPECT_EQ(proto::saved(*autosaved), before);
}

TEST(BenchOwner, TheSetUpIsWrittenOnceAndARefusedStartIsTold) {
  BenchRig rig;
  rig.open_card();
  proto::BenchSpec spec;
  // Has to differ from the set-up the owner already holds, because set_bench_spec returns before
  // writing when they are equal.
  spec.mode = proto::BenchMode::Long;
  rig.command(proto::cmd::SetBenchSpec{spec});
  rig.files().flush();
  EXPECT_EQ(rig.state().benchmark.last_spec, spec);
  EXPECT_EQ(load_spec(rig.dir() / std::string(kSpecFile)), spec);

  // The same set-up again neither writes nor tells anything.
  fs::remove(rig.dir() / std::string(kSpecFile));
  // With the file deleted, a second write would bring it back; the flush gives such a write time
  // to land before the check.
  rig.command(proto::cmd::SetBenchSpec{spec});
  rig.files().flush();
  EXPECT_FALSE(fs::exists(rig.dir() / std::string(kSpecFile)));

  // The heat level must be in the state before the start, as start_benchmark decides on a refusal
  // from it. The notices are then emptied, so that only the refusal is compared.
  rig.command(proto::cmd::TestThermal{2});
  rig.tick();
  rig.notices();
  rig.command(proto::cmd::StartBenchmark{spec});
  // The refusal returns before a runner is made, so there is no run to cancel or clean up.
  EXPECT_EQ(rig.runner(), nullptr);
  EXPECT_EQ(rig.notices(),
            std::vector<std::string>{"Benchmark not started: the computer is too hot to measure"});
}

}  // namespace
}  // namespace engine
