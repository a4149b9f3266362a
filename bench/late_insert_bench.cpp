// A late insert heard at the device: the real executable with one mono strip playing a sine
// through "Test delay" in its plug-in host at the 32-frame block, on a virtual device whose
// outputs go to a WAV file, while busy threads load every core but one. The WAV's left channel
// is then read back and every sample-to-sample step larger than the sine's own steepest one
// plus the late-chunk fade's share of a cut counts as a discontinuity; the engine's own count
// of late chunks comes from its log. Runs in a network namespace of its own (needs root) with a
// temporary HOME, with real-time priority and then as a machine that refuses it. Arguments:
// seconds to record (30), then another executable to run.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/ns/ns_testing.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/engine/testing/sink_wav.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/serde/api.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kBlock = 32, kRate = 48000;
constexpr double kHz = 997.0, kLevel = 0.5;

std::string first_line(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// Busy threads on every core but one, spinning until the object goes.
class Load {
 public:
  explicit Load(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
      });
  }
  ~Load() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }
  std::size_t size() const { return threads_.size(); }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The late chunks the engine logged: the sum of "late=" over its "sandbox chunks late" lines.
std::uint64_t late_chunks(const std::string& log) {
  std::uint64_t sum = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("sandbox chunks late") == std::string::npos) continue;
    const auto at = line.find(" late=");
    if (at != std::string::npos) sum += std::strtoull(line.c_str() + at + 6, nullptr, 10);
  }
  return sum;
}

// Frames written so far by the sink (32-bit float stereo; the header is a few frames' worth).
std::uint64_t frames_in(const fs::path& wav) {
  std::error_code ec;
  const auto size = fs::file_size(wav, ec);
  return ec ? 0 : size / 8;
}

// The strip's health as an index into its variant (Running 1, Late 2); -1 without one.
int health_of(const proto::MixerState& s, proto::StripId id) {
  for (const auto& [strip, h] : s.health)
    if (strip == id) return static_cast<int>(h.index());
  return -1;
}

