/*
 * Plays whole benchmark runs in virtual time: `FakeRig` stands in for the engine and `Bench` moves
 * a clock by half a second per tick, lets the case change the rig, feeds a block report every 10 s
 * and then calls `bench_tick`. The rig records what the driver asks of it and applies emitted
 * benchmark deltas to its own state, so a test reads the outcome from the same state the driver
 * sees. The cases cover the ladder up to its closing notice, runs that stop early, soaks, and the
 * check of the session that comes back.
 */
#include "src/engine/benchmark/driver.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "src/engine/benchmark/test_session.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::benchmark {
namespace {

constexpr Ns kS = 1'000'000'000;
// The clock moves only by this step, so a case may compare `now` with `==` as long as the time is
// a multiple of it: 30 s is tick 60, 44 s is tick 88. A time between two ticks would never match.
constexpr Ns kTick = kS / 2;

// Takes nothing from the computer the tests run on: there is no memory reading and the clock
// stands at 0, so a run can't vary with the host.
perf::Host quiet_host() {
  perf::Host h;
  h.system = [] { return std::optional<perf::SystemMemory>{}; };
  h.mono_ns = [] { return std::uint64_t{0}; };
  return h;
}

// The engine as the driver sees it, scripted: a 64-frame 48 kHz device whose callback time
// grows with the channels of the open test session.
class FakeRig final : public Rig {
 public:
  proto::MixerState st;
  // This and the next two flags answer the driver's waits. They start true, so a wait ends when
  // the driver first asks, and a case turns one off to hold the run in that phase.
  bool silent = true;
  bool chains = true;
  bool mute_over = true;
  bool build = false;  // test sessions go through the real builder
  // Empty until the driver first sets the mute. A final `false` therefore shows that the mute was
  // really lifted, not that it was never touched.
  std::optional<bool> bench_mute;
  std::vector<std::uint16_t> opened;  // test sessions by k
  int kept_opened = 0;
  int states_given_back = 0;
  std::vector<std::string> notices;
  // In the order written: the front is the first file of a run, the back the last.
  std::vector<std::pair<std::string, proto::BenchResult>> saved;
  std::vector<proto::BenchRun> published;
  std::vector<perf::Event> queued;
  int saved_current = 0;
  int level_watches = 0;
  // What the console looks like after the kept session is opened again, when it comes back
  // otherwise than it went.
  std::function<void(proto::MixerState&)> reopen;

  // The names matter to the tests: "Show" has to be the session's name again after a run, and
  // strip 1 is the one the crash case reports, which is how "Kick" gets into its text. 64 frames
  // at 48 kHz give the 1333 µs period that the channel counts are worked out from.
  FakeRig() {
    st.device = proto::DeviceInfo{"virtual:desk", "Desk"};
    st.device_state = proto::device_state::Open{48000, 8, 8, 64};
    st.session.name = "Show";
    proto::Strip kick;
    kick.id = proto::StripId{1};
    kick.name = "Kick";
    st.strips.push_back(kick);
  }

