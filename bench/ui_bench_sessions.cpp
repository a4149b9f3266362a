// The partial recall dialog on a 512-strip file with every strip picked: rendering again after
// one tile click beside its first render. A 5 MB and a 50 MB session peek line read into the
// peek list beside the same state's snapshot line read into the mirror: the peek is shared
// from the parse, never copied, so the two are alike; and the heap four held peeks take.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>

#include "src/proto/wire/to_ui.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/input_page/linked_testing.hpp"
#include "src/ui/partial/partial.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"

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
  ui::app::scenes::PartialOpen open;
  Dialog() : LinkedEngine(wide(512)) {
    engine->session_peeks.set({{"Big", ui::connection::Peek(std::make_shared<const proto::MixerState>(wide(512)))}});
    open.open.set(std::pair{std::string("Big"), ui::app::scenes::Mode::Load});
  }
  ~Dialog() {
    root.reset();
    loop.run_ready();
  }
  void mount() {
    root = std::make_unique<Root>(
        component(ui::partial::partial,
                  ui::partial::partialProps{
                      .path = "Big", .open = open.open, .mode = ui::app::scenes::Mode::Load}),
        shell.sink(), &loop);
    shell.connect(*root);
    root->scope().provide(*engine);
    root->scope().provide(ui::app::scenes::Scenes{});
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

// A state whose line is about `bytes` long.
std::shared_ptr<const proto::MixerState> of_size(std::size_t bytes) {
  std::string probe;
  proto::append_line(probe, proto::ToUi{proto::to_ui::Snapshot{
                                std::make_shared<const proto::MixerState>(wide(1000))}});
  const auto strips = static_cast<std::uint32_t>(bytes * 1000 / probe.size());
  return std::make_shared<const proto::MixerState>(wide(strips));
}

proto::ToUi peek_line(std::string path, std::shared_ptr<const proto::MixerState> state) {
  return proto::ToUi{proto::to_ui::Delta{std::make_shared<const proto::Delta>(
      proto::delta::SessionPeek{std::move(path), std::move(state), std::nullopt})}};
}

std::size_t heap_in_use() {
  return ::mallinfo2().uordblks;
}

// Each iteration reads the line as the link does and hands it on: a peek lands in the peek
// list, shared from the parse, as a snapshot lands in the mirror. After the run, four peeks
// of that size are held and the heap they take is reported beside their lines' size.
void PeekIntoTheList(::benchmark::State& state, bool as_peek) {
  ui::input_page::testing::LinkedEngine e(wide(8));
  const auto big = of_size(static_cast<std::size_t>(state.range(0)) << 20);
  std::string line;
  if (as_peek)
    proto::append_line(line, peek_line("Big", big));
  else
    proto::append_line(line, proto::ToUi{proto::to_ui::Snapshot{big}});
  for (auto _ : state) {
    auto message = proto::read_to_ui(line);
    if (!message) {
      state.SkipWithError("the line did not read back");
      return;
    }
    e.conn->push(std::move(*message));
    e.loop.run_ready();
  }
  state.counters["line_MB"] = static_cast<double>(line.size()) / (1 << 20);
  if (!as_peek) return;
  e.conn->delta(proto::delta::SessionPeek{"Big", nullptr, std::string("gone")});
  e.loop.run_ready();
  const std::size_t before = heap_in_use();
  for (const char* path : {"A", "B", "C", "D"}) {
    std::string one;
    proto::append_line(one, peek_line(path, big));
    auto message = proto::read_to_ui(one);
    if (message) e.conn->push(std::move(*message));
    e.loop.run_ready();
  }
  state.counters["held"] = static_cast<double>(e.engine->session_peeks.peek().size());
  state.counters["four_held_MB"] =
      static_cast<double>(heap_in_use() - std::min(before, heap_in_use())) / (1 << 20);
}
void PeekSession(::benchmark::State& s) { PeekIntoTheList(s, true); }
void PeekSnapshot(::benchmark::State& s) { PeekIntoTheList(s, false); }

}  // namespace

BENCHMARK(PartialFirstRender)->Unit(::benchmark::kMicrosecond);
BENCHMARK(PartialTileClick)->Unit(::benchmark::kMicrosecond);
// Line sizes in MB.
BENCHMARK(PeekSession)->Arg(5)->Arg(50)->Unit(::benchmark::kMillisecond);
BENCHMARK(PeekSnapshot)->Arg(5)->Arg(50)->Unit(::benchmark::kMillisecond);
