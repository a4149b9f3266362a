// Performance figures at console size: one owner tick's fold of the performance events of 64
// devices and 1000 strips with plug-in loads, and the report built for watching clients, each
// as a share of the owner's 50 ms slow-turn budget; and the 16 worst strip rows picked by
// partial selection beside a full sort of all 1000 rows, timed in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/engine/perf/sampler.hpp"
#include "src/engine/perf/tally.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace {

using namespace engine::perf;
using Clock = std::chrono::steady_clock;

constexpr int kStrips = 1000;
constexpr int kDevices = 64;
constexpr double kTurnNs = 50e6;

Host fixed_host() {
  Host h;
  h.system = [] {
    return std::optional<SystemMemory>{SystemMemory{16ull << 30, 8ull << 30, 0, 1}};
  };
  h.footprint = [](std::uint32_t pid) { return std::optional<std::uint64_t>{pid * 4096ull}; };
  h.self = 1;
  h.mono_ns = [] { return std::uint64_t{0}; };
  return h;
}

struct Console {
  proto::MixerState state;
  Tally tally{0, false};
  Sampler sampler{fixed_host()};
  std::vector<Event> tick_events;
  std::vector<std::pair<proto::StripId, float>> loads;
  std::uint32_t total = 0;

  Console() {
    for (int i = 1; i <= kStrips; ++i) {
      proto::Strip s;
      s.id = proto::StripId{static_cast<std::uint32_t>(i)};
      s.name = "S" + std::to_string(i);
      state.strips.push_back(s);
      loads.emplace_back(s.id, 0.001f * static_cast<float>(i % 400));
      tally.apply(ev::StripTrouble{static_cast<std::uint32_t>(i % 4),
                                   static_cast<std::uint32_t>(i % 7), s.id},
                  1, state);
    }
    std::vector<ProcInfo> procs;
    for (std::uint32_t p = 0; p < 128; ++p) {
      ProcInfo info{1000 + p, {}};
      for (std::uint32_t s = p; s < kStrips; s += 128) info.strips.push_back(proto::StripId{s + 1});
      procs.push_back(info);
    }
    sampler.set_processes(procs);
  }

  // The events of one 500 ms tick: totals and faults of every device, one block report and a
  // few late chunks.
  void next_tick() {
    tick_events.clear();
    ++total;
    for (int d = 0; d < kDevices; ++d) {
      const std::string id = "dev" + std::to_string(d);
      tick_events.push_back(ev::DeviceTotals{id, total, total / 2});
      tick_events.push_back(ev::Overloads{id, 1});
    }
    ev::Block b;
    b.cores = std::vector<std::uint8_t>(16, 40);
    b.p50_us = 500;
    b.p99_us = 900;
    b.max_us = 1100;
    b.block = 64;
    b.rate = 48000;
    tick_events.push_back(b);
    for (std::uint32_t i = 1; i <= 8; ++i)
      tick_events.push_back(ev::StripTrouble{0, 1, proto::StripId{i * 97}});
  }

  void fold() {
    sampler.fold_loads(loads);
    for (const auto& e : tick_events) {
      sampler.on_event(e, 100, 4);
      tally.apply(e, 100, state);
    }
  }
};

void BM_PerfFold(benchmark::State& st) {
  Console c;
  double ns = 0;
  for (auto _ : st) {
    st.PauseTiming();
    c.next_tick();
    st.ResumeTiming();
    const auto t0 = Clock::now();
    c.fold();
    ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  }
  st.counters["pct_of_50ms_turn"] = ns / static_cast<double>(st.iterations()) / kTurnNs * 100.0;
}
BENCHMARK(BM_PerfFold)->Unit(benchmark::kMicrosecond);

void BM_PerfMeterBuild(benchmark::State& st) {
  Console c;
  c.next_tick();
  c.fold();
  double ns = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    auto m = c.sampler.meter(c.tally.wire_upto(16), true, 100, 0);
    benchmark::DoNotOptimize(m);
    ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  }
  st.counters["pct_of_50ms_turn"] = ns / static_cast<double>(st.iterations()) / kTurnNs * 100.0;
}
BENCHMARK(BM_PerfMeterBuild)->Unit(benchmark::kMicrosecond);

// wire_upto(16) against the naive way: every row copied out and fully sorted, then cut.
void BM_WorstRows(benchmark::State& st) {
  Console c;
  const auto all = c.tally.wire_upto(std::nullopt).strips.worst;
  double partial = 0, full = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    auto picked = c.tally.wire_upto(16);
    benchmark::DoNotOptimize(picked);
    partial += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    t0 = Clock::now();
    auto counters = c.tally.wire_upto(0);
    counters.strips.worst = proto::worst_strips(all, all.size());
    counters.strips.worst.resize(16);
    benchmark::DoNotOptimize(counters);
    full += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["partial_us"] = partial / n / 1000;
  st.counters["full_sort_us"] = full / n / 1000;
  st.counters["full_over_partial"] = full / partial;
}
BENCHMARK(BM_WorstRows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
