// The strip columns' controls on a 256-strip console with 16 shown: one all-faders move
// (followers from the gesture, the pre-check and the send), then the engine's echoed delta
// into the mirror and the re-render of 16 columns' fader blocks (µs, patch ops), beside
// applying that delta to a state; and the 16 column-data memos per delta beside the same
// apply (a ratio near 1 says a column costs the page little more than the mirror does).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/console/gestures.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/console/column.hpp"
#include "src/ui/console/testing/column_page.hpp"
#include "src/ui/input_page/linked_testing.hpp"
#include "src/ui/recorder/recorder.hpp"
#include "src/ui/soft/controls.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace {

using namespace ui;

constexpr std::uint32_t kConsole = 256;
constexpr std::uint32_t kShown = 16;

proto::MixerState console() {
  proto::MixerState s;
  s.layers.emplace_back();
  for (std::uint32_t i = 0; i < kConsole; ++i) {
    proto::Strip strip;
    strip.id = {i + 1};
    strip.name = "Channel " + std::to_string(i + 1);
    strip.fader_db = -static_cast<float>(i % 20);
    s.strips.push_back(std::move(strip));
    s.channel_list.push_back({i + 1});
    if (i < kShown) s.layers[0].slots.push_back(proto::StripId{i + 1});
  }
  s.next_id = kConsole + 1;
  return s;
}

// A mirrored console and the settings, with the all-faders gesture of strip 1 under way.
struct Desk : input_page::testing::LinkedEngine {
  settings::SettingsStore settings{settings::Settings{}, [](const settings::Settings&) {}};
  ui::app::console::Modes modes;
  ui::app::console::Gestures gestures;
  proto::MixerState state = console();
  float v = 0;
  Desk() : LinkedEngine(console()) {
    modes.all_faders.set(true);
    move();
    loop.run_ready();
    conn->sent.clear();
  }
  void move() {
    v = v > 5 ? -20 : v + 0.5f;
    ui::app::console::strip_fader_move(*engine, settings, modes, gestures, proto::StripId{1}, v, 0,
                                       false);
  }
  // The delta the engine would echo for what was sent, and the command's delta applied to
  // this side's copy.
  proto::Delta echo_of_sent() {
    loop.run_ready();
    auto d = proto::delta_for(state, conn->sent.back()).delta();
    conn->sent.clear();
    proto::apply(state, d);
    return d;
  }
};

void ColumnsAllFadersMove(::benchmark::State& st) {
  Desk d;
  for (auto _ : st) {
    d.move();
    st.PauseTiming();
    d.loop.run_ready();
    d.conn->sent.clear();
    st.ResumeTiming();
  }
}

// Its echo: the mirror takes the delta and 16 columns render what moved.
void ColumnsEchoedDeltaRender(::benchmark::State& st) {
  Desk d;
  console::testing::PageShows shows;
  for (std::uint32_t i = 0; i < kShown; ++i) shows.strips.push_back(proto::StripId{i + 1});
  console::testing::PAGE_SHOWS.set(shows);
  shell::FakeShell shell;
  struct App {
    static vdom::VNode app() {
      const auto& engine = vdom::use_context<connection::Engine>();
      const auto topology = ui::app::console::use_topology(engine.keyed);
      vdom::use_context_provider<ui::app::console::Topology>(
          [&] { return ui::app::console::Topology{topology}; });
      vdom::use_context_provider<ui::app::console::Modes>([] { return ui::app::console::Modes{}; });
      vdom::use_context_provider<ui::app::console::Gestures>(
          [] { return ui::app::console::Gestures{}; });
      vdom::use_context_provider<ui::app::console::JustDone>(
          [] { return ui::app::console::JustDone{}; });
      vdom::use_context_provider<ui::recorder::ScreenState>(
          [] { return ui::recorder::ScreenState{}; });
      vdom::use_context_provider<strip_files::MenuState>([] { return strip_files::MenuState{}; });
      vdom::use_context_provider<soft::Controls>([] { return soft::Controls{}; });
      vdom::use_context_provider<ui::app::scenes::Scenes>([] { return ui::app::scenes::Scenes{}; });
      return vdom::component(console::testing::column_page);
    }
  };
  auto root = std::make_unique<vdom::Root>(vdom::component(App::app), shell.sink(), &d.loop);
  shell.connect(*root);
  root->scope().provide(*d.engine);
  root->scope().provide(d.settings);
  root->scope().provide(alert::AlertStore(*d.owner));
  root->mount();
  d.loop.run_ready();
  root->flush();
  root->reset_stats();
  for (auto _ : st) {
    st.PauseTiming();
    d.move();
    auto delta = d.echo_of_sent();
    st.ResumeTiming();
    d.conn->delta(std::move(delta));
    d.loop.run_ready();
    root->flush();
  }
  st.counters["patch_ops"] = ::benchmark::Counter(static_cast<double>(root->stats().ops),
                                                  ::benchmark::Counter::kAvgIterations);
  root.reset();
  console::testing::PAGE_SHOWS.reset();
}

// The reference: the same delta applied to a state.
void ColumnsDeltaApply(::benchmark::State& st) {
  Desk d;
  auto mirror = d.state;
  for (auto _ : st) {
    st.PauseTiming();
    d.move();
    auto delta = d.echo_of_sent();
    st.ResumeTiming();
    proto::apply(mirror, delta);
  }
}

// 16 columns' data worked out afresh per delta, each compared with its last value.
void ColumnMemos16PerDelta(::benchmark::State& st) {
  Desk d;
  auto mirror = d.state;
  std::vector<std::optional<console::Column>> last(kShown);
  for (auto _ : st) {
    st.PauseTiming();
    d.move();
    proto::apply(mirror, d.echo_of_sent());
    st.ResumeTiming();
    for (std::uint32_t i = 0; i < kShown; ++i) {
      auto c = console::column_of(mirror, proto::StripId{i + 1});
      if (!(c == last[i])) last[i] = std::move(c);
    }
  }
}

}  // namespace

BENCHMARK(ColumnsAllFadersMove)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ColumnsEchoedDeltaRender)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ColumnsDeltaApply)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ColumnMemos16PerDelta)->Unit(::benchmark::kMicrosecond);