  const proto::MixerState& state() const override { return st; }
  std::uint8_t p_cores() const override { return 0; }
  proto::MixerState with_states() override { return st; }
  void autosave(const proto::MixerState&) override {}
  void set_bench_mute(bool on) override { bench_mute = on; }
  bool outputs_silent() override { return silent; }
  void bench_slot(bool) override {}
  std::optional<std::string> open_test_session(std::uint16_t k,
                                               const proto::MixerState& kept) override {
    // The real builder is asked only for its error; what it builds is dropped. A refusal returns
    // before the push below, so `opened` lists just the sessions that did open.
    if (build)
      if (auto built = test_session(k, kept, {}); !built) return built.error();
    opened.push_back(k);
    // The name is the one thing changed here, which is enough to show later whether the kept
    // session was put back.
    st.session.name = "Benchmark";
    return std::nullopt;
  }
  bool load_mute_over() override { return mute_over; }
  bool all_chains_running() override { return chains; }
  // Derived from the device state, so a case that sets the device to Lost or Closed stops the
  // stream with the same assignment.
  bool stream_running() override {
    return std::holds_alternative<proto::device_state::Open>(st.device_state);
  }
  void cut() override {}
  // Leaves the queue empty, so an event is handed out once.
  std::vector<perf::Event> take_events() override { return std::exchange(queued, {}); }
  void clear_stalls() override {}
  void restart_level_watch() override { ++level_watches; }
  // Puts back the session record alone, because opening a test session changed nothing else.
  // `reopen` comes last so that its changes survive and are there for the driver to find.
  void open_kept(const proto::MixerState& kept) override {
    ++kept_opened;
    st.session = kept.session;
    if (reopen) reopen(st);
  }
  void give_back_states(const proto::PluginStates&) override { ++states_given_back; }
  proto::BenchResult rig_result(const Runner& r, std::uint64_t unix_now) override {
    proto::BenchResult res;
    res.at = unix_now;
    res.machine = r.machine;
    res.spec = r.spec;
    res.rate = 48000;
    res.block = 64;
    return res;
  }
  std::optional<proto::MemoryLoad> memory_now() override { return std::nullopt; }
  void save(std::string_view stem, const proto::BenchResult& res) override {
    saved.emplace_back(std::string(stem), res);
  }
  // Applies a benchmark delta by replacing the whole benchmark state. Progress is recorded only
  // while a run is present, so the closing delta, which has none, never becomes the last entry of
  // `published`. Other deltas are ignored.
  void emit(proto::Delta d) override {
    if (const auto* n = std::get_if<proto::delta::Notice>(&d)) notices.push_back(n->text);
    if (const auto* b = std::get_if<proto::delta::Benchmark>(&d)) {
      st.benchmark = *b->benchmark;
      if (st.benchmark.run) published.push_back(*st.benchmark.run);
    }
  }
  void saved_is_current() override { ++saved_current; }
};

// Runs ticks every 0.5 s; every 10 s the device reports a block whose p99 callback time is
// `us_per_channel` × k of the last test session opened.
struct Bench {
  FakeRig rig;
  std::optional<Runner> slot;
  Ns now = 0;
  std::uint64_t unix0 = 1'700'000'000;
  // At 5 µs, 213 channels take 1065 µs and are the most that leave 20 % of 1333 µs spare; on the
  // ladder's grid of 8 that makes 208.
  double us_per_channel = 5.0;
  bool reporting = true;  // the device sends its block reports
  std::function<void(Bench&)> each_tick;

