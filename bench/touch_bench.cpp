// A 10-finger touch report decoded and assembled into its frame; the counter gives the time
// as a share of the 12 ms between a panel's reports.

#include <benchmark/benchmark.h>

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
  for (auto _ : state) {
    auto f = frames.decode(r);
    benchmark::DoNotOptimize(f);
  }
  // Seconds per frame over 12 ms, in percent.
  state.counters["share_of_12ms_pct"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 12e-3 / 100,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TenFingerReport);

}  // namespace

BENCHMARK_MAIN();
