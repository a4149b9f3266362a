// The worker pool on one level of U independent units, each a two-pole filter over a
// 1024-sample buffer of its own (about the work of one strip section), with W workers beside
// the calling thread, against a naive loop over the same units on one thread. The ratios are
// printed at the end.
//
// Then what waking the pool costs on this machine: eight workers, asleep after a block's last
// level and a 300 µs gap (a device period's idle part) or still spinning from the level before,
// each round one level of 144 units of 10 µs. Counters, medians over the rounds: `caller_us`,
// how long the caller's wake-up calls kept it from its own first unit; `first_us`, `mid_us` and
// `last_us`, when the first, the middle and the last worker that ran a unit ran its first, from
// the publish; `last_p99_us`; `idle_workers`, the mean count that came too late to find any;
// `level_us`, the level's wall time against its work spread evenly over the nine
// participants, `even_us`. And `AtOnce`: the same arithmetic on T threads at once against one.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.hpp"
#include "bench/stats.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/pool/pool.hpp"

namespace {

using Run = benchmark::BenchmarkReporter::Run;

constexpr std::size_t kFrames = 1024;

struct Unit {
  std::vector<float> buf = std::vector<float>(kFrames);
  float z1 = 0.0f, z2 = 0.0f;
};

struct Level {
  std::vector<Unit> units;
  explicit Level(std::size_t n) : units(n) {
    for (std::size_t u = 0; u < n; ++u)
      for (std::size_t i = 0; i < kFrames; ++i)
        units[u].buf[i] = static_cast<float>((i * 7 + u * 13) % 101) / 101.0f - 0.5f;
  }
  static void run(const void* ctx, std::uint64_t unit, void*) {
    Unit& s = (*static_cast<Level* const*>(ctx))->units[unit];
    float z1 = s.z1, z2 = s.z2;
    for (float& x : s.buf) {
      const float y = 0.2f * x + z1;
      z1 = 0.3f * x - 0.5f * y + z2;
      z2 = 0.1f * x + 0.2f * y;
      x = y;
    }
    s.z1 = z1;
    s.z2 = z2;
  }
};

void Naive(benchmark::State& state) {
  Level level(static_cast<std::size_t>(state.range(0)));
  // The same context the pool passes: a pointer to the level's pointer.
  Level* const ctx = &level;
  for (auto _ : state) {
    for (std::uint64_t u = 0; u < level.units.size(); ++u) Level::run(&ctx, u, nullptr);
    benchmark::ClobberMemory();
  }
}

void Pooled(benchmark::State& state) {
  Level level(static_cast<std::size_t>(state.range(0)));
  engine::pool::Pool pool(static_cast<std::size_t>(state.range(1)), {});
  for (auto _ : state) {
    if (!pool.run_level(&level, &Level::run, 0, level.units.size(), ~std::uint64_t{0}))
      state.SkipWithError("level missed its deadline");
    benchmark::ClobberMemory();
  }
  state.counters["worker_share"] = static_cast<double>(pool.worker_units()) /
                                   static_cast<double>(state.iterations() * level.units.size());
}

BENCHMARK(Naive)->ArgName("U")->Arg(16)->Arg(64)->Arg(256)->UseRealTime()->Unit(
    benchmark::kMicrosecond);
BENCHMARK(Pooled)
    ->ArgNames({"U", "W"})
    ->ArgsProduct({{16, 64, 256}, {0, 2, 4}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

std::uint64_t now_ns() {
  return rt::MonotonicClock::instance().now_ns();
}

using bench::median;

// Each participant's scratch: when it first ran a unit since the caller last cleared it.
struct Mark {
  std::uint64_t first = 0;
};

constexpr std::uint64_t kWakeUnits = 144;
constexpr std::uint64_t kWakeUnitNs = 10'000;
constexpr std::size_t kWakeWorkers = 8;

void run_marked(const void*, std::uint64_t, void* scratch) {
  const std::uint64_t t = now_ns();
  auto& m = *static_cast<Mark*>(scratch);
  if (m.first == 0) m.first = t;
  while (now_ns() - t < kWakeUnitNs) engine::pool::spin_hint();
}

void run_nothing(const void*, std::uint64_t, void*) {}

// `asleep`: the workers were told to sleep at once (the block's last level) and then left for
// 300 µs; else the round follows a level of the workers at once, while they still spin.
void Wake(benchmark::State& state) {
  const bool asleep = state.range(0) != 0;
  std::vector<Mark*> marks;
  engine::pool::Pool pool(kWakeWorkers, {}, [&marks] {
    auto m = std::make_shared<Mark>();
    marks.push_back(m.get());
    return std::shared_ptr<void>(m);
  });
  // The scratches are made in order, the workers' first and the caller's last.
  Mark* const caller = marks.back();
  const char ctx = 0;
  std::vector<double> caller_us, first_us, mid_us, last_us, level_us;
  std::uint64_t none = 0;  // workers that found every unit taken when they came
  for (auto _ : state) {
    state.PauseTiming();
    if (asleep) {
      pool.run_level(ctx, &run_nothing, 0, kWakeWorkers + 1, ~std::uint64_t{0}, true);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    } else {
      pool.run_level(ctx, &run_nothing, 0, kWakeWorkers + 1, ~std::uint64_t{0});
    }
    for (Mark* m : marks) m->first = 0;
    state.ResumeTiming();
    const std::uint64_t t0 = now_ns();
    if (!pool.run_level(ctx, &run_marked, 0, kWakeUnits, ~std::uint64_t{0}))
      state.SkipWithError("level missed its deadline");
    const std::uint64_t t1 = now_ns();
    std::vector<double> starts;
    for (Mark* m : marks)
      if (m != caller && m->first != 0) starts.push_back(static_cast<double>(m->first - t0) / 1e3);
    std::sort(starts.begin(), starts.end());
    caller_us.push_back(static_cast<double>(caller->first - t0) / 1e3);
    none += kWakeWorkers - starts.size();
    if (!starts.empty()) {
      first_us.push_back(starts.front());
      mid_us.push_back(starts[(starts.size() - 1) / 2]);
      last_us.push_back(starts.back());
    }
    level_us.push_back(static_cast<double>(t1 - t0) / 1e3);
  }
  state.counters["caller_us"] = median(caller_us);
  state.counters["first_us"] = median(first_us);
  state.counters["mid_us"] = median(mid_us);
  state.counters["last_us"] = median(last_us);
  state.counters["last_p99_us"] = bench::quantile(last_us, 0.99);
  state.counters["level_us"] = median(level_us);
  state.counters["idle_workers"] =
      static_cast<double>(none) / static_cast<double>(std::max<std::size_t>(level_us.size(), 1));
  state.counters["even_us"] =
      static_cast<double>(kWakeUnits * kWakeUnitNs) / 1e3 / static_cast<double>(kWakeWorkers + 1);
}

BENCHMARK(Wake)->ArgName("asleep")->Arg(1)->Arg(0)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// What running at once costs this machine before any waking: T threads, started together,
// each the same arithmetic on registers alone (no memory, no sharing); `slowest` is the wall
// time of the slowest, in rounds alternated with one thread alone, as the median of the rounds'
// ratios against it.
double arithmetic(std::uint64_t n, double seed) {
  double a = 1.0001 + seed, b = 0.9999, c = 0, d = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    c += a * b;
    d += c * 1e-9;
    a += 1e-12;
    b -= 1e-12;
  }
  return c + d;
}

void AtOnce(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  constexpr std::uint64_t kSteps = 20'000'000;
  const auto slowest = [](std::size_t t) {
    std::vector<double> wall(t);
    std::vector<std::thread> th;
    std::atomic<bool> go{false};
    for (std::size_t i = 0; i < t; ++i)
      th.emplace_back([&, i] {
        while (!go.load(std::memory_order_acquire)) engine::pool::spin_hint();
        const std::uint64_t t0 = now_ns();
        benchmark::DoNotOptimize(arithmetic(kSteps, static_cast<double>(i) * 1e-9));
        wall[i] = static_cast<double>(now_ns() - t0);
      });
    go.store(true, std::memory_order_release);
    for (auto& x : th) x.join();
    return *std::max_element(wall.begin(), wall.end());
  };
  std::vector<double> ratio;
  for (auto _ : state) {
    const double one = slowest(1);
    ratio.push_back(slowest(threads) / one);
  }
  state.counters["slowest_x"] = median(ratio);
}

BENCHMARK(AtOnce)->ArgName("T")->Arg(4)->Arg(9)->Arg(16)->Iterations(15)->Unit(
    benchmark::kMillisecond);

// One level through the pool against the naive loop.
void lines(ratios::Figures& f) {
  std::printf("\nOne level through the pool against the naive loop (ratio of times):\n");
  for (int u : {16, 64, 256}) {
    const std::string naive = "Naive/U:" + std::to_string(u) + "/real_time";
    for (int w : {0, 2, 4})
      ratios::as_fast(f, "Pooled/U:" + std::to_string(u) + "/W:" + std::to_string(w) + "/real_time",
                      naive);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratios::Reporter reporter(lines);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
