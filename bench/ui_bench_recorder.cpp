// The recorder screen's parts: the Record tab and the player bar per meters frame (a take
// recording and another playing) beside mounting both from nothing, and the waveform outline
// of 4,000 peaks at 300, 1,200 and 4,000 pixels beside a plain min-scan of the bytes. The
// screen itself: its patch operations per fader delta, and a 2,000-take list rendered from
// nothing beside one take added to it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/ui/input_page/linked_testing.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/recorder/screen/screen.hpp"

namespace {

using namespace ui::vdom;
namespace rec = ui::recorder;

// Frames per second; multiplying by it turns seconds into frame positions.
constexpr std::uint64_t kRate = 48000;

// Strip ids start at 1 and hardware inputs at 0, so strip 1 is fed by input 0 and strip 32 by
// input 31, the last of the device's 32.
proto::MixerState recording_desk() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{.id = "dev", .name = "Desk"};
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = 32, .outputs = 8};
  for (std::uint32_t i = 1; i <= 32; ++i) {
    proto::Strip strip;
    strip.id = proto::StripId{i};
    strip.name = "S" + std::to_string(i);
    s.strips.push_back(strip);
    s.connections.push_back(proto::Connection{
        proto::ConnId{i}, proto::source::Hw{proto::HwPort{"dev", static_cast<std::uint16_t>(i - 1), proto::Width::Mono}},
        proto::dest::Strip{proto::StripId{i}}});
  }
  proto::TakeInfo take;
  take.name = "Gigs/One";
  take.rate = 48000;
  take.seconds = 600;
  // One marker every 30 seconds, the last at 19 * 30 = 570 s, or frame 27,360,000, which lies
  // inside the 600-second take.
  for (std::uint64_t m = 0; m < 20; ++m) take.markers.emplace_back(m * 30 * kRate, "Marker " + std::to_string(m + 1));
  s.takes = {take};
  // Names the only take in the list. The player bar in both() is given the front of that list as
  // the playing take's details, so the two have to agree.
  s.playback.take = "Gigs/One";
  s.recorder = proto::recorder::Recording{.take = "Gigs/Two", .started = "now", .tracks = {}};
  return s;
}

// Needs a state with at least one take, since front() on an empty list is undefined;
// recording_desk supplies exactly one.
VNode both() {
  const auto shown = rec::use_shown();
  const auto& s = shown.get();
  return el("div")
      .child(component(rec::record_tab, s))
      .child(component(rec::player_bar, rec::player_barProps{.playing = s.playback.take,
                                                              .playing_info = s.takes.front(),
                                                              .rate = s.rate}));
}

struct Screen : ui::input_page::testing::LinkedEngine {
  std::unique_ptr<Root> root;
  rec::ScreenState screen;
  Screen() : LinkedEngine(recording_desk()) {}
  // Work left on the loop by the teardown runs here, while the screen state and the linked engine
  // are still alive.
  ~Screen() {
    root.reset();
    loop.run_ready();
  }
  void mount() {
    // The sink throws every patch away, so the time covers rendering and making patches, not
    // applying them to a page.
    root = std::make_unique<Root>(component(both), [](std::string) {}, &loop);
    root->scope().provide(*engine);
    root->scope().provide(screen);
    root->mount();
    loop.run_ready();
  }
};

// Mounts the screen from nothing per iteration; its patch count as a counter.
template <class S>
void from_scratch(::benchmark::State& state, S& s) {
  std::size_t ops = 0;
  for (auto _ : state) {
    s.mount();
    // Read before the root is reset, as the count lives in the root. Each pass mounts the same
    // state, so the last count stands for all.
    ops = s.root->stats().ops;
    state.PauseTiming();
    s.root.reset();
    // Runs what the teardown queued while the clock is stopped, so that it is not charged to the
    // next mount.
    s.loop.run_ready();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

void RecorderFromScratch(::benchmark::State& state) {
  Screen s;
  from_scratch(state, s);
}

// 50 frames a second: most change no text, one in 50 moves the clocks.
void RecorderMetersFrame(::benchmark::State& state) {
  Screen s;
  s.mount();
  std::uint64_t frame = 60 * kRate;
  std::size_t ops = 0, frames = 0;
  for (auto _ : state) {
    s.root->reset_stats();
    // 48000 / 50 = 960 frames, the same 20 ms by which the loop's clock advances below, so
    // positions and time move in step. The first frame sent is 2,880,960, just past one minute.
    frame += kRate / 50;
    proto::Meters m;
    m.recorder = proto::RecMeter{.frames = frame, .free_bytes = 1ull << 40};
    m.playback = proto::PlayMeter{.frame = frame, .len = 600 * kRate};
    s.loop.advance(std::chrono::milliseconds(20));
    s.engine->meters.set(std::move(m));
    s.loop.run_ready();
    s.root->flush();
    ops += s.root->stats().ops;
    ++frames;
  }
  // The max keeps the division defined if no frame was counted.
  state.counters["patch_ops_per_frame"] = static_cast<double>(ops) / static_cast<double>(std::max<std::size_t>(frames, 1));
}

// 37 and 110 share no factor, so the bytes pass through all values from 0 to 109 before repeating,
// in a jagged order: 0, 37, 74, 1, 38.
std::vector<std::uint8_t> peaks() {
  std::vector<std::uint8_t> b(4000);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 37) % 110);
  return b;
}

