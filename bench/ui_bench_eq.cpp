// The EQ page, the UI's heaviest screen: the curve set at its worst (nine dynamic bells, both
// cuts, the shaping and the air band) beside one response of the same EQ (the ratio is about
// the number of curves sampled); one drag step of a band handle (the page's render and diff,
// with the patch bytes) beside rendering the page from nothing.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/ui_bench_desk.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/ui/stock/eq/eq.hpp"
#include "src/ui/stock/graph.hpp"

namespace {

using namespace ui;
namespace params = strip_dsp::params;

params::Eq worst_eq() {
  params::Eq eq;
  eq.on = true;
  for (std::size_t b = 0; b < eq.bands.size(); ++b) {
    auto& band = eq.bands[b];
    band = {true, params::BandKind::Bell, 40.0 * static_cast<double>(1u << b), b % 2 ? -4.0 : 5.0, 1.4, {}};
    band.dynamic.on = true;
    band.dynamic.range_db = 6;
    band.dynamic.direction = b % 2 ? params::Direction::BoostWhenQuiet : params::Direction::CutWhenLoud;
  }
  eq.low_cut.on = eq.high_cut.on = eq.shaping.on = eq.atmos.on = true;
  eq.shaping.gain_db = {2, -1, 0, 1, 3};
  return eq;
}
const params::Band kAir{true, params::BandKind::Bell, 12000, 3, 0.7, {}};

void EqPathsWorstCase(::benchmark::State& state) {
  const auto eq = worst_eq();
  std::size_t curves = 0;
  for (auto _ : state) {
    auto p = stock::EqPaths::of(eq, 12, 48000, stock::EqPick::of_band(0), kAir);
    curves = 1 + p.bands.size() + 2 * p.dyns.size() + !!p.shape + !!p.air + !!p.low + !!p.high;
    ::benchmark::DoNotOptimize(p);
  }
  state.counters["curves"] = static_cast<double>(curves);
}

void EqPointsOfTheSameEq(::benchmark::State& state) {
  const auto eq = worst_eq();
  for (auto _ : state) {
    auto p = stock::eq_points(eq, 48000, 12);
    ::benchmark::DoNotOptimize(p);
  }
}

proto::MixerState eq_console() {
  proto::MixerState s;
  proto::Strip strip;
  strip.id = {1};
  strip.name = "Kick";
  strip.section.eq = worst_eq();
  s.strips.push_back(strip);
  s.next_id = 2;
  return s;
}

connection::Engine* g_eq_engine = nullptr;

vdom::VNode eq_app() {
  vdom::use_context_provider<connection::Engine>([] { return *g_eq_engine; });
  return vdom::component(stock::eq_page, stock::eq_pageProps{proto::StripId{1}});
}

// The page on a fake page of its own, counting the bytes of what the program sends it.
struct EqRig : bench::EditDesk {
  std::unique_ptr<shell::FakeShell> shell;
  std::unique_ptr<vdom::Root> page;
  std::size_t bytes = 0;
  EqRig() : EditDesk(eq_console()) { g_eq_engine = &*engine; }
  void mount() {
    shell = std::make_unique<shell::FakeShell>();
    auto inner = shell->sink();
    page = std::make_unique<vdom::Root>(vdom::component(eq_app), [this, inner](std::string s) {
      bytes += s.size();
      inner(std::move(s));
    }, &loop);
    shell->connect(*page);
    page->mount();
    loop.run_ready();
  }
  ~EqRig() {
    page.reset();
    shell.reset();
  }
};

void EqPageFromScratch(::benchmark::State& state) {
  EqRig rig;
  std::size_t bytes = 0;
  for (auto _ : state) {
    rig.bytes = 0;
    rig.mount();
    bytes = rig.bytes;
    state.PauseTiming();
    rig.page.reset();
    rig.shell.reset();
    state.ResumeTiming();
  }
  state.counters["patch_bytes"] = static_cast<double>(bytes);
}

// Band 5's handle held by the mouse, moved up and down by a pixel: each step a new live EQ.
void EqPageDragStep(::benchmark::State& state) {
  EqRig rig;
  rig.mount();
  vdom::wire::EventData down;
  down.client_x = 500;
  down.client_y = 300;
  rig.shell->dispatch(rig.shell->query_all(".cv-handle.coloured").at(4), "mousedown", down);
  rig.loop.run_ready();
  std::size_t bytes = 0, n = 0;
  vdom::wire::EventData m;
  m.buttons = 1;
  m.client_x = 500;
  for (auto _ : state) {
    rig.bytes = 0;
    m.client_y = 300 - static_cast<double>(n++ % 2);
    rig.shell->dispatch(*rig.shell->query(".cv-drag-overlay"), "mousemove", m);
    rig.loop.run_ready();
    bytes = rig.bytes;
    state.PauseTiming();
    rig.conn->sent.clear();
    state.ResumeTiming();
  }
  state.counters["patch_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(EqPathsWorstCase)->Unit(::benchmark::kMicrosecond);
BENCHMARK(EqPointsOfTheSameEq)->Unit(::benchmark::kMicrosecond);
BENCHMARK(EqPageFromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(EqPageDragStep)->Unit(::benchmark::kMicrosecond);

}  // namespace