  void start(proto::BenchSpec spec) {
    cap_bench_kinds(spec);
    slot.emplace(spec, unix(), rig.st.thermal, "studio", now, quiet_host());
    // A session soak opens no test session to take a count from, so it is set by hand; 8 is the
    // count its closing notice is expected to name.
    if (spec.mode == proto::BenchMode::Soak && spec.soak_session) slot->soak_k = 8;
  }
  // Whole seconds: the division drops the half, so two ticks in a row can share a stamp.
  std::uint64_t unix() const { return unix0 + now / kS; }
  perf::ev::Block block() const {
    perf::ev::Block b;
    // Before any test session is open, and all through a session soak, the load is that of 8
    // channels, or 40 µs.
    const std::uint16_t k = rig.opened.empty() ? 8 : rig.opened.back();
    b.p99_us = static_cast<std::uint32_t>(us_per_channel * k);
    b.p50_us = b.p99_us / 2;
    // The maximum equals the p99, so 256 channels give 1280 µs and still stay under the 1333 µs
    // period: that step fails for too little spare, not for a block over its period.
    b.max_us = b.p99_us;
    b.block = 64;
    b.rate = 48000;
    return b;
  }
  // The order matters: the hook sees the new time but the phase the last tick left, and what it
  // changes, `reporting` included, already counts for this tick's report and for the driver.
  void tick() {
    now += kTick;
    if (each_tick) each_tick(*this);
    if (slot && reporting && now % (10 * kS) == 0)
      slot->meter.on_event(block(), unix(), now, rig.st, 0);
    bench_tick(slot, rig, unix(), now);
  }
  // The limit is virtual time. A run that hangs ends the loop with the slot still filled, which
  // the callers' check of `slot` then shows.
  void run_until_done(Ns limit = 4 * 3600 * kS) {
    while (slot && now < limit) tick();
  }
  void run_until(std::function<bool()> p) {
    // The slot is tested before `p` is called, so a predicate may read `b.slot` without a check of
    // its own. 100000 ticks are about 13.9 hours of virtual time.
    for (int i = 0; i < 100000 && slot && !p(); ++i) tick();
  }
};

// The steps in order: 128 passes with 52 % spare, 256 fails with 4 %, 192 passes with 28 %, 224
// fails with 16 %, 208 passes and 216 fails. With 8 between the best pass and the lowest failure
// the search is over, and the second 208 is the confirm.
TEST(Driver, LadderRunsToAHoldAndBringsTheSessionBack) {
  test::LogCapture log;
  Bench b;
  b.rig.st.benchmark.result = proto::BenchResult{};  // an older result, replaced
  b.start({});
  b.run_until_done();
  ASSERT_FALSE(b.slot);
  // 5 µs a channel of a 1333 µs period: 208 holds 22 % spare, 216 only 19 %.
  EXPECT_EQ(b.rig.opened, (std::vector<std::uint16_t>{128, 256, 192, 224, 208, 216, 208}));
  ASSERT_EQ(b.rig.notices.size(), 1u);
  EXPECT_EQ(b.rig.notices[0],
            "Benchmark done: 208 full channels held, plan with about 160 (Settings › Performance "
            "› Benchmark)");
  EXPECT_EQ(b.rig.bench_mute, false);
  EXPECT_EQ(b.rig.kept_opened, 1);
  EXPECT_EQ(b.rig.st.session.name, "Show");
  EXPECT_EQ(b.rig.saved_current, 1);
  const auto& bench = b.rig.st.benchmark;
  EXPECT_FALSE(bench.run);
  EXPECT_FALSE(bench.error);
  ASSERT_TRUE(bench.result);
  EXPECT_EQ(bench.result->max_k, 208);
  // The limit comes from the lowest count that failed, 216, although the confirm itself passed.
  EXPECT_EQ(bench.result->limit,
            proto::BenchLimit{proto::bench_limit::Headroom{proto::Limit::Engine}});
  ASSERT_EQ(b.rig.saved.size(), 1u);
  EXPECT_EQ(b.rig.saved[0].first, "benchmark");
  EXPECT_EQ(b.rig.saved[0].second, *bench.result);
  EXPECT_TRUE(log.logged("benchmark done max=208 recommended=160 limit=Headroom(Engine) secs="));
  // The result's ladder rows replay through the ladder to the same count.
  Ladder replay;
  for (const auto& step : bench.result->ladder) {
    ASSERT_EQ(rung_k(replay.rung), step.count);
    // A row keeps no limit, only whether it held, so each failure is rebuilt as Headroom. That
    // fits this run, where every failure was one of spare.
    replay.after(step.held
                     ? Verdict{Pass{}}
                     : Verdict{proto::BenchLimit{proto::bench_limit::Headroom{step.stats.by}}},
                 step.stats);
  }
  EXPECT_EQ(replay.result({}).max_k, bench.result->max_k);
  // Progress went out only when it changed, each step's k in turn.
  for (std::size_t i = 1; i < b.rig.published.size(); ++i)
    EXPECT_NE(b.rig.published[i], b.rig.published[i - 1]);
  // Seven, not six: the confirm of 208 counts as a step of its own.
  EXPECT_EQ(b.rig.published.back().tried.size(), 7u);
}

// Each case breaks one thing through its hook and expects the same ending: its text in the notice
// and in the error, the mute lifted, no file written and the earlier result untouched.
TEST(Driver, StopsWithTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(Bench&)> each_tick;
    std::string text;
  };
  const Case cases[] = {
      {"cancel in loading",
       [](Bench& b) {
         if (b.slot && b.slot->phase == proto::BenchPhase::Loading) b.slot->fail("cancelled");
       },
       "cancelled"},
      {"too hot",
       [](Bench& b) {
         if (b.now == 30 * kS) b.rig.st.thermal = proto::Thermal::Serious;
       },
       "the computer got too hot to measure"},
      {"a plug-in crashed",
       [](Bench& b) {
         if (b.now == 30 * kS && b.slot)
           b.slot->meter.on_event(perf::ev::StripTrouble{1, 1, proto::StripId{1}}, b.unix(), b.now,
                                  b.rig.st, 0);
       },
       "a plugin on Kick crashed or hung: the run stopped"},
      {"device away over 15 s",
       [](Bench& b) {
         if (b.now == 30 * kS) b.rig.st.device_state = proto::device_state::Lost{};
       },
       "the audio device went away"},
      {"outputs stay loud", [](Bench& b) { b.rig.silent = false; }, "the outputs didn't go silent"},
      {"plugins never load", [](Bench& b) { b.rig.chains = false; },
       "the plugins didn't all load within a minute"},
      {"device never back", [](Bench& b) { b.rig.mute_over = b.now > 3600 * kS; },
       "the audio device didn't come back within a minute"},
      {"no device open when the session is set aside",
       [](Bench& b) {
         // The hook runs before the driver, so the device is already closed at the driver's very
         // first tick. The builder case below uses the same moment.
         if (b.now == kTick) b.rig.st.device_state = proto::device_state::Closed{};
       },
       "its state can't be built: no audio device is open"},
      {"the builder fails",
       [](Bench& b) {
         if (b.now != kTick) return;
         b.rig.st.device_state = proto::device_state::Open{48000, 8, 1, 64};
         // Sends the session through the real builder, which refuses it because the device set
         // above has a single output.
         b.rig.build = true;
       },
       "its state can't be built: more outputs than the device's 1"},
      {"no block reports while measuring",
       [](Bench& b) {
         if (b.slot && b.slot->phase == proto::BenchPhase::Measuring) b.reporting = false;
       },
       "the audio device stopped reporting"},
  };
  for (const auto& c : cases) {
    Bench b;
    proto::BenchResult old;
    // A count these runs don't reach, so the comparison below can tell the old result from a new
    // one.
    old.max_k = 64;
    b.rig.st.benchmark.result = old;
    b.each_tick = c.each_tick;
    b.start({});
    // Longer than the hour for which one case holds back the end of the load mute.
    b.run_until_done(2 * 3600 * kS);
    ASSERT_FALSE(b.slot) << c.name;
    ASSERT_FALSE(b.rig.notices.empty()) << c.name;
    EXPECT_EQ(b.rig.notices.back(), "Benchmark stopped: " + c.text + ". Your session is back.")
        << c.name;
    EXPECT_EQ(b.rig.st.benchmark.error, c.text) << c.name;
    EXPECT_EQ(b.rig.st.benchmark.result, old) << c.name;  // the last result stays
    EXPECT_EQ(b.rig.bench_mute, false) << c.name;
    EXPECT_TRUE(b.rig.saved.empty()) << c.name;
  }
}

