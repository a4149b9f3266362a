// The console page over 256 strips on 16 layers with 1024 connections, on the fake page
// against an engine handle whose link a fake connection plays: its first render, one fader
// delta from the engine (the patch operations: that column's cap and readout) beside
// applying that delta alone, and a layer switch (the slots' columns kept, their strips
// changed), also at 64 strips. ui_bench prints each beside the apply.

#include <benchmark/benchmark.h>

#include <memory>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/console/topology.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/stores/empty_slot_open.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/order_mode.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/console/desk/console.hpp"
#include "src/ui/input_page/linked_testing.hpp"
#include "src/ui/recorder/recorder.hpp"
#include "src/ui/soft/controls.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace {

using namespace ui;
using namespace ui::vdom;

// n has to be a multiple of 16, because n / 16 rounds down while strips are placed by i / 16: with
// n = 40 there are two layers, and strip 33 would index a third.
proto::MixerState desk_console(std::uint32_t n = 256) {
  proto::MixerState s;
  s.layers.resize(n / 16);
  std::uint32_t conn = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    proto::Strip strip;
    strip.id = proto::StripId{i + 1};
    strip.name = "Channel " + std::to_string(i + 1);
    strip.fader_db = -10.0f;
    s.strips.push_back(std::move(strip));
    s.layers[i / 16].slots.push_back(proto::StripId{i + 1});
    for (std::uint32_t k = 0; k < 4; ++k) {
      proto::Connection c;
      // Connection ids count from 0 across the strips, so 256 strips use 0 to 1023 and next_conn
      // ends at 1024, the first free one.
      c.id = {conn++};
      c.from = proto::source::Strip{{i + 1}, proto::send::Post{-10.0f}};
      // The first two sends go to the next two strips, wrapping at the end: strip 1 feeds 2 and 3,
      // strip 256 feeds 1 and 2. The other two take a pair of "out" ports of their own, 0 and 1
      // for strip 1, 510 and 511 for strip 256.
      if (k < 2)
        c.to = proto::dest::Strip{{(i + 1 + k) % n + 1}};
      else
        c.to = proto::dest::Hw{proto::HwPort{"out", static_cast<std::uint16_t>(i * 2 + k - 2)}};
      s.connections.push_back(std::move(c));
    }
  }
  // Strip ids start at 1, so n itself is taken and the next free id is n + 1.
  s.next_id = n + 1;
  s.next_conn = conn;
  return s;
}

// The root's contexts the console page reads, then the page.
VNode desk_host() {
  // The engine comes from the root's scope, so DeskPage::mount has to provide it before it mounts
  // this component.
  const auto& engine = use_context<connection::Engine>();
  const auto topology = ui::app::console::use_topology(engine.keyed);
  use_context_provider<ui::app::console::Topology>(
      [&] { return ui::app::console::Topology{topology}; });
  use_context_provider<ui::app::stores::CopyMode>([] { return ui::app::stores::CopyMode{}; });
  use_context_provider<ui::app::stores::SwapMode>([] { return ui::app::stores::SwapMode{}; });
  use_context_provider<ui::app::stores::OrderMode>([] { return ui::app::stores::OrderMode{}; });
  use_context_provider<ui::app::console::Modes>([] { return ui::app::console::Modes{}; });
  use_context_provider<ui::app::console::Gestures>([] { return ui::app::console::Gestures{}; });
  use_context_provider<ui::app::console::JustDone>([] { return ui::app::console::JustDone{}; });
  use_context_provider<ui::app::stores::EmptySlotOpen>(
      [] { return ui::app::stores::EmptySlotOpen{}; });
  use_context_provider<ui::recorder::ScreenState>([] { return ui::recorder::ScreenState{}; });
  use_context_provider<strip_files::MenuState>([] { return strip_files::MenuState{}; });
  use_context_provider<ui::app::stores::LayoutModes>([] { return ui::app::stores::LayoutModes{}; });
  use_context_provider<ui::app::stores::Reordering>([] { return ui::app::stores::Reordering{}; });
  use_context_provider<soft::Controls>([] { return soft::Controls{}; });
  use_context_provider<ui::app::scenes::Scenes>([] { return ui::app::scenes::Scenes{}; });
  return component(console::console);
}

