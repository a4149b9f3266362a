// The Performance page's sections from a realistic report (16 cores, 20 plug-in processes,
// 4 devices with network counters): rendered from scratch, and again for the next report
// (µs, patch ops); and the page's mirror memo per fader delta on a 256-strip console beside
// applying that delta (a ratio near 1 shows the memo keeps the page from rendering); the
// benchmark popup over 128 plug-in rows and 500 installed kinds, from scratch.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/ui_bench_fader.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/ui/benchmark/benchmark.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/connection/link.hpp"
#include "src/ui/benchmark/open.hpp"
#include "src/ui/performance/performance_page.hpp"
#include "src/ui/widgets/perf.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace {

using namespace ui;
using namespace ui::vdom;

// The parts that use n wrap at different lengths, so report(n) and report(n + 1) always differ:
// every core's load moves by one (core 15 goes from 5 to 6 between reports 0 and 1), while the
// late count runs 0, 1, 2 and starts over.
proto::PerfMeter report(int n) {
  proto::PerfMeter p;
  p.headroom.spare_pct = static_cast<std::int16_t>(30 + n % 20);
  // Equal to the fixed wall clock that Page installs, so the difference between the two is zero on
  // every run, whatever the real date.
  p.counters.since = 1797681600;
  p.engine = proto::EngineLoad{.p50_pct = 20.0f + n % 7, .p99_pct = 40, .max_pct = 61, .period_us = 1333,
                               .block = 64, .rate = 48000, .workers = 4, .forking = true};
  for (int c = 0; c < 16; ++c) p.cores.push_back(static_cast<std::uint8_t>((c * 7 + n) % 100));
  p.lanes = proto::LaneLoad{.worst_strip = {3}, .window_worst_pct = 50.0f + n % 30, .sandboxed = 20};
  for (std::uint32_t i = 0; i < 20; ++i)
    p.processes.push_back(proto::ProcLoad{.pid = 1000 + i, .members = 1, .worst_pct = 10.0f + (i + n) % 50,
                                          .footprint = (200ull + i) << 20, .strip = {i}});
  p.memory = proto::MemoryLoad{.total = 32ull << 30, .used = (12ull << 30) + (n << 20), .pressure = 1,
                               .engine = 1ull << 30, .plugins = 3ull << 30, .plugin_count = 20};
  for (int d = 0; d < 4; ++d) {
    proto::DeviceCounts dc{.id = "aoip:" + std::to_string(d), .name = "Box " + std::to_string(d)};
    // net has to hold a value before the next line writes through it with the arrow.
    dc.net = proto::NetCounters{};
    dc.net->late = {static_cast<std::uint32_t>(n % 3), 1797681600};
    dc.overloads = {1, 1797681600};
    // Copied, not moved, because dc.id is read again on the next line to give the timing entry the
    // same id as its device.
    p.counters.devices.push_back(dc);
    p.net.push_back(proto::NetTiming{.id = dc.id, .rx_mbps = 20, .tx_mbps = 20, .margin_min_us = 300 - n % 50});
  }
  return p;
}

// Strip ids count from 0 here, so the ids 0 to 19 that report gives its processes all name strips
// in this console. The four endpoints have ids 0 to 3, the numbers that end the report's device
// ids.
proto::MixerState perf_console() {
  proto::MixerState s;
  for (std::uint32_t i = 0; i < 256; ++i) {
    proto::Strip strip;
    strip.id = {i};
    strip.name = "Channel " + std::to_string(i + 1);
    s.strips.push_back(std::move(strip));
    s.channel_list.push_back({i});
  }
  s.next_id = 256;
  for (std::uint32_t d = 0; d < 4; ++d)
    s.endpoints.push_back(proto::AoipConfig{.id = d, .format = proto::AoipFormat::Native});
  return s;
}

// The probe is mounted without props, so its inputs come through these two pointers. Page's
// constructor sets them to its own members, so the probe may render only while that Page is alive.
rx::Signal<proto::PerfMeter>* g_perf = nullptr;
const performance::PageMirror* g_page = nullptr;

VNode sections_probe() {
  // PerfPageNextReport depends on this read during the render: it only sets the signal and
  // flushes, and asks for a new render in no other way.
  const auto p = g_perf->get();
  return el("div")
      .child(performance::engine_section(p))
      .child(performance::cpu_section(p, proto::Thermal::Nominal))
      .child(performance::plugins_section(p, g_page))
      .child(performance::memory_section(p, std::nullopt))
      .child(fragment(performance::network_sections(p, g_page)))
      .child(performance::counters_section(p, g_page));
}

