// The whole block cycle on consoles of N stereo strips with full stock processing (gate, four
// EQ bands and both cuts, compressor, de-esser), each with two sends to stereo buses and a
// direct out, outputs limited in two delay groups: block time over the block period at p50,
// p99 and the maximum, for block sizes B and W workers, beside a naive single-thread loop over
// the same sections and sums. Then adoption time, rebuild time, plan memory, minor page faults
// on the audio thread and the workers, and whether real-time priority was granted.

#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "src/engine/dsp/dynamics.hpp"
#include "src/engine/dsp/eq.hpp"
#include "src/engine/plan/process.hpp"
#include "src/engine/plan/process_testing.hpp"

namespace {

using namespace engine::plan;
using Run = benchmark::BenchmarkReporter::Run;
using test::Graph;
using test::Rig;

std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

strip_dsp::params::Section full_section() {
  strip_dsp::params::Section s;
  s.gate.on = true;
  s.eq.on = true;
  for (int b = 1; b <= 4; ++b) {
    s.eq.bands[b].on = true;
    s.eq.bands[b].gain_db = b % 2 ? 3.0 : -2.0;
  }
  s.eq.low_cut.on = true;
  s.eq.high_cut.on = true;
  s.comp.on = true;
  s.deess.on = true;
  return s;
}

// Strips 1..N (stereo) from inputs 2s-2, 2s-1; sends to buses 1001 and 1002; direct outs to
// outputs 2 + 2(s-1); the buses to outputs 0-1.
Graph console(std::uint32_t n) {
  Graph g;
  const SectionCoefs c = designed(full_section(), 48000, std::nullopt, 0);
  for (std::uint32_t s = 1; s <= n; ++s) {
    g.node(s, 2);
    g.rts[s]->shared.publish(c);
    g.from_input(static_cast<std::uint16_t>(2 * (s - 1)), 2, {s, 1}, s);
    g.to_output({s, 1}, 2, static_cast<std::uint16_t>(2 + 2 * (s - 1)), 2, 100000 + s);
  }
  for (std::uint32_t bus : {1001u, 1002u}) {
    g.node(bus, 2);
    for (std::uint32_t s = 1; s <= n; ++s) {
      EdgeKey k;
      k.from_node = true;
      k.from = NodeKey{s, 1};
      k.tap = 2;
      k.channels = 2;
      k.to = NodeKey{bus, 1};
      k.kind = edge_kind::Conn{bus * 1000 + s};
      g.live.edges.push_back(EdgeDesc{k, g.edge_rt(bus * 1000 + s)});
    }
    g.to_output({bus, 1}, 2, 0, 2, bus);
  }
  return g;
}

std::unique_ptr<Rig> console_rig(std::uint32_t n) {
  auto rig = std::make_unique<Rig>(2 * n, 2 + 2 * n);
  for (int l = 0; l < 3; ++l) {
    auto rt = std::make_shared<LimiterRt>();
    test::set_now(rt->on, l == 0 ? 0.0f : 1.0f);
    rig->records.limiters.push_back(rt);
  }
  for (std::size_t j = 0; j < rig->layout.output_limits.size(); ++j) {
    auto& o = rig->layout.output_limits[j];
    o.group = 1 + (j / 2) % 2;
    o.partner = static_cast<std::int64_t>(j ^ 1);
    o.look = 240;
  }
  for (auto& in : rig->ins)
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * std::sin(0.01f * i + in.size());
  return rig;
}

struct Result {
  double p50 = 0, p99 = 0, max = 0;  // block time / period
  double mean_ns = 0;
  long faults_audio = 0;
};
std::map<std::tuple<int, int, int>, Result> graph_results;
std::map<std::tuple<int, int>, double> naive_ns;
std::atomic<long> worker_faults{0};
// Under SCHED_FIFO the blocks are paced at their period, as a device would call them: back to
// back they would run into the kernel's real-time throttling (50 ms of every second).
bool paced = false;

void sleep_until(std::uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000u), static_cast<long>(ns % 1'000'000'000u)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

void BM_Graph(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto b = static_cast<std::uint64_t>(state.range(1));
  const auto w = static_cast<std::size_t>(state.range(2));
  auto rig = console_rig(n);
  rig->start(console(n));
  // Each worker counts its own minor faults over its whole life, warm-up included.
  struct Faults {
    long start = minor_faults();
    ~Faults() { worker_faults += minor_faults() - start; }
  };
  std::unique_ptr<engine::pool::Pool> pool;
  if (w > 0)
    pool = std::make_unique<engine::pool::Pool>(
        w, [](std::size_t) { return std::static_pointer_cast<void>(std::make_shared<Faults>()); },
        engine::pool::scratch_of<Scratch>());
  rig->pool = pool.get();
  for (int i = 0; i < 200; ++i) rig->block(b);  // warm-up
  std::vector<std::uint64_t> times(10000, 0);   // touched now, so recording faults nothing
  std::size_t count = 0;
  long faults = 0;  // around the blocks only, not the harness
  const auto period_ns = static_cast<std::uint64_t>(static_cast<double>(b) * 1e9 / 48000.0);
  std::uint64_t next = now_ns();
  for (auto _ : state) {
    if (paced) {
      next += period_ns;
      const std::uint64_t now = now_ns();
      if (next < now) next = now;
      sleep_until(next);
    }
    const long f = minor_faults();
    const std::uint64_t t = now_ns();
    rig->block(b);
    const std::uint64_t dt = now_ns() - t;
    faults += minor_faults() - f;
    if (count < times.size()) times[count++] = dt;
  }
  pool.reset();
  rig.reset();
  times.resize(std::max<std::size_t>(count, 1));
  std::sort(times.begin(), times.end());
  const double period = static_cast<double>(b) * 1e9 / 48000.0;
  Result r;
  r.p50 = times[times.size() / 2] / period;
  r.p99 = times[times.size() * 99 / 100] / period;
  r.max = times.back() / period;
  double sum = 0;
  for (auto t : times) sum += static_cast<double>(t);
  r.mean_ns = sum / static_cast<double>(times.size());
  r.faults_audio = faults;
  graph_results[{static_cast<int>(n), static_cast<int>(b), static_cast<int>(w)}] = r;
  state.counters["p50"] = r.p50;
  state.counters["p99"] = r.p99;
  state.counters["max"] = r.max;
}

// The same strips' sections and sums, straight: no plan, no rings, no ramps.
void BM_Naive(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto b = static_cast<std::size_t>(state.range(1));
  const SectionCoefs c = designed(full_section(), 48000, std::nullopt, 0);
  struct Strip {
    strip_dsp::run::EqRun eq;
    strip_dsp::gate::GateRun gate;
    strip_dsp::comp::CompRun comp;
    strip_dsp::deess::DeessRun deess;
    std::array<Buf, 2> buf{buffer(), buffer()};
  };
  std::vector<Strip> strips(n);
  strip_dsp::design::EqCoefs eq;
  eq.svf = c.eq_sections;
  eq.active = c.eq_active;
  eq.gain = c.eq_out[0];
  engine::dsp::DeessDesign de;
  de.on = true;
  for (auto& s : strips) {
    s.eq.adopt(eq, 0);
    engine::dsp::adopt_gate(s.gate, c.gate, false, true);
    engine::dsp::adopt_comp(s.comp, c.comp, false, true);
    engine::dsp::adopt_deess(s.deess, de, false, true);
  }
  std::vector<Buf> bus(4, buffer());
  Buf in = buffer();
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * std::sin(0.01f * i);
  Scratch scratch;
  std::array<float, 8> listen{};
  for (auto _ : state) {
    for (auto& x : bus) std::fill_n(x.begin(), b, 0.0f);
    for (auto& s : strips) {
      std::copy_n(in.begin(), b, s.buf[0].begin());
      std::copy_n(in.begin(), b, s.buf[1].begin());
      const engine::dsp::Channels io{{s.buf[0].data(), b}, {s.buf[1].data(), b}};
      engine::dsp::run_gate(s.gate, io, 0.05f, {}, {});
      engine::dsp::run_eq(s.eq, io, 0.05f, {scratch.work[0].data(), b}, {scratch.work[1].data(), b},
                          false, nullptr, listen);
      engine::dsp::run_comp(s.comp, io, 0.05f, {}, {});
      engine::dsp::run_deess(s.deess, io, 0.05f, {});
      for (std::size_t i = 0; i < b; ++i)
        for (int k = 0; k < 4; ++k) bus[k][i] += s.buf[k % 2][i] * 0.5f;
    }
    benchmark::DoNotOptimize(bus[0].data());
  }
  naive_ns[{static_cast<int>(n), static_cast<int>(b)}] = 0;
  state.counters["strips"] = n;
}

void graph_args(benchmark::internal::Benchmark* b) {
  for (int n : {64, 128, 256})
    for (int bs : {32, 64, 128})
      for (int w : {0, 4, 8}) b->Args({n, bs, w});
}
void naive_args(benchmark::internal::Benchmark* b) {
  for (int n : {64, 128, 256})
    for (int bs : {32, 64, 128}) b->Args({n, bs});
}
BENCHMARK(BM_Graph)->Apply(graph_args)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Naive)->Apply(naive_args)->Unit(benchmark::kMicrosecond);

// Keeps each naive run's mean time per iteration.
class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const std::string name = r.benchmark_name();
      if (name.rfind("BM_Naive/", 0) != 0) continue;
      int n = 0, b = 0;
      std::sscanf(name.c_str(), "BM_Naive/%d/%d", &n, &b);
      naive_ns[{n, b}] = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Adoption (max over 50 rebuilds that add and remove a strip), rebuild time and plan memory.
void plan_changes(std::uint32_t n) {
  auto rig = console_rig(n);
  Graph a = console(n);
  Graph b = console(n);
  b.node(5000, 2);
  b.from_input(0, 2, {5000, 1}, 5000);
  rig->start(a);
  std::uint64_t adopt_max = 0, build_max = 0;
  for (int k = 0; k < 50; ++k) {
    const std::uint64_t t0 = now_ns();
    auto next = rig->build(k % 2 ? a : b);
    const std::uint64_t t1 = now_ns();
    adopt(*next, *rig->plan);
    const std::uint64_t t2 = now_ns();
    std::swap(next, rig->plan);
    rig->block(64);
    build_max = std::max(build_max, t1 - t0);
    adopt_max = std::max(adopt_max, t2 - t1);
  }
  std::size_t bytes = 0;
  for (const Node& node : rig->plan->nodes) {
    bytes += sizeof(Node) + 4 * kBlock * sizeof(float);
    for (const auto* rings : {&node.delay_rings, &node.input_rings, &node.prefader_rings,
                              &node.post_rings, &node.latency_rings, &node.automix_rings})
      for (const Ring& r : *rings) bytes += r.length() * sizeof(float);
  }
  for (const HwIn& h : rig->plan->hw_ins) bytes += h.ring.length() * sizeof(float);
  bytes += rig->plan->out_limits.size() * (sizeof(OutLimit) + 3 * 1025 * sizeof(float));
  std::printf("N=%u: adoption max %.1f us, rebuild max %.2f ms, plan %.1f MiB\n", n,
              adopt_max / 1e3, build_max / 1e6, bytes / (1024.0 * 1024.0));
}

}  // namespace

int main(int argc, char** argv) {
  sched_param sp{};
  sp.sched_priority = 10;
  const bool fifo = sched_setscheduler(0, SCHED_FIFO, &sp) == 0;
  paced = fifo;
  benchmark::Initialize(&argc, argv);
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nblock time / period (p50 p99 max), mean against the naive loop, minor faults\n");
  for (const auto& [key, r] : graph_results) {
    const auto [n, b, w] = key;
    const double naive = naive_ns[{n, b}];
    std::printf("N=%3d B=%3d W=%d: %.3f %.3f %.3f  x%.2f of naive  faults %ld%s\n", n, b, w, r.p50,
                r.p99, r.max, naive > 0 ? r.mean_ns / naive : 0.0, r.faults_audio,
                r.faults_audio != 0 ? "  <- FLAGGED" : "");
  }
  std::printf("minor faults on workers (whole runs): %ld\n", worker_faults.load());
  for (std::uint32_t n : {64u, 128u, 256u}) plan_changes(n);
  std::printf("SCHED_FIFO %s\n", fifo ? "granted (blocks paced at their period)" : "refused");
  return 0;
}