struct DeskPage : input_page::testing::LinkedEngine {
  std::unique_ptr<shell::FakeShell> shell;
  settings::SettingsStore settings;
  std::unique_ptr<Root> root;
  // Starts equal to the engine's state, since both are built by desk_console(n). Deltas are
  // computed from this copy, so it has to follow what the engine is sent.
  proto::MixerState mirror;
  explicit DeskPage(std::uint32_t n = 256) : LinkedEngine(desk_console(n)), mirror(desk_console(n)) {}
  // The root was given the shell's sink and a pointer to the base's loop, so it is dropped before
  // either of them.
  ~DeskPage() { root.reset(); }
  // Can be called again for a fresh page, once the caller has reset the old root: the first
  // assignment already replaces the shell that root draws to.
  void mount() {
    shell = std::make_unique<shell::FakeShell>();
    root = std::make_unique<Root>(component(desk_host), shell->sink(), &loop);
    shell->connect(*root);
    root->scope().provide(*engine);
    root->scope().provide(settings);
    root->mount();
    settle();
  }
  // Three fixed rounds, without a check that the work has run out: a flush can queue tasks and a
  // task can make a component render again, so one round may not carry a change through to the
  // patch.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      loop.run_ready();
      root->flush();
    }
  }
  // The engine's delta for a move of strip 1's fader, and the mirror kept beside it.
  proto::Delta next_delta(float& db) {
    // Starting from -10, the calls give -9.5, -9 and so on up to 5.5, then -10 again. Two calls in
    // a row never give the same level, so the command always has a change to describe.
    db = db > 5.0f ? -10.0f : db + 0.5f;
    auto o = proto::delta_for(mirror, proto::cmd::SetLevels{proto::StripId{1}, db, std::nullopt, std::nullopt});
    auto d = o.delta();
    // Without this step the next delta would be worked out from a state the engine has already
    // left.
    proto::apply(mirror, d);
    return d;
  }
};

void ConsolePageFirstRender(::benchmark::State& state) {
  DeskPage page;
  std::size_t ops = 0;
  for (auto _ : state) {
    page.mount();
    // Each mount makes a new Root, so the count covers that one render, and the last iteration's
    // figure is the one reported.
    ops = page.root->stats().ops;
    // Taking the page down is left out of the time, but the root still has to go here, before the
    // next mount replaces the shell.
    state.PauseTiming();
    page.root.reset();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

void ConsolePageFaderDelta(::benchmark::State& state) {
  DeskPage page;
  page.mount();
  // Drops the first render's operations, which would otherwise be spread over the average below.
  page.root->reset_stats();
  float db = -10.0f;
  for (auto _ : state) {
    // Computing the delta and applying it to the mirror stay untimed, which leaves the link, the
    // engine's handling and the page's update to be measured.
    state.PauseTiming();
    auto d = page.next_delta(db);
    state.ResumeTiming();
    page.conn->delta(std::move(d));
    page.settle();
  }
  state.counters["patch_ops"] =
      ::benchmark::Counter(static_cast<double>(page.root->stats().ops), ::benchmark::Counter::kAvgIterations);
}

void ConsolePageApplyFaderDelta(::benchmark::State& state) {
  DeskPage page;
  // next_delta has already applied the delta to page.mirror, so the timed apply needs a copy of
  // its own that is still one delta behind. The page is never mounted here.
  auto mirror = page.mirror;
  float db = -10.0f;
  for (auto _ : state) {
    state.PauseTiming();
    const auto d = page.next_delta(db);
    state.ResumeTiming();
    proto::apply(mirror, d);
  }
}

void ConsolePageLayerSwitch(::benchmark::State& state) {
  DeskPage page;
  page.mount();
  page.root->reset_stats();
  std::uint16_t layer = 0;
  for (auto _ : state) {
    // Goes 1, 0, 1 and so on, so each iteration after the first really changes the layer: between
    // strips 1 to 16 and strips 17 to 32.
    layer = layer == 0 ? 1 : 0;
    page.settings.set_layer(layer);
    page.settle();
  }
  state.counters["patch_ops"] =
      ::benchmark::Counter(static_cast<double>(page.root->stats().ops), ::benchmark::Counter::kAvgIterations);
}

// The same switch and the fader delta's apply at 64 and 256 strips (4 and 16 layers).
void ConsoleLayerSwitchAt(::benchmark::State& state) {
  // Both registered sizes are multiples of 16 and have at least the two layers the loop switches
  // between.
  DeskPage page(static_cast<std::uint32_t>(state.range(0)));
  page.mount();
  page.root->reset_stats();
  std::uint16_t layer = 0;
  for (auto _ : state) {
    layer = layer == 0 ? 1 : 0;
    page.settings.set_layer(layer);
    page.settle();
  }
  state.counters["patch_ops"] =
      ::benchmark::Counter(static_cast<double>(page.root->stats().ops), ::benchmark::Counter::kAvgIterations);
}
// Moves strip 1 at either size, so the two runs differ in the size of the state and not in the
// edit.
void ConsoleApplyAt(::benchmark::State& state) {
  DeskPage page(static_cast<std::uint32_t>(state.range(0)));
  auto mirror = page.mirror;
  float db = -10.0f;
  for (auto _ : state) {
    state.PauseTiming();
    const auto d = page.next_delta(db);
    state.ResumeTiming();
    proto::apply(mirror, d);
  }
}

}  // namespace

BENCHMARK(ConsoleLayerSwitchAt)->Arg(64)->Arg(256)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ConsoleApplyAt)->Arg(64)->Arg(256)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ConsolePageFirstRender)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ConsolePageFaderDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ConsolePageApplyFaderDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ConsolePageLayerSwitch)->Unit(::benchmark::kMicrosecond);