// The root is given the loop's address and the shell's sink, so both are declared before it and
// must outlive it.
struct Page {
  task::ManualLoop loop;
  rx::Signal<proto::PerfMeter> perf{report(0)};
  performance::PageMirror mirror = performance::PageMirror::of(perf_console());
  shell::FakeShell shell;
  std::unique_ptr<Root> root;
  Page() {
    task::set_loop(&loop);
    g_perf = &perf;
    g_page = &mirror;
    performance::set_wall_clock([] { return std::int64_t{1797681600}; });
  }
  // Usable repeatedly: each call builds a new Root. Running the loop at the end puts work that
  // mounting queued inside the caller's measured time, not in a later step.
  void mount() {
    root = std::make_unique<Root>(component(sections_probe), shell.sink(), &loop);
    shell.connect(*root);
    root->mount();
    loop.run_ready();
  }
  // The root goes first, while the loop, signal and mirror it uses still exist. The global loop
  // pointer is cleared last, just before the loop member itself is destroyed.
  ~Page() {
    root.reset();
    performance::set_wall_clock({});
    task::set_loop(nullptr);
  }
};

void PerfPageFromScratch(::benchmark::State& state) {
  Page page;
  for (auto _ : state) {
    page.mount();
    state.PauseTiming();
    // Done while the clock is stopped; otherwise the assignment in the next mount would destroy
    // the old root inside the measured time.
    page.root.reset();
    state.ResumeTiming();
  }
}

void PerfPageNextReport(::benchmark::State& state) {
  Page page;
  page.mount();
  // Drops the operations of the first mount, so the counter holds only those made by later
  // reports.
  page.root->reset_stats();
  int n = 0;
  for (auto _ : state) {
    // The page already shows report 0, so the first iteration sends report 1 and n ends as the
    // number of reports sent, the divisor below. Building the report is part of the measured time.
    page.perf.set(report(++n));
    page.root->flush();
  }
  state.counters["patch_ops"] = static_cast<double>(page.root->stats().ops) / static_cast<double>(n);
}

void PerfFaderDeltaApply(::benchmark::State& state) {
  ui::bench::fader_apply(state, perf_console());
}

// What the page's memo does per fader delta: its view afresh, compared with the last.
void PerfMirrorPerFaderDelta(::benchmark::State& state) {
  ui::bench::view_per_fader(state, perf_console(), [](const proto::MixerState& s) { return performance::PageMirror::of(s); });
}

}  // namespace

BENCHMARK(PerfPageFromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(PerfPageNextReport)->Unit(::benchmark::kMicrosecond);
BENCHMARK(PerfFaderDeltaApply)->Unit(::benchmark::kMicrosecond);
BENCHMARK(PerfMirrorPerFaderDelta)->Unit(::benchmark::kMicrosecond);

namespace {

// The benchmark popup over a plan of 128 plug-in rows chosen from 500 installed kinds:
// rendered from scratch (the row picks share one set of choice lists per render).
void BenchPopup128Rows(::benchmark::State& state) {
  task::ManualLoop loop;
  task::set_loop(&loop);
  proto::MixerState s;
  for (int b = 0; b < 500; ++b) {
    const std::string path = "/usr/lib/vst3/P" + std::to_string(b) + ".vst3";
    s.plugin_list.bundles.push_back({path, proto::scan_result::Ok{{{"Plugin " + std::to_string(b), "Fx"}}}, false});
  }
  proto::BenchSpec spec;
  // Every third kind is picked, up to 127 * 3 = 381, which is below 500, so each row names a
  // different installed bundle. Path and name are spelled as in the loop above, so that they
  // match.
  for (int i = 0; i < 128; ++i)
    spec.plugins.push_back({proto::InsertKind{proto::insert::Vst3{.path = "/usr/lib/vst3/P" + std::to_string(i * 3) + ".vst3",
                                                                 .name = "Plugin " + std::to_string(i * 3)}},
                            2, proto::Width::Mono, std::nullopt});
  // The popup's props carry no plan; it travels inside the state that the snapshot delivers.
  s.benchmark.last_spec = spec;
  rx::Scope scope;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  auto conn = transport->accept_next();
  const auto engine = connection::make_engine(scope, notices::Notices{}, alert::AlertStore(scope),
                                              connection::testing::fake_link(transport));
  loop.run_ready();
  conn->hello(5, 1);
  conn->snapshot(std::move(s));
  loop.run_ready();
  std::size_t ops = 0;
  for (auto _ : state) {
    shell::FakeShell shell;
    auto root = std::make_unique<Root>(component(ui::benchmark::benchmark_popup, ui::benchmark::benchmark_popupProps{.connected = true}),
                                       shell.sink(), &loop);
    shell.connect(*root);
    // Contexts are provided before mount, because the first render happens there and already looks
    // them up.
    root->scope().provide(engine);
    root->scope().provide(alert::AlertStore(root->scope()));
    root->scope().provide(ui::benchmark::SetupPopup{});
    root->mount();
    loop.run_ready();
    ops = root->stats().ops;
    state.PauseTiming();
    // Must come before the end of the body, where the shell whose sink the root was given is
    // destroyed.
    root.reset();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
  // The loop runs once more so that the hang-up is handled while the engine still exists; only
  // then is the global pointer to this local loop cleared.
  conn->hang_up();
  loop.run_ready();
  task::set_loop(nullptr);
}

}  // namespace

BENCHMARK(BenchPopup128Rows)->Unit(::benchmark::kMillisecond);
