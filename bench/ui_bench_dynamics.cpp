// The dynamics pages: one saturation picture per amount step beside the one coefficient
// design it makes (the ratio is what the shaper, the curve and the 256-sample DFT add); one
// grip move on each page (µs, patch ops) beside rendering that page from scratch; the seed
// script of a 900-value reduction history.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "src/ui/input_page/linked_testing.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/uikit/vdom/hooks.hpp"
#include "strip-dsp/src/sat.hpp"

namespace {

using namespace ui;
using strip_dsp::params::Stage;

void SatPicturePerAmountStep(::benchmark::State& state) {
  strip_dsp::params::Sat s;
  s.on = true;
  int a = 0;
  for (auto _ : state) {
    s.amount_pct = ++a % 100 + 1;
    auto p = stock::sat_picture(s);
    ::benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(SatPicturePerAmountStep);

void SatCoefsAlone(::benchmark::State& state) {
  strip_dsp::params::Sat s;
  s.on = true;
  int a = 0;
  for (auto _ : state) {
    s.amount_pct = ++a % 100 + 1;
    strip_dsp::sat::SatCoefs c(s, 48000.0);
    ::benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(SatCoefsAlone);

void HistorySeedScript(::benchmark::State& state) {
  std::vector<float> values(900);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 121) * 0.1f;
  for (auto _ : state) {
    auto s = stock::history_script("k7-0", values, 24);
    ::benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(HistorySeedScript);

proto::MixerState one_strip() {
  auto s = proto::MixerState{};
  proto::Strip strip;
  strip.id = proto::StripId{1};
  strip.name = "Vox";
  strip.section.gate.on = strip.section.comp.on = strip.section.deess.on = strip.section.sat.on = true;
  s.strips = {strip};
  s.channel_list = {proto::StripId{1}};
  s.next_id = 2;
  return s;
}

Stage g_stage = Stage::Comp;
vdom::VNode page_app() {
  const stock::gate_pageProps p{proto::StripId{1}};
  switch (g_stage) {
    case Stage::Gate:
      return vdom::component(stock::gate_page, p);
    case Stage::DeEsser:
      return vdom::component(stock::deess_page, p);
    case Stage::Sat:
      return vdom::component(stock::sat_page, p);
    default:
      return vdom::component(stock::comp_page, p);
  }
}

struct Page {
  input_page::testing::LinkedEngine d{one_strip()};
  shell::FakeShell shell;
  std::unique_ptr<vdom::Root> root;
  Page() {
    root = std::make_unique<vdom::Root>(vdom::component(page_app), shell.sink(), &d.loop);
    shell.connect(*root);
    root->scope().provide(*d.engine);
    root->mount();
    d.loop.run_ready();
    root->flush();
  }
  ~Page() { root.reset(); }
  std::optional<shell::NodeId> grip() {
    for (auto n : shell.query_all(".cv-plot .cv-handle"))
      if (shell.text(n) == "A" || shell.text(n) == "T") return n;
    return std::nullopt;
  }
};

vdom::wire::EventData at(double x, double y, std::uint16_t buttons = 1) {
  vdom::wire::EventData e;
  e.client_x = x;
  e.client_y = y;
  e.buttons = buttons;
  return e;
}

// One move of the page's main grip (the de-esser's and saturation's A, the gate's and the
// compressor's T) during a drag: the knob's drag, the page's render and its patch.
void DynamicsGripMove(::benchmark::State& state) {
  g_stage = static_cast<Stage>(state.range(0));
  Page p;
  const auto g = p.grip();
  if (!g) {
    state.SkipWithError("no grip");
    return;
  }
  p.shell.dispatch(*g, "mousedown", at(500, 500));
  p.d.loop.run_ready();
  p.root->flush();
  p.root->reset_stats();
  double x = 500;
  int n = 0;
  for (auto _ : state) {
    x = x >= 700 ? 300 : x + 20;
    p.shell.dispatch(*p.shell.query(".cv-drag-overlay"), "mousemove", at(x, 1000 - x));
    p.d.loop.run_ready();
    p.root->flush();
    ++n;
  }
  state.counters["patch_ops"] =
      ::benchmark::Counter(static_cast<double>(p.root->stats().ops) / std::max(n, 1));
  p.d.conn->sent.clear();
}
BENCHMARK(DynamicsGripMove)
    ->Arg(static_cast<int>(Stage::Gate))
    ->Arg(static_cast<int>(Stage::Comp))
    ->Arg(static_cast<int>(Stage::DeEsser))
    ->Arg(static_cast<int>(Stage::Sat))
    ->Unit(::benchmark::kMicrosecond);

// The same page rendered from scratch on a fresh page, over the same mirror.
void DynamicsPageFromScratch(::benchmark::State& state) {
  g_stage = static_cast<Stage>(state.range(0));
  input_page::testing::LinkedEngine d{one_strip()};
  double ops = 0;
  int n = 0;
  for (auto _ : state) {
    shell::FakeShell shell;
    auto root = std::make_unique<vdom::Root>(vdom::component(page_app), shell.sink(), &d.loop);
    shell.connect(*root);
    root->scope().provide(*d.engine);
    root->mount();
    root->flush();
    ops += static_cast<double>(root->stats().ops);
    ++n;
  }
  state.counters["patch_ops"] = ::benchmark::Counter(ops / std::max(n, 1));
}
BENCHMARK(DynamicsPageFromScratch)
    ->Arg(static_cast<int>(Stage::Gate))
    ->Arg(static_cast<int>(Stage::Comp))
    ->Arg(static_cast<int>(Stage::DeEsser))
    ->Arg(static_cast<int>(Stage::Sat))
    ->Unit(::benchmark::kMicrosecond);

}  // namespace
