// A 10-finger touch report decoded and assembled into its frame, its contacts placed on the
// display, and the whole frame through the touch task into the text the page plays; the
// counters give the time as a share of the 12 ms between a panel's reports.

#include <benchmark/benchmark.h>

#include <chrono>

#include "touch-hid/src/descriptor_testing.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/ui/touch/mapping.hpp"
#include "src/ui/touch/touch.hpp"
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

// The ten fingers moving on the console's own page: each frame mapped, given its receivers and
// written as the page's frame text.
void BM_TrackTenFingers(benchmark::State& state) {
  touch_hid::frames::Frames frames(*touch_hid::frames::parse_descriptor(Desc::screen(1, 10).b));
  const auto r = ten_fingers();
  const touch_hid::Item frame = *frames.decode(r);
  ui::rx::set_log_sink([](ui::rx::Level, std::string_view) {});
  std::size_t written = 0;
  ui::touch::Env env;
  env.on_display = [] { return true; };
  env.screen = [] { return std::optional(ui::touch::ScreenFrame{0, 0, 1920, 1080}); };
  env.offset = [] { return std::pair{1.5f, -2.0f}; };
  env.overlay_visible = [] { return false; };
  env.locked = [] { return false; };
  env.modal = [] { return false; };
  env.embedded = [] { return std::optional<ui::touch::Insert>{}; };
  env.window_under = [](double, double) { return std::optional<std::uint64_t>{7}; };
  env.main_window = [] { return std::optional<std::uint64_t>{7}; };
  env.trusted = [] { return false; };
  env.to_page = [](double x, double y) { return std::optional(std::pair{x - 10, y - 40}); };
  env.page = [&](std::string s) { written += s.size(); };
  env.overlay = [](std::string) {};
  env.editor = [](proto::cmd::TouchEditor) {};
  env.ensure_key = [] {};
  const auto t0 = std::chrono::steady_clock::time_point{};
  ui::touch::Tracker tracker(std::move(env), t0);
  std::int64_t n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) tracker.item(frame, t0 + std::chrono::milliseconds(12 * ++n));
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  benchmark::DoNotOptimize(written);
  ui::rx::set_log_sink({});
  state.counters["ppm_of_12ms"] = spent.count() / static_cast<double>(state.iterations()) / 12e-3 * 1e6;
}
BENCHMARK(BM_TrackTenFingers);

}  // namespace

BENCHMARK_MAIN();
