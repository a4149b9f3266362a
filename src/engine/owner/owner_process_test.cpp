// The real engine under crashes: its autosave survives kill -9, a safe start sets it aside
// byte for byte and starts from the default console, and set-asides never overwrite each
// other. Runs inside a private network namespace of this test process with a temporary HOME.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "src/engine/plan/audio/process.hpp"

#include "platform/ns/ns_testing.hpp"
#include "src/engine/session/store.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/engine/testing/sink_wav.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using engine::test::snapshot;
using engine::test::wait_for;

bool send(std::string_view line) {
  return engine::test::send_line(line);
}

class CrashLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ns::testing::private_net())
      GTEST_SKIP() << "needs a private network namespace (root)";
    config_ = engine_.home() / ".local" / "share" / "io.corvalune.corvalune";
  }
  void start(std::vector<std::string> args = {}) {
    ASSERT_TRUE(engine_.spawn(CV_EXE, {"CV_RT=off"}, std::move(args)));
    ASSERT_TRUE(snapshot()) << engine_.log();
  }
  // Adds a strip and waits until the autosave holds it; answers the file's bytes.
  std::string autosaved_strips(std::size_t strips) {
    EXPECT_TRUE(send(R"({"AddStrip":"Mono"})"));
    const fs::path file = config_ / "autosave.cvsession";
    EXPECT_TRUE(wait_for([&] {
      return fs::exists(file) && snapshot().value_or(proto::MixerState{}).strips.size() == strips;
    })) << engine_.log();
    // The file as the engine last wrote it: wait until it stops changing.
    std::this_thread::sleep_for(1500ms);
    return slurp(file);
  }
  std::vector<fs::path> recovered() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(config_ / "sessions" / "Recovered", ec))
      out.push_back(e.path());
    return out;
  }

  engine::test::EngineProcess engine_{"owner-crash"};
  fs::path config_;
};

TEST_F(CrashLoop, ThreeKillsThenASafeStartKeepTheAutosaveAside) {
  start();
  const std::string saved = autosaved_strips(1);
  ASSERT_FALSE(saved.empty());
  const auto first = std::chrono::steady_clock::now();
  // Three crashes within 30 s; each start restores the console and leaves the file as it is.
  for (int i = 0; i < 3; ++i) {
    engine_.kill_hard();
    start();
    EXPECT_EQ(snapshot().value_or(proto::MixerState{}).strips.size(), 1u) << engine_.log();
  }
  engine_.kill_hard();
  ASSERT_LT(std::chrono::steady_clock::now() - first, 30s);
  EXPECT_EQ(slurp(config_ / "autosave.cvsession"), saved);

  start({"--safe"});
  EXPECT_TRUE(snapshot().value_or(proto::MixerState{}).strips.empty());
  const auto kept = recovered();
  ASSERT_EQ(kept.size(), 1u) << engine_.log();
  EXPECT_EQ(slurp(kept[0]), saved);

  // A second set-aside within the same second takes a name of its own.
  const std::string again = autosaved_strips(1);
  engine_.kill_hard();
  start({"--safe"});
  const auto both = recovered();
  ASSERT_EQ(both.size(), 2u) << engine_.log();
  std::set<std::string> texts;
  for (const auto& k : both) texts.insert(slurp(k));
  EXPECT_TRUE(texts.contains(saved));
  EXPECT_TRUE(texts.contains(again));
  engine_.kill_hard();
}

// A console whose plug-in holds saved settings: a fresh client's snapshot carries none of them,
// while the engine keeps them (a session saved as another file holds them).
TEST_F(CrashLoop, AFreshClientsSnapshotCarriesNoPlugInSettings) {
  start();
  ASSERT_TRUE(send(R"({"AddStrip":"Mono"})"));
  ASSERT_TRUE(wait_for([] { return snapshot().value_or(proto::MixerState{}).strips.size() == 1; }));
  proto::MixerState saved = *snapshot();
  engine_.kill_hard();
  const proto::InsertKind kind{
      proto::insert::Vst3{.path = "/nowhere/eq.vst3", .name = "EQ", .instance = 1}};
  const std::string bytes = "knobs";
  saved.strips[0].inserts = proto::Inserts{kind};
  saved.plugin_states = {proto::PluginState{
      saved.strips[0].id, 0, kind,
      proto::StateBlob{proto::BlobStream::of_bytes({bytes.begin(), bytes.end()}), {}}}};
  const auto text = engine::session::to_text(saved);
  ASSERT_TRUE(text);
  fs::create_directories(config_);
  std::ofstream(config_ / "autosave.cvsession") << *text;

  start();
  const auto fresh = snapshot();
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->strips.size(), 1u) << engine_.log();
  EXPECT_EQ(fresh->strips[0].inserts, proto::Inserts{kind}) << "the console is the saved one";
  EXPECT_TRUE(fresh->plugin_states.empty()) << "a client sees no plug-in settings";
  ASSERT_TRUE(send(R"({"SaveSessionAs":"Kept"})"));
  const fs::path kept = config_ / "sessions" / "Kept.cvsession";
  ASSERT_TRUE(wait_for([&] { return fs::exists(kept); })) << engine_.log();
  EXPECT_NE(slurp(kept).find("a25vYnM"), std::string::npos)
      << "the engine kept them: " << slurp(kept);
  engine_.kill_hard();
}

