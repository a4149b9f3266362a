// An X-Touch Extender unit's share of a fader delta on a 128-strip session: the line read,
// the page test and the apply on the unit's own mirror, beside the window mirror's read and
// apply of the same line; and one tick of a unit's surface with everything to redraw. The
// counters give eight units' time as a share of the driver's 10 ms tick.

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <array>
#include <chrono>

#include "src/proto/apply/apply.hpp"
#include "src/serde/api.hpp"
#include "src/ui/connection/wire.hpp"
#include "src/ui/controller/surface.hpp"

namespace {

namespace xt = ui::controller::xtouch_ext;

proto::Strip channel(std::uint32_t id) {
  proto::Strip s;
  s.id = proto::StripId{id};
  s.name = "S" + std::to_string(id);
  return s;
}

// 128 channels on eight layers of 16, built by the model's own deltas.
proto::MixerState session() {
  proto::MixerState m;
  for (int l = 0; l < 8; ++l) proto::apply(m, proto::Delta{proto::delta::LayerAdded{}});
  for (std::uint32_t id = 1; id <= 128; ++id)
    proto::apply(m, proto::Delta{proto::delta::StripAt{channel(id),
                                                       static_cast<std::uint16_t>((id - 1) / 16),
                                                       static_cast<std::uint8_t>((id - 1) % 16)}});
  return m;
}

// Two delta lines moving strip 3's fader, taken in turn so every apply changes something.
std::array<std::string, 2> fader_lines(const proto::MixerState& m) {
  std::array<std::string, 2> out;
  for (int i = 0; i < 2; ++i) {
    proto::Strip s = *proto::find_strip(m.strips, proto::StripId{3});
    s.fader_db = i == 0 ? -3.0f : -4.5f;
    out[i] = serde::to_json(proto::ToUi{proto::to_ui::Delta{std::make_shared<const proto::Delta>(proto::delta::Strip{s})}});
  }
  return out;
}

proto::Delta read(const std::string& line) {
  auto item = ui::connection::wire::read_item(line, true);
  return *std::get<proto::to_ui::Delta>(std::get<proto::ToUi>(item)).delta;
}

// Eight units' time per iteration as parts per million of the 10 ms tick.
void per_tick(benchmark::State& state, std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  state.counters["ppm_of_10ms_8units"] = 8 * spent.count() / static_cast<double>(state.iterations()) / 10e-3 * 1e6;
}

// The window's mirror reads and applies the same lines `n` times: the reference; seconds.
double window_delta(std::size_t n) {
  auto mirror = session();
  const auto lines = fader_lines(mirror);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    proto::apply(mirror, read(lines[i & 1]));
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void UnitDelta(benchmark::State& state) {
  auto mirror = session();
  const auto lines = fader_lines(mirror);
  std::size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto d = read(lines[i++ & 1]);
    const bool same = xt::same_page(mirror, d);
    proto::apply(mirror, d);
    benchmark::DoNotOptimize(same);
  }
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  per_tick(state, start);
  state.counters["ratio_to_window"] = spent / window_delta(static_cast<std::size_t>(state.iterations()));
}
BENCHMARK(UnitDelta);

// A unit's redraw after a delta: its eight strips on the first layer, the first one's fader
// moved each time.
void SurfaceTickDirty(benchmark::State& state) {
  const xt::Instant t0 = xt::Instant{} + std::chrono::seconds(100);
  xt::Surface s(settings::Strips::First8, settings::FaderFilter::Medium, t0);
  s.set_view({});
  s.mirror = session();
  s.mirror_valid = true;
  s.session(true, t0);
  // Past the greetings, so each tick is the redraw alone.
  s.tick(t0 + std::chrono::seconds(5));
  auto now = t0 + std::chrono::seconds(5);
  auto& first = *proto::find_strip(s.mirror->strips, proto::StripId{1});
  std::size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    now += std::chrono::milliseconds(10);
    first.fader_db = (i++ & 1) ? -3.0f : -4.5f;
    s.dirty = true;
    s.tick(now);
    benchmark::DoNotOptimize(s.requests.data());
    s.requests.clear();
  }
  per_tick(state, start);
}
BENCHMARK(SurfaceTickDirty);

}  // namespace

// The surface logs every motor write; the lines are made but go nowhere, so the terminal's
// speed is not measured.
int main(int argc, char** argv) {
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
