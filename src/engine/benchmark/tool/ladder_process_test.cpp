// cv-bench as a new user would run it: the real engine under its supervisor
// (`--engine --supervise`) on a virtual duplex device (48 kHz, a thread clock) playing a sine
// through one strip into a WAV file, in a private network namespace with a temporary HOME.
// The ladder ends with its notice, the result survives a restart, and the user hears nothing
// from the mute to the restore, then the sine again. An engine killed mid-run is started
// again by the supervisor, as after a crash.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/engine/benchmark/ladder.hpp"
#include "src/engine/benchmark/soak.hpp"
#include "src/engine/owner/bench_files.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "platform/ns/ns_testing.hpp"
#include "src/engine/testing/process_tree.hpp"
#include "src/engine/testing/sink_wav.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/serde/api.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::test::snapshot;
using engine::test::wait_for;

bool send(std::string_view line) {
  return engine::test::send_line(line);
}

// The peak of the left channel in each 100 ms window, dBFS (−400 for digital silence).
std::vector<double> window_peaks(const fs::path& wav) {
  const auto w = engine::test::read_wav(wav);
  if (!w.opened) return {};
  const std::size_t win = static_cast<std::size_t>(w.rate) / 10;
  std::vector<double> out;
  for (std::size_t at = 0; at + win <= w.left.size(); at += win) {
    float peak = 0;
    for (std::size_t i = at; i < at + win; ++i) peak = std::max(peak, std::abs(w.left[i]));
    out.push_back(peak > 0 ? 20 * std::log10(peak) : -400.0);
  }
  return out;
}

