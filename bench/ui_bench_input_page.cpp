// The Input page's patch popup: the Strips category's metered cells of 64, 128 and 256 strips,
// beside the same grid whose every cell names a route already (no per-cell check); and the
// channel grid of a 128-input device rendering again after one strip's name changes.
#include <benchmark/benchmark.h>

#include "src/ui/input_page/linked_testing.hpp"
#include "src/ui/patch/popup.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace {

using namespace ui;
using proto::StripId;

// Builds n strips with ids 1 to n on an open device. With `routed`, each strip but the first also
// gets a connection into strip 1, so n = 64 gives 63 connections.
proto::MixerState strips_of(std::uint32_t n, bool routed) {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"dev:big", "Big Rack"};
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = 128, .outputs = 8};
  for (std::uint32_t i = 1; i <= n; ++i) {
    proto::Strip strip;
    strip.id = StripId{i};
    strip.name = "Ch " + std::to_string(i);
    s.strips.push_back(std::move(strip));
    s.channel_list.push_back(StripId{i});
    // Strip 1 is the destination, so it is skipped and never feeds itself. A connection takes its
    // source strip's number as its id, so the ids run from 2 to n.
    if (routed && i > 1)
      s.connections.push_back(proto::Connection{.id = proto::ConnId{i},
                                                .from = proto::source::Strip{StripId{i}, proto::send::Group{}},
                                                .to = proto::dest::Strip{StripId{1}}});
  }
  // Both counters start one above the highest id used in the loop, so an id handed out later
  // cannot repeat one.
  s.next_id = n + 1;
  s.next_conn = n + 1;
  return s;
}

void MeteredCells(::benchmark::State& state) {
  const auto s = strips_of(static_cast<std::uint32_t>(state.range(0)), false);
  // The state is built once before the loop and stays const, so the time is that of the call
  // alone.
  for (auto _ : state) ::benchmark::DoNotOptimize(input_page::metered_cells(s, StripId{1}, false).size());
}

void MeteredCellsRouted(::benchmark::State& state) {
  const auto s = strips_of(static_cast<std::uint32_t>(state.range(0)), true);
  for (auto _ : state) ::benchmark::DoNotOptimize(input_page::metered_cells(s, StripId{1}, false).size());
}

// Strip 1's popup on the device; strip 2 is patched to channel 5, so its name labels a cell.
struct ChannelGrid : input_page::testing::LinkedEngine {
  std::unique_ptr<vdom::Root> root;
  // The benchmark's own copy of the mixer state, equal to the engine's at the start. New strip
  // values are taken from it and written back to it.
  proto::MixerState state;
  static proto::MixerState make() {
    auto s = strips_of(16, false);
    // Hardware channels count from zero here, so port 4 is the channel 5 named above.
    s.connections.push_back(proto::Connection{.id = proto::ConnId{100},
                                              .from = proto::source::Hw{proto::HwPort{"dev:big", 4}},
                                              .to = proto::dest::Strip{StripId{2}},
                                              .slot = proto::InputSlot::Primary});
    return s;
  }
  // The base is constructed first, so the engine and the loop exist before the root is given them.
  // The contexts are provided before `mount()`, so the first render can already find them.
  ChannelGrid() : LinkedEngine(make()), state(make()) {
    root = std::make_unique<vdom::Root>(
        vdom::component(input_page::patch_popup,
                        input_page::patch_popupProps{
                            StripId{1}, ui::app::strip::Target{ui::app::strip::target::Slot{}},
                            std::nullopt, 1}),
        [](std::string) {}, &loop);
    root->scope().provide(*engine);
    root->scope().provide(ui::app::strip::Popups{});
    root->scope().provide(ui::app::stores::StripFilter{});
    root->mount();
    loop.run_ready();
  }
  // The root goes while the base's engine and loop are still alive, and the loop then runs once
  // more for work the teardown queued.
  ~ChannelGrid() {
    root.reset();
    loop.run_ready();
  }
};

void ChannelGridLabelChange(::benchmark::State& state) {
  ChannelGrid g;
  std::size_t ops = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    g.root->reset_stats();
    // Index 1 is strip 2, the one whose name labels a cell. The counter makes each name new ("Gtr
    // 1", "Gtr 2"), so no delta repeats the label already shown.
    auto strip = g.state.strips[1];
    strip.name = "Gtr " + std::to_string(++n);
    g.state.strips[1] = strip;
    proto::Delta d{proto::delta::Strip{strip}};
    state.ResumeTiming();
    g.conn->delta(std::move(d));
    g.loop.run_ready();
    g.root->flush();
    ops = g.root->stats().ops;
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

}  // namespace

BENCHMARK(MeteredCells)->Arg(64)->Arg(128)->Arg(256)->Unit(::benchmark::kMillisecond);
BENCHMARK(MeteredCellsRouted)->Arg(64)->Arg(128)->Arg(256)->Unit(::benchmark::kMillisecond);
BENCHMARK(ChannelGridLabelChange)->Unit(::benchmark::kMicrosecond);