void WaveOutline(::benchmark::State& state) {
  const auto b = peaks();
  // The argument is the width in pixels: at 4,000 there is one peak per pixel, at 300 more than
  // thirteen.
  for (auto _ : state) ::benchmark::DoNotOptimize(rec::wave_outline(b, static_cast<double>(state.range(0))));
}

void PeakMinScan(::benchmark::State& state) {
  const auto b = peaks();
  // Exposing the data pointer on each pass makes the compiler assume the bytes may have changed,
  // so it cannot scan once and reuse the result.
  for (auto _ : state) {
    ::benchmark::DoNotOptimize(b.data());
    ::benchmark::DoNotOptimize(*std::min_element(b.begin(), b.end()));
  }
}

// The Takes tab of the screen over `takes` takes.
proto::MixerState takes_desk(std::size_t takes) {
  auto s = recording_desk();
  s.takes.clear();
  for (std::size_t i = 0; i < takes; ++i) {
    proto::TakeInfo t;
    t.name = "Take " + std::to_string(10000 + i);
    // Adding 10 keeps minutes and seconds at two digits, between 10 and 59: take 75 gets 10:11:35.
    // Times can repeat (takes 0 and 50 both start at 10:10:10), but names do not.
    t.started = "2026-12-01 10:" + std::to_string(10 + i / 60 % 50) + ":" + std::to_string(10 + i % 50);
    t.rate = 48000;
    t.seconds = 600;
    t.bytes = 1ull << 30;
    s.takes.push_back(std::move(t));
  }
  return s;
}

// Keeps its own copy of the state in model beside the one the engine holds, so that a benchmark
// can work out the next delta from it. Changes must go through says, or the two drift apart.
struct TakesScreen : ui::input_page::testing::LinkedEngine {
  std::unique_ptr<Root> root;
  proto::MixerState model;
  rec::ScreenState screen;
  // The base is built first and receives a copy; only then is s moved into model. The tab is set
  // before any mount, so the first render already shows the takes.
  explicit TakesScreen(proto::MixerState s) : LinkedEngine(s), model(std::move(s)) { screen.tab.set(rec::Tab::Takes); }
  ~TakesScreen() {
    root.reset();
    loop.run_ready();
  }
  void mount() {
    root = std::make_unique<Root>(component(rec::recorder_screen), [](std::string) {}, &loop);
    root->scope().provide(*engine);
    root->scope().provide(screen);
    root->mount();
    loop.run_ready();
  }
  void says(proto::Delta d) {
    // Applied to the model first, because the next line moves the delta away.
    proto::apply(model, d);
    conn->delta(std::move(d));
    loop.run_ready();
    root->flush();
  }
};

void TakesListFromScratch(::benchmark::State& state) {
  TakesScreen s(takes_desk(2000));
  from_scratch(state, s);
}

void TakesListOneAdded(::benchmark::State& state) {
  TakesScreen s(takes_desk(2000));
  s.mount();
  std::size_t ops = 0, n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto takes = s.model.takes;
    proto::TakeInfo t;
    t.name = "New " + std::to_string(n);
    t.started = "2026-12-02 10:00:00";
    takes.insert(takes.begin(), std::move(t));
    // The first pass grows the list from 2,000 to 2,001 takes. From the second on, each new take
    // at the front pushes one off the back, so the size stays constant however long the run is.
    if (takes.size() > 2001) takes.pop_back();
    s.root->reset_stats();
    state.ResumeTiming();
    // The delta carries the whole list, not just the new take, so the cost of finding the one
    // difference is measured too.
    s.says(proto::delta::Takes{std::move(takes)});
    ops += s.root->stats().ops;
    ++n;
  }
  state.counters["patch_ops"] = static_cast<double>(ops) / static_cast<double>(std::max<std::size_t>(n, 1));
}

// A fader moved elsewhere reaches the screen's Shown memo and changes nothing it shows.
void RecorderScreenFaderDelta(::benchmark::State& state) {
  TakesScreen s(takes_desk(20));
  s.mount();
  float db = -10.0f;
  std::size_t ops = 0, n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Climbs by 0.5 to 5.5, then returns to -10, so no two successive moves ask for the same
    // level.
    db = db > 5.0f ? -10.0f : db + 0.5f;
    // Built from the model, which says keeps current. Strip 17 is one of the desk's 32.
    auto outcome = proto::delta_for(s.model, proto::cmd::SetLevels{{17}, db, {}, {}});
    if (!outcome.has_delta()) {
      state.SkipWithError("the fader move was refused");
      break;
    }
    s.root->reset_stats();
    state.ResumeTiming();
    s.says(outcome.delta());
    ops += s.root->stats().ops;
    ++n;
  }
  // A total over the run, not an average, so even a single operation in one pass would show.
  state.counters["patch_ops"] = static_cast<double>(ops);
}

BENCHMARK(RecorderFromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(RecorderMetersFrame)->Unit(::benchmark::kMicrosecond);
BENCHMARK(WaveOutline)->Arg(300)->Arg(1200)->Arg(4000)->Unit(::benchmark::kMicrosecond);
BENCHMARK(PeakMinScan)->Unit(::benchmark::kMicrosecond);
BENCHMARK(TakesListFromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(TakesListOneAdded)->Unit(::benchmark::kMicrosecond);
BENCHMARK(RecorderScreenFaderDelta)->Unit(::benchmark::kMicrosecond);

}  // namespace