// Runs cv-bench with `args`; its exit status and what it printed.
std::pair<int, std::string> cv_bench(const std::string& args) {
  std::string out;
  FILE* p = ::popen((std::string(CV_BENCH) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The process id the engine's Hello gives, once it listens; -1 when none answers.
pid_t engine_pid() {
  engine::test::LineClient c(27420, {.retry = 15s});
  const auto line = c.line();
  if (!line) return -1;
  const auto read = proto::read_to_ui(*line);
  if (!read) return -1;
  const auto* h = std::get_if<proto::to_ui::Hello>(&*read);
  return h ? static_cast<pid_t>(h->hello.pid) : -1;
}

// The first notice a new client is given right after its snapshot, if any within a second.
std::optional<std::string> greeting() {
  engine::test::LineClient c(27420, {.retry = 10s});
  if (!c.line() || !c.line()) return std::nullopt;
  const auto line = c.line(1s);
  if (!line) return std::nullopt;
  const auto read = proto::read_to_ui(*line);
  if (!read) return std::nullopt;
  const auto* d = std::get_if<proto::to_ui::Delta>(&*read);
  if (!d) return std::nullopt;
  const auto* n = std::get_if<proto::delta::Notice>(d->delta.get());
  if (!n) return std::nullopt;
  return n->text;
}

// The verdicts the engine logged for the run's measured steps, in order, unsure ones left
// out as the ladder's rows leave them out.
std::vector<std::string> logged_verdicts(const std::string& log) {
  std::vector<std::string> out;
  constexpr std::string_view kStep = "benchmark step measured k=", kVerdict = " verdict=";
  for (auto at = log.find(kStep); at != std::string::npos; at = log.find(kStep, at + 1)) {
    const auto v = log.find(kVerdict, at);
    const auto end = log.find(" stats=", v);
    if (v == std::string::npos || end == std::string::npos) continue;
    std::string verdict = log.substr(v + kVerdict.size(), end - v - kVerdict.size());
    if (verdict != "unsure") out.push_back(std::move(verdict));
  }
  return out;
}

// Judges the result's ladder rows again, one after the other, as the run did: every row is
// the ladder's next rung and gets its recorded verdict, and the ladder ends at the same count.
// A row the engine failed as Engine with no overrun in its stats was measured while the
// device was closed (a stall on a loaded machine reopens it), which the stats don't keep:
// that row keeps the logged verdict.
void replay(const proto::BenchResult& result, const std::vector<std::string>& logged,
            std::uint16_t top) {
  namespace bm = engine::benchmark;
  bm::Ladder ladder{top};
  ASSERT_FALSE(result.ladder.empty());
  ASSERT_EQ(logged.size(), result.ladder.size());
  for (std::size_t i = 0; i < result.ladder.size(); ++i) {
    const auto& step = result.ladder[i];
    SCOPED_TRACE(step.count);
    ASSERT_FALSE(bm::finished(ladder.rung));
    ASSERT_EQ(bm::rung_k(ladder.rung), step.count);
    const bool confirm = std::holds_alternative<bm::rung::Confirm>(ladder.rung);
    bm::Judged j = bm::judge(step.stats, true, 1000, confirm, result.spec.mode, false);
    ASSERT_TRUE(j.verdict);
    if (logged[i] == "fail Engine" && step.stats.over_period == 0)
      j.verdict = bm::Verdict{proto::BenchLimit{proto::bench_limit::Engine{}}};
    EXPECT_EQ(bm::verdict_name(*j.verdict), logged[i]);
    ASSERT_EQ(std::holds_alternative<bm::Pass>(*j.verdict), step.held);
    ladder.after(*j.verdict, step.stats);
  }
  ASSERT_TRUE(bm::finished(ladder.rung));
  const proto::BenchResult again = ladder.result(result);
  EXPECT_EQ(again.max_k, result.max_k);
  EXPECT_EQ(again.recommended, result.recommended);
  EXPECT_EQ(again.limit, result.limit);
}

class CvBench : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ns::testing::private_net())
      GTEST_SKIP() << "needs a private network namespace (root)";
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    wav_ = engine_.home() / "out.wav";
    setup_ = engine_.home() / "audio.ron";
    std::ofstream(setup_) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", "
                             "inputs: 2, outputs: 2, frames: 64, "
                             "source: Sine(hz: 1000, amplitude: 0.251188643), "
                             "sink: Wav(path: \""
                          << wav_.string() << "\"))])";
    start();
  }
  void TearDown() override {
    engine_.kill_hard();  // the supervisor
    engine::test::end_children(0ms);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // `corvalune --engine --supervise`, as a user starts it, once what an earlier supervisor
  // left has ended; returns when its engine serves a snapshot.
  void start() {
    engine::test::end_children(5s);
    std::vector<std::string> env{"CV_VIRTUAL_AUDIO=" + setup_.string(), "CV_RT=off"};
    ASSERT_TRUE(engine_.spawn(CV_EXE, std::move(env), {"--supervise"}));
    ASSERT_TRUE(wait_for([] { return snapshot().has_value(); }, 20s)) << engine_.log();
    engine_pid_ = engine_pid();
    ASSERT_GT(engine_pid_, 0) << engine_.log();
  }
  // SIGKILL to the engine, as a crash ends it; the supervisor starts it again with
  // --respawn. Returns when the new engine serves a snapshot.
  void kill_engine() {
    const pid_t killed = engine_pid_;
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_TRUE(wait_for(
        [&] {
          engine_pid_ = engine_pid();
          return engine_pid_ > 0 && engine_pid_ != killed;
        },
        30s))
        << engine_.log();
    EXPECT_EQ(engine::test::cmdline(engine_pid_),
              (std::vector<std::string>{CV_EXE, "--engine", "--respawn"}));
    EXPECT_NE(engine_.log().find("engine exited (signal: 9 (SIGKILL)), respawning in"),
              std::string::npos);
    ASSERT_TRUE(wait_for([] { return snapshot().has_value(); }, 20s)) << engine_.log();
  }
  // The user's console: the sine on input 1 through one strip to outputs 1-2.
  void user_console() {
    ASSERT_TRUE(wait_for([] {
      const auto s = snapshot();
      return s && !s->devices.empty();
    })) << engine_.log();
    ASSERT_TRUE(send(R"({"SelectDevice":{"id":"bench:desk","name":"Desk"}})"));
    ASSERT_TRUE(wait_for([] {
      const auto s = snapshot();
      return s && proto::open_of(s->device_state);
    })) << engine_.log();
    ASSERT_TRUE(send(R"({"AddStrip":"Mono"})"));
    const auto console = snapshot();
    ASSERT_TRUE(console && console->strips.size() == 1);
    const std::string id = std::to_string(console->strips[0].id.value);
    ASSERT_TRUE(send(
        R"({"Connect":{"from":{"Hw":{"device":"bench:desk","channel":0,"width":"Mono"}},"to":{"Strip":)" +
        id + "}}}"));
    ASSERT_TRUE(send(
        R"({"Connect":{"from":{"Strip":{"id":)" + id +
        R"(,"send":{"Post":{"level_db":0.0}}}},"to":{"Hw":{"device":"bench:desk","channel":0,"width":"Stereo"}}}})"));
    ASSERT_TRUE(
        send(R"({"SetLevels":{"strip":)" + id + R"(,"fader_db":0.0,"mute":null,"pan":null}})"));
  }
  fs::path config() const { return engine_.home() / ".local/share/io.corvalune.corvalune"; }

  engine::test::EngineProcess engine_{"cv-bench"};  // runs the supervisor
  pid_t engine_pid_ = -1;
  fs::path wav_, setup_;
};

// A ladder topped low (`cv-bench ladder --top`), so its work is bounded on any machine: left to
// itself it climbs as far as the machine lets it, to 512 and a confirm there on a large one.
class CvBenchTopped : public CvBench {
 protected:
  static constexpr int kTop = 16;
};

TEST_F(CvBenchTopped, TheLadderEndsWithItsResultAndTheUsersSoundBack) {
  user_console();
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(2s);

  // The sink file starts again with each stream open; count them across the run.
  const std::size_t opens_before = engine_.logged("audio stream open");
  const auto [code, out] = cv_bench("ladder --top " + std::to_string(kTop));
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("Benchmark done: "), std::string::npos) << out;
  EXPECT_NE(out.find("channels  held"), std::string::npos) << out;
  // The sine plays again for a while before the engine stops.
  std::this_thread::sleep_for(3s);

  const auto state = snapshot();
  ASSERT_TRUE(state && state->benchmark.result) << engine_.log();
  const proto::BenchResult result = *state->benchmark.result;
  EXPECT_FALSE(state->benchmark.run.has_value());
  for (const auto& step : result.ladder) EXPECT_LE(step.count, kTop) << "a rung above the top";
  replay(result, logged_verdicts(engine_.log()), kTop);
  ASSERT_EQ(state->strips.size(), 1u);
  // A quit: the supervisor stops its engine and waits for it.
  ASSERT_TRUE(engine_.stop(30s)) << engine_.log();
  // Counted once the engine is gone: a reopen up to its stop starts the file again too.
  const bool reopened = engine_.logged("audio stream open") > opens_before;

  // The sink file starts again whenever the stream is opened again (a stall on a loaded
  // machine does that), so it holds the run's last stretch at least: silence from the mute
  // (or the reopen) to the restore, then the sine at its level until the engine stopped. No
  // sound leaks in between.
  const std::vector<double> peaks = window_peaks(wav_);
  ASSERT_FALSE(peaks.empty());
  std::vector<std::pair<bool, std::size_t>> runs;  // sounding?, windows of 100 ms
  for (const double p : peaks) {
    const bool sound = p > -60;
    if (runs.empty() || runs.back().first != sound) runs.emplace_back(sound, 0);
    ++runs.back().second;
  }
  // The engine's stop fades the outputs out: the last silent windows are that fade.
  if (runs.size() > 1 && !runs.back().first && runs.back().second < 15) runs.pop_back();
  ASSERT_GE(runs.size(), 2u);
  ASSERT_LE(runs.size(), 4u) << "at most: silence, sound, the run's silence, sound";
  EXPECT_TRUE(runs.back().first);
  EXPECT_GE(runs.back().second, 20u);     // the sine back for 2 s and more
  // And a run of over 5 s heard as silence before it, unless a stall reopened the stream
  // (the file then holds only what came after).
  if (!reopened) {
    EXPECT_GE(runs.end()[-2].second, 50u);
  }
  // The level at the end: the sine's −12 dBFS peak with the centre pan's −3 dB.
  const double expected = 20 * std::log10(0.251188643) - 3.0;
  std::size_t from = 0;
  for (std::size_t r = 0; r + 1 < runs.size(); ++r) from += runs[r].second;
  double level = -400;
  // Past its fade-in, short of the stop's fade-out.
  for (std::size_t i = from + 5; i + 3 < from + runs.back().second; ++i)
    level = std::max(level, peaks[i]);
  EXPECT_NEAR(level, expected, 0.5);

  // The file holds what the state showed, and a restart reads it back.
  EXPECT_EQ(engine::load_bench(config() / std::string(engine::kBenchFile)), result);
  start();
  const auto again = snapshot();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->benchmark.result, result);
}

