// The benchmark inside the real owner: a virtual card whose cycles and clock the test moves,
// the session files in a temporary folder. What gets through while a run holds the console,
// what a cancel leaves behind, the user's session after every run, and a shut-down mid-soak.

#include "src/engine/owner/bench_rig.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "platform/rt/cpu.hpp"
#include "src/engine/owner/bench_files.hpp"
#include "src/engine/owner/port/attach.hpp"
#include "src/engine/owner/testing/card_owner.hpp"
#include "src/engine/owner/testing/sandboxes.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/recall/template_ops.hpp"

namespace engine {
namespace {

namespace fs = std::filesystem;
using namespace audio_io;
using namespace std::chrono_literals;
using proto::BenchPhase;
using test::kCard;
using test::kInbox;
using test::kMeter;
using test::kMs;
using test::kTick;
using test::LogCapture;

proto::BenchResult old_result() {
  proto::BenchResult r;
  r.at = 1'700'000'000;
  r.machine = "studio";
  r.clock = "Card";
  r.max_k = 40;
  r.recommended = 32;
  return r;
}

// A configuration folder of the rig's own, gone with it (after the owner's last write).
struct ConfigDir {
  fs::path path;
  explicit ConfigDir(const void* rig)
      : path(fs::temp_directory_path() / ("cv-bench-rig-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(reinterpret_cast<std::uintptr_t>(rig)))) {
    fs::create_directories(path);
  }
  ~ConfigDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

class BenchRig {
 public:
  // `result`: a last result on disk before the owner starts.
  // `perf`: the engine's performance records and load watch run too.
  // `pool`: the plug-in pool over stub hosts, each answering every chain as running it.
  // The thermal state is the test's (`set_thermal`), never this computer's.
  explicit BenchRig(std::optional<proto::BenchResult> result = std::nullopt, bool perf = false,
                    bool pool = false)
      : pool_(pool),
        dir_(this),
        rig_({.files = written(dir_.path, result),
              .pool = pool,
              .ports =
                  [perf, thermal = thermal_](Ports& p) {
                    if (perf) perf::attach(p, false, {});
                    p.thermal = [thermal] { return *thermal; };
                  },
              .deltas = 4096}) {}

  Owner& owner() { return rig_.owner(); }
  const proto::MixerState& state() { return rig_.state(); }
  const fs::path& dir() const { return dir_.path; }
  session::Files& files() { return rig_.files(); }
  const benchmark::Runner* runner() { return owner().bench_runner(); }
  const sandbox::Pool& pool() { return rig_.pool(); }

  // Posts `c` and runs inbox turns until it and whatever came before it are taken.
  Owner::Turned command(proto::Command c) {
    rig_.post(req::Command{std::move(c)});
    Owner::Turned last = Owner::Turned::Idle;
    while (rig_.inbox_ready() && last != Owner::Turned::Ended) last = owner().turn(kInbox);
    return last;
  }
  // Opens the card as the clock device and lets it run a second.
  void open_card() {
    rig_.post(req::HostDevices{device::HostDevices{{kCard}, {}}});
    owner().turn(kInbox);
    command(proto::cmd::SelectDevice{kCard});
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    // The disk thread's lists arrive meanwhile too.
    while (!std::holds_alternative<proto::device_state::Open>(state().device_state)) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no open result";
      if (rig_.inbox_ready()) {
        owner().turn(kInbox);
        continue;
      }
      rig_.wait_io();
    }
    ASSERT_TRUE(std::holds_alternative<proto::device_state::Open>(state().device_state));
    // The user's own console: two strips, one of them pulled down.
    command(proto::cmd::AddStrip{proto::Width::Mono});
    command(proto::cmd::AddStrip{proto::Width::Stereo});
    ASSERT_EQ(state().strips.size(), 2u);
    command(proto::cmd::SetLevels{state().strips[1].id, -6.0f});
    tick();
    tick();
  }
  // Half a second of cycles, the requests that came meanwhile, then the owner's tick and a
  // meter turn.
  void tick() {
    rig_.cycles(500 * kMs);
    rig_.run_inbox();
    owner().turn(kTick);
    owner().turn(kMeter);
    if (pool_) answer_chains();
  }
  // A host reports `msg` for the strip's member.
  void host_said(proto::StripId id, shm::FromHost msg) {
    rig_.post(req::HostSaid{id.value, rig_.member(id), std::move(msg)});
    rig_.run_inbox();
  }
  // The chains sent with settings in them, to every host so far.
  std::size_t settings_sent() const {
    std::size_t n = 0;
    for (const auto& h : rig_.hosts)
      for (const auto& c : h->got)
        if (const auto* t = std::get_if<sandbox::ctl::To>(&c))
          if (const auto* ch = std::get_if<shm::to_host::Chain>(&t->msg))
            n += std::any_of(ch->states.begin(), ch->states.end(),
                             [](const auto& b) { return b.has_value(); });
    return n;
  }
  // Ticks until `done` holds, at most `ticks` times; false when it never did.
  bool tick_until(const std::function<bool()>& done, int ticks = 400) {
    for (int i = 0; i < ticks && !done(); ++i) tick();
    return done();
  }
  bool reach(BenchPhase p) {
    return tick_until([&] { return runner() && runner()->phase == p; });
  }
  bool run_ended(int ticks = 400) {
    return tick_until([&] { return runner() == nullptr; }, ticks);
  }
  void set_thermal(proto::Thermal t) { *thermal_ = t; }
  // A buffer overrun the card's driver reports.
  void overload() { rig_.card().raise(ErrorKind::Overload); }
  std::vector<std::string> notices() { return rig_.notices(); }

 private:
  void answer_chains() {
    for (const auto& [id, sb] : rig_.pool().sandboxes()) {
      std::uint32_t chains = 0;
      for (const auto& h : rig_.hosts)
        for (const auto& c : h->got)
          if (const auto* t = std::get_if<sandbox::ctl::To>(&c); t && t->member == sb.member)
            chains += std::holds_alternative<shm::to_host::Chain>(t->msg);
      if (chains > std::exchange(answered_[sb.member], chains))
        rig_.post(req::HostSaid{id.value, sb.member, shm::from_host::Running{chains, 0, 1}});
    }
    rig_.run_inbox();
  }
  static fs::path written(const fs::path& dir, const std::optional<proto::BenchResult>& result) {
    if (result) std::ofstream(dir / std::string(kBenchFile)) << *bench_file_text(*result) << "\n";
    return dir;
  }

  std::shared_ptr<proto::Thermal> thermal_ =
      std::make_shared<proto::Thermal>(proto::Thermal::Nominal);
  bool pool_;
  std::map<std::uint64_t, std::uint32_t> answered_;  // chains answered, by member
  ConfigDir dir_;  // before the rig: it outlives the owner and its file service
  test::CardOwner rig_;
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
  const proto::Strip strip = rig.state().strips.front();
  rig.command(proto::cmd::StartBenchmark{proto::BenchSpec{}});
  ASSERT_NE(rig.runner(), nullptr);
  ASSERT_TRUE(rig.state().benchmark.run.has_value());
  // The run's set-up is written for the engine's next start; the state's last set-up is still
  // the one last set.
  EXPECT_FALSE(rig.state().benchmark.last_spec.has_value());
  rig.files().flush();
  EXPECT_EQ(load_spec(rig.dir() / std::string(kSpecFile)), proto::BenchSpec{});

  rig.command(proto::cmd::SetLevels{strip.id, strip.fader_db - 12.0f, !strip.mute});
  EXPECT_TRUE(log.logged("dropped: a benchmark is running req="));
  EXPECT_EQ(*proto::find_strip(rig.state().strips, strip.id), strip);

  LogCapture after;
  rig.command(proto::cmd::WatchPerf{});
  EXPECT_FALSE(after.logged("dropped"));

  // Once the run is over the console takes changes again.
  rig.command(proto::cmd::CancelBenchmark{});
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
  rig.notices();

  rig.command(proto::cmd::CancelBenchmark{});
  rig.command(proto::cmd::CancelBenchmark{});
  ASSERT_TRUE(rig.run_ended());
  EXPECT_EQ(rig.notices(),
            std::vector<std::string>{"Benchmark stopped: cancelled. Your session is back."});
  const proto::Benchmark& b = rig.state().benchmark;
  EXPECT_EQ(b.result, old_result());
  EXPECT_EQ(b.error, "cancelled");
  EXPECT_FALSE(b.run.has_value());
  rig.files().flush();
  EXPECT_EQ(load_bench(rig.dir() / std::string(kBenchFile)), old_result());
}

// However a run ends, the user's own console is what plays afterwards: the saved form of
// what came back is that of the session kept aside.
TEST(BenchOwner, EveryRunEndsWithTheUsersSessionBack) {
  enum class End { Cancel, Complete, TooHot };
  const struct {
    const char* what;
    proto::BenchSpec spec;
    End end;
    std::optional<BenchPhase> in;  // where it ends; none: at once
    std::string notice;            // the closing notice starts so
  } cases[] = {
      {"cancelled at once", proto::BenchSpec{}, End::Cancel, std::nullopt,
       "Benchmark stopped: cancelled."},
      {"cancelled loading", proto::BenchSpec{}, End::Cancel, BenchPhase::Loading,
       "Benchmark stopped: cancelled."},
      {"cancelled settling", proto::BenchSpec{}, End::Cancel, BenchPhase::Settling,
       "Benchmark stopped: cancelled."},
      {"a soak cancelled", soak_spec(), End::Cancel, BenchPhase::Soaking, "Soak stopped after "},
      // Every step fails at once on a driver overload: 128, 64, 32, then 0 and nothing held.
      {"a ladder to its end", proto::BenchSpec{}, End::Complete, std::nullopt,
       "Benchmark done: your plugins alone don't fit"},
      {"a soak to its end", soak_spec(), End::Complete, std::nullopt, "Soak done: "},
      {"too hot while settling", proto::BenchSpec{}, End::TooHot, BenchPhase::Settling,
       "Benchmark stopped: the computer got too hot to measure. Your session is back."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BenchRig rig;
    rig.open_card();
    const proto::MixerState before = proto::saved(rig.state());
    rig.command(proto::cmd::StartBenchmark{c.spec});
    ASSERT_NE(rig.runner(), nullptr);
    if (c.in) {
      ASSERT_TRUE(rig.reach(*c.in));
    }
    std::optional<proto::MixerState> kept;
    const auto note_kept = [&] {
      if (!kept && rig.runner() && rig.runner()->kept) kept = proto::saved(*rig.runner()->kept);
    };
    note_kept();
    rig.notices();
    if (c.end == End::Cancel) rig.command(proto::cmd::CancelBenchmark{});
    if (c.end == End::TooHot) rig.set_thermal(proto::Thermal::Serious);
    const bool ladder = c.spec.mode != proto::BenchMode::Soak;
    ASSERT_TRUE(rig.tick_until(
        [&] {
          note_kept();
          if (c.end == End::Complete && ladder && rig.runner() &&
              rig.runner()->phase == BenchPhase::Measuring)
            rig.overload();
          return rig.runner() == nullptr;
        },
        1200));
    EXPECT_EQ(proto::saved(rig.state()), before);
    if (kept) {
      EXPECT_EQ(proto::saved(rig.state()), *kept);
    }
    EXPECT_TRUE(kept || !c.in);
    EXPECT_FALSE(rig.state().session.loading);
    const auto notices = rig.notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().rfind(c.notice, 0), 0u) << notices.back();
    if (c.end != End::Complete) continue;
    const proto::Benchmark& b = rig.state().benchmark;
    if (ladder) {
      ASSERT_TRUE(b.result);
      EXPECT_EQ(b.result->ladder.size(), 4u);
      rig.files().flush();
      EXPECT_EQ(load_bench(rig.dir() / std::string(kBenchFile)), b.result);
    } else {
      ASSERT_TRUE(b.soak && b.soak->soak);
      EXPECT_EQ(b.soak->soak->end, proto::SoakEnd{proto::soak_end::Completed{}});
    }
  }
}

TEST(BenchOwner, AShutDownMidSoakStopsItAndAutosavesTheUsersSession) {
  BenchRig rig;
  rig.open_card();
  const proto::MixerState before = proto::saved(rig.state());
  rig.command(proto::cmd::StartBenchmark{soak_spec()});
  ASSERT_TRUE(rig.reach(BenchPhase::Soaking));
  ASSERT_EQ(rig.state().session.name, "Benchmark");
  EXPECT_EQ(rig.command(proto::cmd::Shutdown{}), Owner::Turned::Ended);

  const auto soak = load_bench(rig.dir() / std::string(kSoakFile));
  ASSERT_TRUE(soak && soak->soak);
  EXPECT_EQ(soak->soak->end, proto::SoakEnd{proto::soak_end::Stopped{"the engine shut down"}});
  const auto autosaved = rig.files().load_autosave(false);
  ASSERT_TRUE(autosaved.has_value());
  EXPECT_EQ(proto::saved(*autosaved), before);
}

// The network's names and subscriptions belong to the network, not to the console under
// test: a controller's change during a run reaches the live console and the user's kept
// session alike, is autosaved, and is still there when the session comes back.
TEST(BenchOwner, ControllerChangesDuringARunReachTheKeptSession) {
  BenchRig rig;
  rig.open_card();
  proto::AoipConfig stage;
  stage.id = 1;
  stage.name = "Stage";
  stage.format = proto::AoipFormat::Native;
  stage.iface = proto::Ipv4::of(127, 0, 0, 1);
  stage.native_rx = 8;
  stage.native_tx = 4;
  stage.native_subs = {proto::NativeSub{2, "desk", "1"}};
  rig.command(proto::cmd::SetAoip{{stage}});
  ASSERT_EQ(rig.state().endpoints.size(), 1u);
  rig.command(proto::cmd::StartBenchmark{soak_spec()});
  ASSERT_TRUE(rig.reach(BenchPhase::Soaking));
  ASSERT_EQ(rig.state().session.name, "Benchmark");

  LogCapture log;
  rig.command(proto::cmd::SetNativeName{1, "Pit"});
  rig.command(proto::cmd::SetNativeSubs{1, {}});
  rig.command(proto::cmd::SetNativeName{9, "Nowhere"});  // refused: changes nothing
  EXPECT_FALSE(log.logged("dropped"));
  const auto changed = [](const proto::MixerState& s) {
    return s.endpoints.size() == 1 && s.endpoints[0].name == "Pit" &&
           s.endpoints[0].native_subs.empty();
  };
  EXPECT_TRUE(changed(rig.state()));
  ASSERT_NE(rig.runner(), nullptr);
  ASSERT_TRUE(rig.runner()->kept);
  EXPECT_TRUE(changed(*rig.runner()->kept));
  rig.files().flush();
  const auto autosaved = rig.files().load_autosave(false);
  ASSERT_TRUE(autosaved.has_value());
  EXPECT_TRUE(changed(*autosaved));
  EXPECT_EQ(autosaved->session.name, rig.runner()->kept->session.name);

  rig.command(proto::cmd::CancelBenchmark{});
  ASSERT_TRUE(rig.run_ended());
  EXPECT_NE(rig.state().session.name, "Benchmark");
  EXPECT_TRUE(changed(rig.state()));
  EXPECT_EQ(rig.state().strips.size(), 2u);
}

// A soak of the user's own session gives the outputs back once they are quiet: the meter
// turns report the outputs' levels to the run, so the restore does not wait out its minute.
TEST(BenchOwner, ASessionSoakUnmutesOnceItsOutputsAreQuiet) {
  LogCapture log;
  BenchRig rig;
  rig.open_card();
  proto::BenchSpec spec = soak_spec();
  spec.soak_session = true;
  rig.command(proto::cmd::StartBenchmark{spec});
  ASSERT_TRUE(rig.reach(BenchPhase::Soaking));
  EXPECT_EQ(rig.state().strips.size(), 2u);  // the user's own console soaks
  rig.command(proto::cmd::CancelBenchmark{});
  int ticks = 0;
  bool levels = false;  // a meter turn brought the run the outputs' level
  ASSERT_TRUE(rig.tick_until([&] {
    if (rig.runner() && rig.runner()->levels_seen) levels = rig.runner()->loudest < 0.0003162f;
    return ++ticks, rig.runner() == nullptr;
  }));
  EXPECT_TRUE(levels);
  // Quiet for over 7 s (and not the minute's bound) before the outputs sound again.
  EXPECT_GE(ticks, 15);
  EXPECT_LE(ticks, 20);
  EXPECT_TRUE(log.logged("session soak: the outputs quiet secs="));
  EXPECT_FALSE(log.logged("differs"));
}

// The plug-ins of a session soak keep playing as they are: only one whose settings changed
// during the soak is sent the ones it had before.
TEST(BenchOwner, ASessionSoakGivesBackOnlyTheSettingsThatChanged) {
  LogCapture log;
  BenchRig rig(std::nullopt, false, /*pool=*/true);
  rig.open_card();
  const proto::InsertKind& kind = *test::kDelay[0];
  std::vector<proto::StripId> ids;
  for (proto::Strip s : rig.state().strips) {
    s.inserts = test::kDelay;
    rig.command(proto::cmd::SetStrip{s});
    ids.push_back(s.id);
  }
  rig.tick();
  for (std::size_t i = 0; i < ids.size(); ++i)
    rig.host_said(ids[i], shm::from_host::State{0, kind, test::blob(i ? "b" : "a"), 120});
  proto::BenchSpec spec = soak_spec();
  spec.soak_session = true;
  rig.command(proto::cmd::StartBenchmark{spec});
  ASSERT_TRUE(rig.reach(BenchPhase::Soaking));
  rig.host_said(ids[1], shm::from_host::State{0, kind, test::blob("turned"), 120});
  const std::size_t sent = rig.settings_sent();
  rig.command(proto::cmd::CancelBenchmark{});
  ASSERT_TRUE(rig.run_ended());
  EXPECT_EQ(rig.settings_sent() - sent, 1u);
  EXPECT_TRUE(log.logged("session soak: the plugins' settings back plugins=1"));
  const proto::SlotStates held = rig.pool().states_of(ids[1]);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(std::get<2>(held[0]), test::blob("b"));
}

// A run keeps aside what a session save writes: a template's plug-in settings, made in its
// editor and kept by the pool once it closed, are in the session autosaved for the run, and
// the template opens with them after it; the user's own plug-ins keep theirs.
TEST(BenchOwner, ATemplatesPluginSettingsSurviveARunAndItsAutosave) {
  LogCapture log;
  BenchRig rig(std::nullopt, false, /*pool=*/true);
  rig.open_card();
  const proto::InsertKind kind{proto::insert::Vst3{.path = "/eq.vst3", .name = "EQ"}};
  proto::Strip user = rig.state().strips.front();
  user.inserts = {kind};
  rig.command(proto::cmd::SetStrip{user});
  rig.command(proto::cmd::NewTemplate{"Vox"});
  ASSERT_EQ(rig.state().templates.size(), 1u);
  const std::uint32_t id = rig.state().templates[0].id;
  const auto editor_of = [&]() -> std::optional<proto::Strip> {
    for (const auto& s : rig.state().strips)
      if (s.edits == id) return s;
    return std::nullopt;
  };
  rig.command(proto::cmd::WatchTemplate{id});
  ASSERT_TRUE(editor_of());
  proto::Strip edited = *editor_of();
  edited.inserts = {kind};
  rig.command(proto::cmd::SetStrip{edited});
  rig.tick();
  rig.host_said(user.id, shm::from_host::State{0, kind, test::blob("user"), 120});
  rig.host_said(edited.id, shm::from_host::State{0, kind, test::blob("vox"), 120});
  // The watch lapses: the editor folds into the template (a run never starts beside one).
  ASSERT_TRUE(rig.tick_until([&] { return !editor_of(); }, 20));
  const auto vox = [](const proto::MixerState& s) {
    return s.templates.size() == 1 && s.templates[0].file.states.size() == 1 &&
           std::get<2>(s.templates[0].file.states[0]) == test::blob("vox");
  };

  rig.command(proto::cmd::StartBenchmark{proto::BenchSpec{}});
  ASSERT_NE(rig.runner(), nullptr);
  ASSERT_TRUE(rig.reach(BenchPhase::Loading));
  rig.files().flush();
  const auto autosaved = rig.files().load_autosave(false);
  ASSERT_TRUE(autosaved.has_value());
  EXPECT_TRUE(vox(*autosaved)) << "the autosave's template lost its plug-in's settings";
  ASSERT_EQ(autosaved->plugin_states.size(), 1u);
  EXPECT_EQ(autosaved->plugin_states[0].blob, test::blob("user"));

  rig.command(proto::cmd::CancelBenchmark{});
  ASSERT_TRUE(rig.run_ended());
  EXPECT_FALSE(log.logged("differs"));
  rig.command(proto::cmd::WatchTemplate{id});
  ASSERT_TRUE(editor_of());
  const proto::SlotStates held = rig.pool().states_of(editor_of()->id);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(std::get<2>(held[0]), test::blob("vox"));
  const proto::SlotStates users = rig.pool().states_of(user.id);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(std::get<2>(users[0]), test::blob("user"));
}

// After a run the load watch follows the console that plays again as a load of its own.
TEST(BenchOwner, TheLoadWatchRestartsAfterARun) {
  BenchRig rig(std::nullopt, true);
  rig.open_card();
  for (int i = 0; i < 12; ++i) rig.tick();  // the start-up windows are over
  rig.command(proto::cmd::StartBenchmark{proto::BenchSpec{}});
  ASSERT_TRUE(rig.reach(BenchPhase::Loading));
  rig.command(proto::cmd::CancelBenchmark{});
  LogCapture log;
  ASSERT_TRUE(rig.run_ended());
  EXPECT_FALSE(log.logged("differs"));
  for (int i = 0; i < 8; ++i) rig.tick();
  EXPECT_TRUE(log.logged("load window closed reason=benchmark "));
}

TEST(BenchOwner, TheSetUpIsWrittenOnceAndARefusedStartIsTold) {
  BenchRig rig;
  rig.open_card();
  proto::BenchSpec spec;
  spec.mode = proto::BenchMode::Long;
  rig.command(proto::cmd::SetBenchSpec{spec});
  rig.files().flush();
  EXPECT_EQ(rig.state().benchmark.last_spec, spec);
  EXPECT_EQ(load_spec(rig.dir() / std::string(kSpecFile)), spec);

  // The same set-up again neither writes nor tells anything.
  fs::remove(rig.dir() / std::string(kSpecFile));
  rig.command(proto::cmd::SetBenchSpec{spec});
  rig.files().flush();
  EXPECT_FALSE(fs::exists(rig.dir() / std::string(kSpecFile)));

  rig.command(proto::cmd::TestThermal{2});
  rig.tick();
  rig.notices();
  rig.command(proto::cmd::StartBenchmark{spec});
  EXPECT_EQ(rig.runner(), nullptr);
  EXPECT_EQ(rig.notices(),
            std::vector<std::string>{"Benchmark not started: the computer is too hot to measure"});
}

// TestBurn makes the strip's plug-in host spin for the time asked, and only that strip's.
TEST(BenchOwner, TestBurnReachesTheStripsHost) {
  test::CardOwner rig({.pool = true});
  rig.open();
  const proto::Inserts delay{proto::InsertKind{proto::insert::TestDelay{1}}};
  const proto::StripId id = rig.strip(delay);
  ASSERT_EQ(rig.hosts.size(), 1u);
  const auto burns = [&] {
    std::vector<std::uint32_t> us;
    for (const auto& c : rig.hosts[0]->got)
      if (const auto* to = std::get_if<sandbox::ctl::To>(&c))
        if (const auto* b = std::get_if<shm::to_host::Burn>(&to->msg)) us.push_back(b->us);
    return us;
  };
  EXPECT_TRUE(burns().empty());
  rig.command(proto::cmd::TestBurn{id, 1000});
  rig.command(proto::cmd::TestBurn{proto::StripId{id.value + 100}, 2000});  // no such strip
  rig.command(proto::cmd::TestBurn{id, 0});
  EXPECT_EQ(burns(), (std::vector<std::uint32_t>{1000, 0}));
}

}  // namespace
}  // namespace engine
