// A plug-in's parameter list at 2,000 parameters: one value delta (one row renders again)
// beside rendering the whole list from scratch, with the patch operations each makes, and
// beside applying the same delta to the mirror; and one pass of the editor area's placement
// loop (30 ms of the manual clock: a measurement every 250 ms, a send when changed or once a
// second, as the loop runs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/ui_bench_desk.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/ui/app/window/window.hpp"
#include "src/ui/benchmark/open.hpp"
#include "src/ui/params/params.hpp"
#include "src/ui/plugin_area/plugin_area.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ui;
using proto::StripId;

constexpr std::size_t kParams = 2000;

proto::InsertKind kind() {
  proto::insert::Vst3 v;
  v.path = "/usr/lib/vst3/Many.vst3";
  v.name = "CV Many Params";
  return proto::InsertKind{std::move(v)};
}

proto::MixerState console() {
  proto::MixerState s;
  proto::Strip strip;
  strip.id = StripId{1};
  strip.name = "Kick";
  strip.inserts = {kind()};
  s.strips = {strip};
  s.channel_list = {StripId{1}};
  s.next_id = 2;
  s.plugins = {
      {StripId{1}, 0, proto::load_result::Ok{{"CV Many Params", 0, proto::EditorState::NoEditor}}}};
  return s;
}

// Groups of eight under "Band n", every fourth a five-way menu.
std::shared_ptr<const proto::ParamList> params() {
  proto::ParamList list{StripId{1}, 0, kind(), {}};
  for (std::uint32_t i = 0; i < kParams; ++i) {
    proto::ParamInfo p;
    p.id = i;
    p.title = "Band " + std::to_string(i / 8 + 1) + " Param " + std::to_string(i % 8);
    p.value = (i % 10) / 10.0;
    p.text = std::to_string(i % 10);
    if (i % 4 == 3) {
      p.steps = 4;
      p.choices = {"A", "B", "C", "D", "E"};
    }
    list.params.push_back(std::move(p));
  }
  return std::make_shared<const proto::ParamList>(std::move(list));
}

connection::Engine* g_params_engine = nullptr;
alert::AlertStore* g_alerts = nullptr;
ui::app::window::WindowHandle g_window;

struct Window final : ui::app::window::Window {
  void reveal() override {}
  void close_request() override {}
  void set_close_handler(std::function<bool()>) override {}
  void set_menu_handler(std::function<void(const std::string&)>) override {}
  bool recovering() const override { return false; }
  std::optional<ui::app::window::Rect> frame() const override {
    return ui::app::window::Rect{100, 50, 1200, 900};
  }
  std::optional<ui::app::window::Rect> content_rect() const override {
    return ui::app::window::Rect{100, 80, 1200, 870};
  }
  std::optional<std::uint64_t> window_number() const override { return 77; }
};

vdom::VNode list_app() {
  vdom::use_context_provider<connection::Engine>([] { return *g_params_engine; });
  return vdom::component(params::param_list, params::param_listProps{StripId{1}, 0});
}

vdom::VNode area_app() {
  vdom::use_context_provider<connection::Engine>([] { return *g_params_engine; });
  vdom::use_context_provider<alert::AlertStore>([] { return *g_alerts; });
  vdom::use_context_provider<ui::app::window::WindowHandle>([] { return g_window; });
  vdom::use_context_provider<ui::benchmark::SetupPopup>([] { return ui::benchmark::SetupPopup{}; });
  return vdom::component(plugin_area::plugin_area,
                         plugin_area::plugin_areaProps{StripId{1}, 0, true, ""});
}

struct Rig : bench::EditDesk {
  bench::FakePage fake;
  Rig() : EditDesk(console()) {
    g_params_engine = &*engine;
    g_alerts = &*alerts;
    conn->delta(proto::Delta{proto::delta::Params{StripId{1}, 0, params()}});
    loop.run_ready();
  }
  ~Rig() { g_window.reset(); }
};

void ParamList2000FromScratch(::benchmark::State& state) {
  Rig rig;
  std::size_t ops = 0;
  for (auto _ : state) {
    rig.fake.mount(vdom::component(list_app), rig.loop);
    ops = rig.fake.page->stats().ops;
    state.PauseTiming();
    rig.fake.reset();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

// The n-th value delta: every seventh parameter in turn, a new value each time, on every lap of
// the list too (a lap that wrote the values again would change nothing and render nothing).
proto::Delta value_delta(std::size_t n) {
  const auto id = static_cast<std::uint32_t>((n * 7) % kParams);
  const bool odd = (n + n / kParams) % 2 != 0;
  return proto::Delta{proto::delta::ParamValues{
      StripId{1}, 0, {{id, odd ? 0.25 : 0.75, odd ? "quarter" : "three quarters"}}}};
}

void ParamList2000ValueDelta(::benchmark::State& state) {
  Rig rig;
  rig.fake.mount(vdom::component(list_app), rig.loop);
  std::size_t ops = 0, renders = 0, n = 0;
  for (auto _ : state) {
    rig.fake.page->reset_stats();
    rig.conn->delta(value_delta(n++));
    rig.loop.run_ready();
    ops += rig.fake.page->stats().ops;
    renders += rig.fake.page->stats().renders;
    state.PauseTiming();
    rig.conn->sent.clear();
    state.ResumeTiming();
  }
  // Per delta, on average (the rows differ in what a value changes).
  state.counters["patch_ops"] =
      ::benchmark::Counter(static_cast<double>(ops), ::benchmark::Counter::kAvgIterations);
  state.counters["renders"] =
      ::benchmark::Counter(static_cast<double>(renders), ::benchmark::Counter::kAvgIterations);
}

// The same value deltas applied to a mirror holding the list: what the engine link does
// before anything renders.
void ParamList2000MirrorApply(::benchmark::State& state) {
  auto mirror = console();
  proto::apply(mirror, proto::Delta{proto::delta::Params{StripId{1}, 0, params()}});
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const proto::Delta d = value_delta(n++);
    state.ResumeTiming();
    proto::apply(mirror, d);
  }
}

void PlacementPass(::benchmark::State& state) {
  Rig rig;
  g_window = std::make_shared<Window>();
  rig.fake.mount(vdom::component(area_app), rig.loop);
  rig.fake.shell->set_rect(".cv-plugin-area", {10, 200, 600, 400});
  for (auto _ : state) {
    rig.loop.advance(30ms);
    rig.loop.run_ready();
    state.PauseTiming();
    rig.conn->sent.clear();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(ParamList2000FromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ParamList2000ValueDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ParamList2000MirrorApply)->Unit(::benchmark::kMicrosecond);
BENCHMARK(PlacementPass)->Unit(::benchmark::kMicrosecond);