// A soak from the terminal ends with the notice its file's record calls for.
TEST_F(CvBench, ASoakPrintsTheNoticeOfItsRecord) {
  user_console();
  if (HasFatalFailure()) return;
  const auto [code, out] = cv_bench("soak --k 16 --secs 60");
  const auto saved = engine::load_bench(config() / std::string(engine::kSoakFile));
  ASSERT_TRUE(saved && saved->soak) << out;
  EXPECT_EQ(saved->soak->k, 16u);
  // Completed, or stopped by what a loaded machine did meanwhile (the tool then exits 1):
  // closed either way.
  EXPECT_FALSE(std::holds_alternative<proto::soak_end::Running>(saved->soak->end));
  const bool stopped = std::holds_alternative<proto::soak_end::Stopped>(saved->soak->end);
  EXPECT_EQ(code, stopped ? 1 : 0) << out;
  EXPECT_NE(out.find(engine::benchmark::soak_notice(*saved->soak)), std::string::npos) << out;
  const auto s = snapshot();
  ASSERT_TRUE(s && s->benchmark.soak);
  EXPECT_EQ(*s->benchmark.soak, *saved);
}

std::string start_line(proto::BenchSpec spec) {
  return serde::to_json(proto::Command{proto::cmd::StartBenchmark{std::move(spec)}});
}