TEST(Driver, CancelInLoadingOpensNoOtherSession) {
  Bench b;
  b.start({});
  b.run_until([&] { return b.slot->phase == proto::BenchPhase::Loading; });
  // Keeps the load from finishing, so the cancel has to act while the driver is still waiting for
  // it.
  b.rig.mute_over = false;  // still loading
  b.slot->fail("cancelled");
  b.tick();
  // One tick after the cancel the run is still there but already restoring: the slot empties only
  // when the session is back.
  ASSERT_TRUE(b.slot);
  EXPECT_EQ(b.slot->phase, proto::BenchPhase::Restoring);
  b.rig.mute_over = true;
  b.run_until_done();
  EXPECT_EQ(b.rig.opened, (std::vector<std::uint16_t>{128}));
  EXPECT_EQ(b.rig.kept_opened, 1);
}

TEST(Driver, ADeviceAwayFor15sDoesNotStopTheRun) {
  Bench b;
  b.each_tick = [](Bench& x) {
    if (x.now == 30 * kS) x.rig.st.device_state = proto::device_state::Lost{};
    // Back after 14 s, one second inside the limit that ends the run in the stops above. The hook
    // comes first in a tick, so the driver last sees the device lost at 43.5 s.
    if (x.now == 44 * kS) x.rig.st.device_state = proto::device_state::Open{48000, 8, 8, 64};
  };
  b.start({});
  b.run_until_done();
  ASSERT_EQ(b.rig.notices.size(), 1u);
  EXPECT_EQ(b.rig.notices[0].rfind("Benchmark done: 208", 0), 0u) << b.rig.notices[0];
}

