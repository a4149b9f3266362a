// A 10-finger touch report decoded and assembled into its frame, and its contacts placed on
// the display; the counters give the time as a share of the 12 ms between a panel's reports.

#include <benchmark/benchmark.h>

#include <chrono>

#include "touch-hid/src/descriptor_testing.hpp"
#include "src/ui/touch/mapping.hpp"
#include "touch-hid/src/frames.hpp"

namespace {

using touch_hid::testing::Desc;
using touch_hid::testing::report;

std::vector<std::uint8_t> ten_fingers() {
  return report(1, 10,
                {{1, 100, 100}, {2, 200, 200}, {3, 300, 300}, {4, 400, 400}, {5, 500, 500},
                 {6, 600, 600}, {7, 700, 700}, {8, 800, 800}, {9, 900, 900}, {10, 999, 999}},
                10);
}

void BM_TenFingerReport(benchmark::State& state) {
  touch_hid::frames::Frames frames(*touch_hid::frames::parse_descriptor(Desc::screen(1, 10).b));
  const auto r = ten_fingers();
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

// The ten contacts of that frame placed on a 1920 x 1080 display with the parallax and an offset.
void BM_MapTenContacts(benchmark::State& state) {
  touch_hid::frames::Frames frames(*touch_hid::frames::parse_descriptor(Desc::screen(1, 10).b));
  const auto r = ten_fingers();
  const auto frame = *frames.decode(r);
  const ui::touch::ScreenFrame display{0, 0, 1920, 1080};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const auto& c : frame.contacts) {
      auto p = ui::touch::map_contact(c.x, c.y, std::pair{500.0f, 300.0f}, display, {1.5f, -2.0f});
      benchmark::DoNotOptimize(p);
    }
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  state.counters["ppm_of_12ms"] = spent.count() / static_cast<double>(state.iterations()) / 12e-3 * 1e6;
}
BENCHMARK(BM_MapTenContacts);

}  // namespace

BENCHMARK_MAIN();