// First sound: a 1 kHz sine at -12 dBFS into input 1 of a virtual duplex device, through one
// mono strip, to the output pair 1-2 written to a WAV file. The fader goes to 0 dB, then to
// -10 dB, then the strip is muted; each stretch must show in the file within 0.1 dB.
class FirstSound : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ns::testing::private_net())
      GTEST_SKIP() << "needs a private network namespace (root)";
    wav_ = engine_.home() / "out.wav";
    const fs::path setup = engine_.home() / "audio.ron";
    std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", "
                            "inputs: 2, outputs: 2, frames: 64, "
                            "source: Sine(hz: 1000, amplitude: 0.251188643), "
                            "sink: Wav(path: \""
                         << wav_.string() << "\"))])";
    ASSERT_TRUE(engine_.spawn(CV_EXE, {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"}));
  }
  void TearDown() override { engine_.kill_hard(); }

  engine::test::EngineProcess engine_{"owner-sound"};
  fs::path wav_;
};

// The level of each 10 ms window of the left channel, as the peak of a sine of that RMS, dB.
std::vector<double> window_levels(const fs::path& wav) {
  const auto w = engine::test::read_wav(wav);
  if (!w.opened) return {};
  const std::size_t win = static_cast<std::size_t>(w.rate) / 100;
  std::vector<double> out;
  for (std::size_t start = 0; start + win <= w.left.size(); start += win) {
    double sum = 0;
    for (std::size_t i = start; i < start + win; ++i) {
      const double v = w.left[i];
      sum += v * v;
    }
    const double rms = std::sqrt(sum / win);
    out.push_back(rms > 0 ? 20 * std::log10(rms * std::sqrt(2.0)) : -400.0);
  }
  return out;
}

TEST_F(FirstSound, FaderAndMuteReachTheOutputAndTheMeters) {
  const proto::DeviceInfo desk{"bench:desk", "Desk"};
  ASSERT_TRUE(wait_for([&] {
    const auto s = snapshot();
    return s && std::find(s->devices.begin(), s->devices.end(), desk) != s->devices.end();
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
  const auto levels = [&](const char* fader, const char* mute) {
    return send(std::string(R"({"SetLevels":{"strip":)") + id + R"(,"fader_db":)" + fader +
                R"(,"mute":)" + mute + R"(,"pan":null}})");
  };
  ASSERT_TRUE(levels("0.0", "null"));

  // A client watching the strip's meters sees the input's peak at a 0 dB fader.
  {
    engine::test::LineClient watcher(27420, {.retry = 10s});
    ASSERT_TRUE(watcher.line() && watcher.line());
    ASSERT_TRUE(watcher.send(R"({"WatchMeters":{"strips":[)" + id +
                             R"(],"connections":[]}})"
                             "\n"));
    // Frames while the route fades in read lower; every frame of the steady second after
    // reads the sine's peak, so the loudest frame of that second is the figure.
    float peak = 0;
    std::size_t frames = 0;
    std::optional<std::chrono::steady_clock::time_point> until;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < std::min(until.value_or(give_up), give_up)) {
      const auto line = watcher.line();
      if (!line || !line->starts_with(R"({"Meters":)")) continue;
      auto read = proto::read_to_ui(*line);
      ASSERT_TRUE(read) << *line;
      const auto& m = std::get<proto::to_ui::Meters>(*read).meters;
      if (m.strips.empty() || m.strips[0].second[0] == 0) continue;
      if (!until) until = std::chrono::steady_clock::now() + 1s;
      peak = std::max(peak, m.strips[0].second[0]);
      ++frames;
    }
    EXPECT_GE(frames, 10u);
    EXPECT_NEAR(20 * std::log10(std::max(peak, 1e-9f)), -12.0, 0.1) << engine_.log();
  }
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(levels("-10.0", "null"));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(levels("null", "true"));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(engine_.stop()) << engine_.log();

  const double centre =
      20 *
      std::log10(engine::plan::pan_gains(static_cast<std::uint8_t>(console->pan_law), 0.0f).first);
  const double at_zero = -12.0 + centre, at_minus_ten = at_zero - 10.0;
  const auto w = window_levels(wav_);
  ASSERT_FALSE(w.empty()) << engine_.log();
  // The first window of each stretch, in order, and how many windows each holds.
  const auto stretch = [&](std::size_t from, auto in) {
    std::size_t first = w.size(), n = 0;
    for (std::size_t i = from; i < w.size(); ++i)
      if (in(w[i])) {
        first = std::min(first, i);
        ++n;
      }
    return std::pair{first, n};
  };
  const auto [a, na] = stretch(0, [&](double db) { return std::abs(db - at_zero) <= 0.1; });
  const auto [b, nb] = stretch(a, [&](double db) { return std::abs(db - at_minus_ten) <= 0.1; });
  const auto [m, nm] = stretch(b, [&](double db) { return db < -120.0; });
  EXPECT_GE(na, 50u) << "0 dB stretch";
  EXPECT_GE(nb, 50u) << "-10 dB stretch";
  EXPECT_GE(nm, 50u) << "muted stretch";
  EXPECT_LT(a, b);
  EXPECT_LT(b, m);
}

}  // namespace