// `rt`: the engine and the device's clock thread ask for real-time priority; without it they
// run as a machine that refuses it leaves them.
bool measure(const std::string& exe, int seconds, bool rt, std::uint32_t delay) {
  engine::test::EngineProcess engine("late-insert");
  const fs::path wav = engine.home() / "out.wav";
  const fs::path setup = engine.home() / "audio.ron";
  std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", inputs: 2, "
                          "outputs: 2, frames: "
                       << kBlock << ", realtime: " << (rt ? "true" : "false")
                       << ", source: Sine(hz: " << kHz << ", amplitude: " << kLevel
                       << "), sink: Wav(path: \"" << wav.string() << "\"))])";
  std::vector<std::string> env{"CV_VIRTUAL_AUDIO=" + setup.string()};
  if (!rt) env.emplace_back("CV_RT=off");
  if (!engine.spawn(exe, env)) return false;
  if (!engine::test::wait_for([] { return engine::test::snapshot().has_value(); }, 20s))
    return false;
  const auto send = [](proto::Command c) { return engine::test::send_line(serde::to_json(c)); };
  if (!send(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}}) ||
      !engine::test::send_line(R"({"AddStrip":"Mono"})"))
    return false;
  std::optional<proto::MixerState> s;
  if (!engine::test::wait_for(
          [&] {
            s = engine::test::snapshot();
            return s && proto::open_of(s->device_state) && s->strips.size() == 1;
          },
          20s))
    return false;
  proto::Strip strip = s->strips[0];
  const std::string id = std::to_string(strip.id.value);
  if (!engine::test::send_line(
          R"({"Connect":{"from":{"Hw":{"device":"bench:desk","channel":0,"width":"Mono"}},"to":{"Strip":)" +
          id + "}}}") ||
      !engine::test::send_line(
          R"({"Connect":{"from":{"Strip":{"id":)" + id +
          R"(,"send":{"Post":{"level_db":0.0}}}},"to":{"Hw":{"device":"bench:desk","channel":0,"width":"Stereo"}}}})"))
    return false;
  // A delay past the latency budget (3 ms by default) is refused, and its strip never gets
  // the insert: the budget makes room for it first, as the user's offer would.
  if (delay > 0) {
    const float ms = std::ceil(static_cast<float>(delay) * 1000.0f / kRate) + s->budget.ms;
    if (!send(proto::cmd::SetBudget{proto::BudgetMs{ms}})) return false;
  }
  // The one insert the picker offers; the rows play it as offered, with no delay set, and with
  // a delay of 10 ms.
  strip.inserts = {proto::InsertKind{proto::insert::TestDelay{delay}}};
  if (!send(proto::cmd::SetStrip{strip})) return false;
  // Its chain runs, on time or with chunks already late (a machine that refuses real-time).
  int health = -1;
  if (!engine::test::wait_for(
          [&] {
            const auto now = engine::test::snapshot();
            health = now ? health_of(*now, strip.id) : -1;
            return health == 1 || health == 2;
          },
          20s)) {
    const auto now = engine::test::snapshot();
    const proto::Strip* held = now ? proto::find_strip(now->strips, strip.id) : nullptr;
    std::printf(
        "late insert: the insert never ran (health %d, %s)\n", health,
        held && !held->inserts.empty() && held->inserts[0] ? "on its strip" : "not on its strip");
    return false;
  }
  std::this_thread::sleep_for(2s);  // the return's fade-in and the first plan's fades

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t late0 = late_chunks(engine.log());
  std::uint64_t from = 0, to = 0;
  std::string loadavg;
  std::size_t busy = 0;
  {
    Load load(cores - 1);
    busy = load.size();
    std::this_thread::sleep_for(200ms);
    from = frames_in(wav);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    to = frames_in(wav);
    loadavg = first_line("/proc/loadavg");
  }
  // The loads tick logs a chunk count within a second of the chunk.
  std::this_thread::sleep_for(1500ms);
  const std::string log = engine.log();
  const std::uint64_t late = late_chunks(log) - late0;
  engine.stop();

  const auto w = engine::test::read_wav(wav);
  if (!w.opened || w.rate <= 0 || to > w.left.size() || to <= from) {
    std::printf("late insert: the output's WAV could not be read (%zu frames)\n", w.left.size());
    return false;
  }
  // The sine as the output carries it, and the bound the return mix's own test holds: the
  // sine's steepest step plus a cut (at most the inverted return against the dry path, twice
  // the level) spread over the 20 ms fade.
  double peak = 0;
  for (std::uint64_t i = from; i < to; ++i) peak = std::max(peak, std::abs(double(w.left[i])));
  const double fade = static_cast<double>(w.rate) * 20 / 1000;
  const double bound = peak * 2 * std::numbers::pi * kHz / w.rate + 2 * peak / fade + 1e-4;
  std::size_t jumps = 0;
  double worst = 0;
  std::vector<double> at;
  for (std::uint64_t i = from + 1; i < to; ++i) {
    const double step = std::abs(double(w.left[i]) - w.left[i - 1]);
    worst = std::max(worst, step);
    if (step > bound) {
      if (at.size() < 8) at.push_back(static_cast<double>(i - from) / w.rate);
      ++jumps;
    }
  }
  const double secs = static_cast<double>(to - from) / w.rate;
  std::printf(
      "late insert B=%u, delay %u, real-time %s: %.1f s, late chunks %llu (engine), "
      "discontinuities "
      "%zu (worst step %.4f, bound %.4f, level %.3f), load %zu busy threads on %u cores, "
      "loadavg %s, goal 0 discontinuities: %s\n",
      kBlock, delay, rt ? "on" : "off", secs, static_cast<unsigned long long>(late), jumps, worst,
      bound, peak, busy, cores, loadavg.c_str(), jumps == 0 ? "pass" : "short");
  for (const double t : at) std::printf("  discontinuity at %.4f s\n", t);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // scripts/bench hands every benchmark its own flags: those are not ours.
  const bool ours = argc > 1 && argv[1][0] != '-';
  const int seconds = ours ? std::max(1, std::atoi(argv[1])) : 30;
  const std::string exe = ours && argc > 2 ? argv[2] : CV_EXE;
  if (!platform::ns::testing::private_net()) {
    std::printf("late insert: not measured (a network namespace needs root)\n");
    return 0;
  }
  int rc = 0;
  struct Row {
    bool rt;
    std::uint32_t delay;
  };
  for (const Row r : {Row{true, 0}, Row{false, 0}, Row{true, 480}})
    if (!measure(exe, seconds, r.rt, r.delay)) {
      std::printf(
          "late insert B=%u, delay %u, real-time %s: the engine did not come up with its device, "
          "strip and insert\n",
          kBlock, r.delay, r.rt ? "on" : "off");
      rc = 1;
    }
  return rc;
}
