// The worker pool on one level of U independent units, each a two-pole filter over a
// 1024-sample buffer of its own (about the work of one strip section), with W workers beside
// the calling thread, against a naive loop over the same units on one thread. The ratios are
// printed at the end.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.hpp"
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
