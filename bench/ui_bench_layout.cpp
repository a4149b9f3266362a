// The Layout screen's Strips tab at 256, 1,024 and 2,048 strips with twice as many
// connections: one fader delta from another client (the list re-renders nothing: patch ops),
// beside applying that delta to the mirror; the settle after 128 AddChannel echoes; one drag
// move over the name row (one style op).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/ui_bench_desk.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/stores/empty_slot_open.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/ui/recorder/recorder.hpp"
#include "src/ui/soft/controls.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace {

using namespace ui;
using proto::StripId;

// Makes one layer showing the first 16 strips, and two connections out of each strip, so 256
// strips carry 512 connections.
proto::MixerState console(std::uint32_t strips) {
  proto::MixerState s;
  s.layers.push_back(proto::Layer{"", std::vector<std::optional<StripId>>(16)});
  for (std::uint32_t i = 1; i <= strips; ++i) {
    proto::Strip st;
    st.id = StripId{i};
    st.name = "Ch " + std::to_string(i);
    s.strips.push_back(st);
    s.channel_list.push_back(st.id);
    // The layer has 16 slots, so later strips are left out of it; without the bound the index
    // would run past the vector.
    if (i <= 16) s.layers[0].slots[i - 1] = st.id;
  }
  // Each strip into the next and into the one after.
  std::uint32_t c = 1;
  for (std::uint32_t i = 1; i <= strips; ++i)
    for (std::uint32_t k = 1; k <= 2; ++k) {
      proto::Connection conn;
      conn.id = proto::ConnId{c++};
      conn.from = proto::source::Strip{StripId{i}};
      // The modulo wraps the last strips round to the first. With 256 strips, strip 256 goes to
      // (256 + 0) % 256 + 1 = 1 and to (256 + 1) % 256 + 1 = 2. At least three strips are needed,
      // or a strip would be connected to itself.
      conn.to = proto::dest::Strip{StripId{(i + k - 1) % strips + 1}};
      s.connections.push_back(conn);
    }
  s.next_id = strips + 1;
  return s;
}

// `tab_app` takes no arguments, so the rig hands it these objects through globals. They point into
// the latest `TabRig` and hold only while that rig lives.
connection::Engine* g_engine = nullptr;
settings::SettingsStore* g_settings = nullptr;
alert::AlertStore* g_alerts = nullptr;

// Stands in for the application around the tab by providing the contexts. The engine, settings and
// alerts come from the rig; the others start as default values.
vdom::VNode tab_app() {
  vdom::use_context_provider<connection::Engine>([] { return *g_engine; });
  vdom::use_context_provider<settings::SettingsStore>([] { return *g_settings; });
  vdom::use_context_provider<alert::AlertStore>([] { return *g_alerts; });
  vdom::use_context_provider<ui::app::stores::CopyMode>([] { return ui::app::stores::CopyMode{}; });
  vdom::use_context_provider<ui::app::console::Modes>([] { return ui::app::console::Modes{}; });
  vdom::use_context_provider<ui::app::stores::EmptySlotOpen>(
      [] { return ui::app::stores::EmptySlotOpen{}; });
  vdom::use_context_provider<ui::recorder::ScreenState>([] { return ui::recorder::ScreenState{}; });
  vdom::use_context_provider<strip_files::MenuState>([] { return strip_files::MenuState{}; });
  vdom::use_context_provider<ui::app::stores::LayoutModes>(
      [] { return ui::app::stores::LayoutModes{}; });
  vdom::use_context_provider<ui::app::stores::Reordering>(
      [] { return ui::app::stores::Reordering{}; });
  vdom::use_context_provider<soft::Controls>([] { return soft::Controls{}; });
  vdom::use_context_provider<ui::app::scenes::Scenes>([] { return ui::app::scenes::Scenes{}; });
  vdom::use_context_provider<ui::app::strip::Popups>([] { return ui::app::strip::Popups{}; });
  return vdom::component(layout_screen::strips_tab);
}

// The desk and `mirror` are built from two equal states, so a delta worked out on the mirror also
// fits the engine. The pointers are set before `fake.mount`, because mounting renders `tab_app`,
// which reads them.
struct TabRig : bench::EditDesk {
  settings::SettingsStore settings{settings::Settings{}, [](const settings::Settings&) {}};
  // Declared after `settings` and destroyed before it and the base, so the page goes while the
  // objects it uses still exist.
  bench::FakePage fake;
  proto::MixerState mirror;
  explicit TabRig(std::uint32_t strips) : EditDesk(console(strips)), mirror(console(strips)) {
    g_engine = &*engine;
    g_settings = &settings;
    g_alerts = &*alerts;
    fake.mount(vdom::component(tab_app), loop);
  }
  // Another client's fader move: the engine's delta for it.
  proto::Delta fader(std::uint64_t n) {
    // The level is -10 - n % 7 dB, so it runs from -10 to -16 and two moves in a row always
    // differ: n = 6 gives -16, n = 7 gives -10. The mirror itself is not changed here.
    const auto o = proto::delta_for(mirror, proto::cmd::SetLevels{StripId{1}, -10.0f - static_cast<float>(n % 7),
                                                                  std::nullopt, std::nullopt});
    return o.delta();
  }
};

