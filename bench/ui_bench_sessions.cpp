// The partial recall dialog on a 512-strip file with every strip picked: rendering again after
// one tile click beside its first render. A session peek of a large state through the link
// into the peek list beside the same state arriving as a snapshot: the peek is shared, never
// copied, so the two are alike.
#include <benchmark/benchmark.h>

#include <memory>

#include "src/ui/input_page/linked_testing.hpp"
#include "src/ui/partial/partial.hpp"
#include "src/ui/shell/fake/fake_shell.hpp"

namespace {

using namespace ui::vdom;

proto::MixerState wide(std::uint32_t strips) {
  proto::MixerState s;
  s.layers.emplace_back();
  for (std::uint32_t i = 1; i <= strips; ++i) {
    proto::Strip strip;
    strip.id = proto::StripId{i};
    strip.name = "Channel " + std::to_string(i);
    s.strips.push_back(strip);
  }
  s.next_id = strips + 1;
  s.sessions = {{"Big", false}};
  return s;
}

struct Dialog : ui::input_page::testing::LinkedEngine {
  ui::shell::FakeShell shell;
  std::unique_ptr<Root> root;
  ui::partial::PartialOpen open;
  Dialog() : LinkedEngine(wide(512)) {
    engine->session_peeks.set({{"Big", ui::connection::Peek(std::make_shared<const proto::MixerState>(wide(512)))}});
    open.open.set(std::pair{std::string("Big"), ui::partial::Mode::Load});
  }
  ~Dialog() {
    root.reset();
    loop.run_ready();
  }
  void mount() {
    root = std::make_unique<Root>(
        component(ui::partial::partial, ui::partial::partialProps{.path = "Big", .open = open.open,
                                                                  .mode = ui::partial::Mode::Load}),
        shell.sink(), &loop);
    shell.connect(*root);
    root->scope().provide(*engine);
    root->mount();
    loop.run_ready();
    root->flush();
  }
};

void PartialFirstRender(::benchmark::State& state) {
  Dialog d;
  for (auto _ : state) {
    d.mount();
    state.PauseTiming();
    d.root.reset();
    d.loop.run_ready();
    state.ResumeTiming();
  }
}

// One tile clicked per iteration (unpicked and picked in turn), through the page's events.
void PartialTileClick(::benchmark::State& state) {
  Dialog d;
  d.mount();
  for (auto _ : state) {
    d.shell.click(".cv-strip-modal .cv-strip-tile");
    d.loop.run_ready();
    d.root->flush();
  }
}

void PeekIntoTheList(::benchmark::State& state, bool as_peek) {
  ui::input_page::testing::LinkedEngine e(wide(8));
  const auto big = std::make_shared<const proto::MixerState>(wide(static_cast<std::uint32_t>(state.range(0))));
  for (auto _ : state) {
    if (as_peek)
      e.conn->delta(proto::delta::SessionPeek{"Big", big, std::nullopt});
    else
      e.conn->push(proto::to_ui::Snapshot{big});
    e.loop.run_ready();
  }
  state.counters["held"] = static_cast<double>(e.engine->session_peeks.peek().size());
}
void PeekSession(::benchmark::State& s) { PeekIntoTheList(s, true); }
void PeekSnapshot(::benchmark::State& s) { PeekIntoTheList(s, false); }

}  // namespace

BENCHMARK(PartialFirstRender)->Unit(::benchmark::kMicrosecond);
BENCHMARK(PartialTileClick)->Unit(::benchmark::kMicrosecond);
BENCHMARK(PeekSession)->Arg(20000)->Arg(200000)->Unit(::benchmark::kMicrosecond);
BENCHMARK(PeekSnapshot)->Arg(20000)->Arg(200000)->Unit(::benchmark::kMicrosecond);