proto::BenchSpec soak_of(std::uint16_t k, std::uint32_t secs) {
  proto::BenchSpec soak;
  soak.mode = proto::BenchMode::Soak;
  soak.soak_k = k;
  soak.soak_secs = secs;
  return soak;
}

// A soak with plug-ins in it: its snapshots name the plug-in host processes and their memory.
TEST_F(CvBench, ASoakWithPluginsNamesTheirProcessesMemory) {
  user_console();
  if (HasFatalFailure()) return;
  proto::BenchSpec soak = soak_of(8, 120);
  soak.plugins = {{proto::InsertKind{proto::insert::TestDelay{1}}, 1, proto::Width::Mono, {}}};
  ASSERT_TRUE(send(start_line(soak)));
  const fs::path soak_file = config() / std::string(engine::kSoakFile);
  std::optional<proto::MemoryLoad> memory;
  ASSERT_TRUE(wait_for(
      [&] {
        const auto saved = engine::load_bench(soak_file);
        if (!saved || !saved->soak || saved->soak->snaps.empty()) return false;
        memory = saved->soak->snaps.front().memory;
        return true;
      },
      150s))
      << engine_.log();
  ASSERT_TRUE(memory);
  EXPECT_GE(memory->plugin_count, 1u);
  EXPECT_GT(memory->plugins, 0u);
  EXPECT_GT(memory->engine, 0u);
  ASSERT_TRUE(send(serde::to_json(proto::Command{proto::cmd::CancelBenchmark{}})));
  ASSERT_TRUE(wait_for(
      [] {
        const auto s = snapshot();
        return s && !s->benchmark.run;
      },
      60s))
      << engine_.log();
}

// Killed in the middle of a run, the engine comes back (its supervisor restarts it) with the
// user's session: after a soak every output muted and the soak closed as stopped; after a
// ladder step just the session.
TEST_F(CvBench, AKilledRunGivesTheUsersSessionBack) {
  user_console();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(send(start_line(soak_of(8, 60))));
  const fs::path soak_file = config() / std::string(engine::kSoakFile);
  ASSERT_TRUE(wait_for(
      [&] {
        const auto s = snapshot();
        return s && s->benchmark.run && s->benchmark.run->phase == proto::BenchPhase::Soaking &&
               engine::load_bench(soak_file).has_value();
      },
      60s))
      << engine_.log();
  kill_engine();
  if (HasFatalFailure()) return;
  auto s = snapshot();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->mute_all);
  EXPECT_EQ(s->strips.size(), 1u);
  EXPECT_NE(s->session.name, "Benchmark");
  ASSERT_TRUE(s->benchmark.soak && s->benchmark.soak->soak);
  EXPECT_EQ(s->benchmark.soak->soak->end,
            proto::SoakEnd{proto::soak_end::Stopped{"the engine restarted"}});
  EXPECT_FALSE(s->benchmark.run.has_value());
  // Why nothing plays: told to every client that comes while Mute All stays on.
  EXPECT_EQ(greeting(), std::string(engine::kSoakRestarted));
  EXPECT_EQ(greeting(), std::string(engine::kSoakRestarted));

  ASSERT_TRUE(send(serde::to_json(proto::Command{proto::cmd::SetMuteAll{false}})));
  EXPECT_NE(greeting(), std::string(engine::kSoakRestarted));
  ASSERT_TRUE(wait_for([] {
    const auto now = snapshot();
    return now && proto::open_of(now->device_state);
  })) << engine_.log();
  ASSERT_TRUE(send(start_line(proto::BenchSpec{})));
  ASSERT_TRUE(wait_for(
      [] {
        const auto now = snapshot();
        return now && now->benchmark.run &&
               now->benchmark.run->phase == proto::BenchPhase::Measuring;
      },
      60s))
      << engine_.log();
  kill_engine();
  if (HasFatalFailure()) return;
  s = snapshot();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->strips.size(), 1u);
  EXPECT_NE(s->session.name, "Benchmark");
  EXPECT_FALSE(s->mute_all);
}

}  // namespace