void LayoutStripsFaderDelta(::benchmark::State& state) {
  TabRig rig(static_cast<std::uint32_t>(state.range(0)));
  std::size_t ops = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto d = rig.fader(++n);
    // Clearing the counts here makes `ops` below the number for this one delta. The counter
    // reported at the end is that of the last iteration.
    rig.fake.page->reset_stats();
    state.ResumeTiming();
    rig.conn->delta(std::move(d));
    rig.loop.run_ready();
    ops = rig.fake.page->stats().ops;
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

// Uses the same run of levels as the fader benchmark, but without engine or page. Each delta is
// worked out from the mirror as the previous one left it, outside the timed part.
void LayoutStripsMirrorApply(::benchmark::State& state) {
  auto mirror = console(static_cast<std::uint32_t>(state.range(0)));
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto d = proto::delta_for(mirror, proto::cmd::SetLevels{StripId{1}, -10.0f - static_cast<float>(++n % 7),
                                                                  std::nullopt, std::nullopt})
                       .delta();
    state.ResumeTiming();
    proto::apply(mirror, d);
  }
}

void LayoutStripsAddEchoes(::benchmark::State& state) {
  std::optional<TabRig> rig;
  for (auto _ : state) {
    state.PauseTiming();
    // A new rig for each iteration keeps the start at 256 strips; otherwise each round would add
    // to the channels of the one before.
    rig.reset();
    rig.emplace(256);
    std::vector<proto::Delta> deltas;
    for (int i = 0; i < 128; ++i) {
      const auto o = proto::delta_for(rig->mirror, proto::cmd::AddChannel{proto::Width::Mono});
      // Each delta is applied to the mirror before the next is worked out, so the 128 follow on
      // from one another as a real sequence would. Without this step all of them would describe
      // the same first addition.
      proto::apply(rig->mirror, o.delta());
      deltas.push_back(o.delta());
    }
    state.ResumeTiming();
    // The loop runs once, after all 128 deltas are handed over, so the time covers the batch and
    // not 128 separate settles.
    for (auto& d : deltas) rig->conn->delta(std::move(d));
    rig->loop.run_ready();
  }
}

void LayoutStripsDragMove(::benchmark::State& state) {
  TabRig rig(256);
  // The fake page gives this canned reply when a script containing the selector asks, so it has to
  // be in place before the drag begins.
  rig.fake.shell->set_script_answer(".cv-name-row > .cv-strip", "[0,500,1600,560]");
  vdom::wire::EventData d;
  d.pointer_type = "mouse";
  d.pointer_id = 1;
  d.buttons = 1;
  d.client_x = 50;
  d.client_y = 100;
  // `at(20)` throws if the tab shows fewer than 21 grips, so a page that did not render stops the
  // benchmark instead of giving a meaningless time.
  rig.fake.shell->dispatch(rig.fake.shell->query_all(".cv-channel-grip").at(20), "pointerdown", d);
  rig.loop.run_ready();
  const auto view = rig.fake.shell->query(".cv-edit-view").value();
  // This first long move, 200 down from the press, is made before the loop, so the iterations
  // measure moves within a drag already under way. The same event data is reused, which keeps the
  // pointer id and button unchanged.
  d.client_y = 300;
  rig.fake.shell->dispatch(view, "pointermove", d);
  rig.loop.run_ready();
  std::size_t ops = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    rig.fake.page->reset_stats();
    // Moves within one slot: only the ghost's style changes.
    d.client_x = 10 + static_cast<double>(++n % 40);
    rig.fake.shell->dispatch(view, "pointermove", d);
    rig.loop.run_ready();
    ops = rig.fake.page->stats().ops;
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

// The two benchmarks share the same strip counts, so their times can be compared size by size.
BENCHMARK(LayoutStripsFaderDelta)->Arg(256)->Arg(1024)->Arg(2048)->Unit(::benchmark::kMicrosecond);
BENCHMARK(LayoutStripsMirrorApply)->Arg(256)->Arg(1024)->Arg(2048)->Unit(::benchmark::kMicrosecond);
// The count is fixed because each iteration rebuilds a whole rig off the clock. Left to itself,
// the library would repeat until enough timed work had added up, and the rebuilding would dominate
// the run.
BENCHMARK(LayoutStripsAddEchoes)->Unit(::benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LayoutStripsDragMove)->Unit(::benchmark::kMicrosecond);

}  // namespace