TEST(Driver, SoakOfTestChannelsRunsItsLengthAndKeepsItsFile) {
  Bench b;
  proto::BenchSpec spec;
  spec.mode = proto::BenchMode::Soak;
  // 16 channels cost 80 µs of 1333, so nothing disturbs the soak and its notice can say "no
  // events".
  spec.soak_k = 16;
  spec.soak_secs = 60;
  b.start(spec);
  b.run_until_done();
  EXPECT_EQ(b.rig.opened, (std::vector<std::uint16_t>{16}));
  ASSERT_EQ(b.rig.notices.size(), 1u);
  EXPECT_EQ(b.rig.notices[0], "Soak done: 16 channels held 0:01:00, no events");
  ASSERT_TRUE(b.rig.st.benchmark.soak);
  const auto& soak = *b.rig.st.benchmark.soak->soak;
  EXPECT_EQ(soak.end, proto::SoakEnd{proto::soak_end::Completed{}});
  EXPECT_EQ(b.rig.st.benchmark.soak->max_k, 16);
  EXPECT_EQ(b.rig.st.benchmark.soak->limit, proto::BenchLimit{proto::bench_limit::Cap{}});
  // Written when it starts, at each snapshot and at its end; the last one is the result.
  ASSERT_GE(b.rig.saved.size(), 2u);
  // The first file already exists while the soak runs and says so; later writes bring the real
  // end.
  EXPECT_EQ(b.rig.saved.front().second.soak->end, proto::SoakEnd{proto::soak_end::Running{}});
  EXPECT_EQ(b.rig.saved.back().second, *b.rig.st.benchmark.soak);
  // A soak's outcome has its own place and doesn't fill in for a ladder result.
  EXPECT_FALSE(b.rig.st.benchmark.result);
}

TEST(Driver, ShutDownMidSoakLeavesTheStoppedRecord) {
  Bench b;
  proto::BenchSpec spec;
  spec.mode = proto::BenchMode::Soak;
  spec.soak_k = 16;
  spec.soak_secs = 3600;
  b.start(spec);
  b.run_until([&] { return b.slot->phase == proto::BenchPhase::Soaking && b.now > 200 * kS; });
  // Called in place of a tick, as no further ticks follow at a shutdown; the record's end has to
  // be written by this call itself.
  soak_shut_down(*b.slot, b.rig, b.unix(), b.now);
  ASSERT_FALSE(b.rig.saved.empty());
  EXPECT_EQ(b.rig.saved.back().second.soak->end,
            proto::SoakEnd{proto::soak_end::Stopped{"the engine shut down"}});
  EXPECT_TRUE(b.rig.notices.empty());  // the engine exits without restoring
  ASSERT_TRUE(b.slot->kept);
  EXPECT_EQ(b.slot->kept->session.name, "Show");  // what the last autosave is to hold
}

