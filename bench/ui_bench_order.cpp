// The processing-order list during a drag on the fake page: a pointer move that keeps the
// target (expected: no patch operations) and one that crosses to the next row (one render of
// the list), each beside rendering the list from scratch. ui_bench prints each beside it.

#include <benchmark/benchmark.h>

#include "bench/ui_bench_desk.hpp"
#include "src/settings/store.hpp"
#include "src/ui/order/order_rows.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace {

using namespace ui;
using namespace ui::vdom;

proto::MixerState one_strip() {
  proto::MixerState s;
  s.layers.resize(1);
  proto::Strip k;
  k.id = proto::StripId{1};
  k.name = "Kick";
  k.inserts = {proto::insert::TestDelay{1}, proto::insert::TestDelay{2}};
  s.strips.push_back(k);
  s.next_id = 2;
  return s;
}

struct OrderPage {
  bench::EditDesk desk{one_strip()};
  settings::SettingsStore settings{settings::Settings{}, [](const settings::Settings&) {}};
  std::unique_ptr<shell::FakeShell> shell;
  std::unique_ptr<Root> root;
  void mount() {
    shell = std::make_unique<shell::FakeShell>();
    for (int i = 0; i < 12; ++i)
      shell->set_rect("[data-cv-row=\"" + std::to_string(i) + "\"]", {0, 100.0 + 20 * i, 120, 18});
    root = std::make_unique<Root>(component(order::order_rows, order::order_rowsProps{desk.engine->state.peek()->strips[0]}),
                                  shell->sink(), &desk.loop);
    shell->connect(*root);
    root->scope().provide(*desk.engine);
    root->scope().provide(settings);
    root->scope().provide(*desk.alerts);
    root->mount();
    settle();
  }
  ~OrderPage() { root.reset(); }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      desk.loop.run_ready();
      root->flush();
    }
  }
  static wire::EventData at(double y) {
    wire::EventData d;
    d.client_y = y;
    d.pointer_id = 1;
    d.pointer_type = "mouse";
    return d;
  }
  // Gate pressed and dragged onto EQ.
  void lift() {
    shell->dispatch(*shell->query("[data-cv-row=\"0\"]"), "pointerdown", at(109));
    settle();
    move(129);
  }
  void move(double y) {
    shell->dispatch(*shell->query(".cv-order"), "pointermove", at(y));
    settle();
  }
};

void OrderRowsFromScratch(::benchmark::State& state) {
  OrderPage page;
  std::size_t ops = 0;
  for (auto _ : state) {
    page.mount();
    ops = page.root->stats().ops;
    state.PauseTiming();
    page.root.reset();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

// Pointer moves alternating between client y `a` and `b` during a drag of Gate.
void moves_between(::benchmark::State& state, double a, double b) {
  OrderPage page;
  page.mount();
  page.lift();
  page.root->reset_stats();
  double y = a;
  for (auto _ : state) {
    y = y == a ? b : a;
    page.move(y);
  }
  state.counters["patch_ops"] =
      ::benchmark::Counter(static_cast<double>(page.root->stats().ops), ::benchmark::Counter::kAvgIterations);
  state.counters["renders"] =
      ::benchmark::Counter(static_cast<double>(page.root->stats().renders), ::benchmark::Counter::kAvgIterations);
}

// Moves within EQ's place: the page lifts the row, the program sends nothing.
void OrderRowsMoveSameTarget(::benchmark::State& state) { moves_between(state, 129, 131); }

// Each move crosses to the other of EQ and Comp: one render of the list.
void OrderRowsMoveNewTarget(::benchmark::State& state) { moves_between(state, 129, 149); }

}  // namespace

BENCHMARK(OrderRowsFromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(OrderRowsMoveSameTarget)->Unit(::benchmark::kMicrosecond);
BENCHMARK(OrderRowsMoveNewTarget)->Unit(::benchmark::kMicrosecond);
