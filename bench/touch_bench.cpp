// A 10-finger touch report decoded and assembled into its frame; the counter gives the time
// as a share of the 12 ms between a panel's reports.

#include <benchmark/benchmark.h>

#include <chrono>

#include "touch-hid/src/descriptor_testing.hpp"
#include "touch-hid/src/frames.hpp"

namespace {

using touch_hid::testing::Desc;
using touch_hid::testing::report;

void BM_TenFingerReport(benchmark::State& state) {
  touch_hid::frames::Frames frames(*touch_hid::frames::parse_descriptor(Desc::screen(1, 10).b));
  const auto r = report(1, 10,
                        {{1, 100, 100}, {2, 200, 200}, {3, 300, 300}, {4, 400, 400}, {5, 500, 500},
                         {6, 600, 600}, {7, 700, 700}, {8, 800, 800}, {9, 900, 900}, {10, 999, 999}},
                        10);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto f = frames.decode(r);
    benchmark::DoNotOptimize(f);
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  // Parts per million of the 12 ms between two reports.
  state.counters["ppm_of_12ms"] = spent.count() / static_cast<double>(state.iterations()) / 12e-3 * 1e6;
}
BENCHMARK(BM_TenFingerReport);

}  // namespace

BENCHMARK_MAIN();