// A session soak's restore unmutes once the outputs have been quiet for 7 s; outputs that
// stay loud, or report nothing, are unmuted 60 s after the restore began.
TEST(Driver, SessionSoakUnmutesOnceTheOutputsAreQuiet) {
  const struct {
    const char* what;
    // 0.0001 counts as quiet and 0.5 as loud. With no value the hook below does nothing, so
    // `levels_seen` isn't set by it.
    std::optional<float> level;  // none: no meter report comes
    Ns min, max;                 // from the restore's start to the unmute
  } cases[] = {
      {"quiet at once", 0.0001f, 7 * kS, 9 * kS},
      {"a plug-in's tail rings on", 0.5f, 59 * kS, 61 * kS},
      {"no level reports", std::nullopt, 59 * kS, 61 * kS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    proto::BenchSpec spec;
    spec.mode = proto::BenchMode::Soak;
    spec.soak_session = true;
    spec.soak_secs = 60;
    b.start(spec);
    b.run_until([&] { return b.slot->phase == proto::BenchPhase::Restoring; });
    EXPECT_TRUE(b.rig.opened.empty());  // the user's own session ran
    // Plays the owner's meter reports on each tick before the driver looks. It takes the maximum
    // because `loudest` is a peak since the last restart.
    b.each_tick = [&c](Bench& x) {
      if (!x.slot || !c.level) return;
      x.slot->levels_seen = true;
      x.slot->loudest = std::max(x.slot->loudest, *c.level);
    };
    // One tick more, so that the restore has begun before its start time and the count of level
    // watches are taken.
    b.tick();
    const Ns began = b.now;
    const int watches = b.rig.level_watches;
    b.run_until_done();
    EXPECT_GT(b.now - began, c.min);
    EXPECT_LE(b.now - began, c.max);
    // The level watch is kept going on every tick of the wait.
    EXPECT_GE(b.rig.level_watches - watches, static_cast<int>((b.now - began) / kTick) - 1);
    // The session was never replaced, so nothing is reopened: only the plug-in settings go back.
    // That is also why the saved form isn't renewed at the end, unlike after a ladder.
    EXPECT_EQ(b.rig.states_given_back, 1);
    EXPECT_EQ(b.rig.kept_opened, 0);
    EXPECT_EQ(b.rig.bench_mute, false);
    ASSERT_EQ(b.rig.notices.size(), 1u);
    EXPECT_EQ(b.rig.notices[0], "Soak done: Show (8 channels) held 0:01:00, no events");
    EXPECT_EQ(b.rig.saved_current, 0);
  }
}

// The console after the restore is checked against the one kept; a difference is logged
// with the fields that differ, and nothing is corrected.
TEST(Driver, ASessionThatComesBackOtherwiseIsLogged) {
  const struct {
    const char* what;
    // A null entry becomes an empty function, which `open_kept` skips, so the first case comes
    // back unchanged.
    std::function<void(proto::MixerState&)> reopen;
    std::string logged;  // empty: no error
  } cases[] = {
      {"the same session", nullptr, ""},
      {"Mute All switched meanwhile", [](proto::MixerState& s) { s.mute_all = !s.mute_all; }, ""},
      {"a strip and the tempo changed",
       [](proto::MixerState& s) {
         s.strips.front().name = "Snare";
         s.tempo_bpm = 90;
       },
       "benchmark: the session back differs from the one kept fields=strips,tempo_bpm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case, so a line logged by an earlier one can't satisfy or spoil this
    // one.
    test::LogCapture log;
    Bench b;
    b.rig.reopen = c.reopen;
    b.start({});
    // By Loading the session has been set aside, so there is a kept one to compare with;
    // cancelling here keeps the case short.
    b.run_until([&] { return b.slot->phase == proto::BenchPhase::Loading; });
    b.slot->fail("cancelled");
    b.run_until_done();
    ASSERT_FALSE(b.slot);
    if (c.logged.empty())
      EXPECT_FALSE(log.logged("differs")) << c.what;
    else
      EXPECT_TRUE(log.logged_exactly(c.logged));
    if (c.reopen) {
      EXPECT_NE(b.rig.st.session.name, "Benchmark");
    }
  }
}

}  // namespace
}  // namespace engine::benchmark
