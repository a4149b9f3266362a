// The recorder screen's parts: the Record tab and the player bar per meters frame (a take
// recording and another playing) beside mounting both from nothing, and the waveform outline
// of 4,000 peaks at 300, 1,200 and 4,000 pixels beside a plain min-scan of the bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "src/ui/input_page/linked_testing.hpp"
#include "src/ui/recorder/parts/parts.hpp"

namespace {

using namespace ui::vdom;
namespace rec = ui::recorder;

constexpr std::uint64_t kRate = 48000;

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
  for (std::uint64_t m = 0; m < 20; ++m) take.markers.emplace_back(m * 30 * kRate, "Marker " + std::to_string(m + 1));
  s.takes = {take};
  s.playback.take = "Gigs/One";
  s.recorder = proto::recorder::Recording{.take = "Gigs/Two", .started = "now", .tracks = {}};
  return s;
}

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
  Screen() : LinkedEngine(recording_desk()) {}
  ~Screen() {
    root.reset();
    loop.run_ready();
  }
  void mount() {
    root = std::make_unique<Root>(component(both), [](std::string) {}, &loop);
    root->scope().provide(*engine);
    root->mount();
    loop.run_ready();
  }
};

void RecorderFromScratch(::benchmark::State& state) {
  Screen s;
  std::size_t ops = 0;
  for (auto _ : state) {
    s.mount();
    ops = s.root->stats().ops;
    state.PauseTiming();
    s.root.reset();
    s.loop.run_ready();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

// 50 frames a second: most change no text, one in 50 moves the clocks.
void RecorderMetersFrame(::benchmark::State& state) {
  Screen s;
  s.mount();
  std::uint64_t frame = 60 * kRate;
  std::size_t ops = 0, frames = 0;
  for (auto _ : state) {
    s.root->reset_stats();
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
  state.counters["patch_ops_per_frame"] = static_cast<double>(ops) / static_cast<double>(std::max<std::size_t>(frames, 1));
}

std::vector<std::uint8_t> peaks() {
  std::vector<std::uint8_t> b(4000);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 37) % 110);
  return b;
}

void WaveOutline(::benchmark::State& state) {
  const auto b = peaks();
  for (auto _ : state) ::benchmark::DoNotOptimize(rec::wave_outline(b, static_cast<double>(state.range(0))));
}

void PeakMinScan(::benchmark::State& state) {
  const auto b = peaks();
  for (auto _ : state) {
    ::benchmark::DoNotOptimize(b.data());
    ::benchmark::DoNotOptimize(*std::min_element(b.begin(), b.end()));
  }
}

BENCHMARK(RecorderFromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(RecorderMetersFrame)->Unit(::benchmark::kMicrosecond);
BENCHMARK(WaveOutline)->Arg(300)->Arg(1200)->Arg(4000)->Unit(::benchmark::kMicrosecond);
BENCHMARK(PeakMinScan)->Unit(::benchmark::kMicrosecond);

}  // namespace
