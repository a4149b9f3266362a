// The stock graphs' curves: the de-esser's shelf as a path (241 points, frequency sweep,
// mapping and path text) and one EQ record's response points, each beside the bare response
// loop it wraps; the ratio is what the mapping and the formatting cost.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "src/ui/stock/graph.hpp"
#include "strip-dsp/src/design.hpp"

namespace {

using namespace ui;

void StockShelfPath(::benchmark::State& state) {
  for (auto _ : state) {
    const auto f = stock::freqs(0, 240);
    auto d = stock::path(stock::shelf_points(6500, 9, f));
    ::benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(StockShelfPath);

// The shelf's magnitude at the same 241 frequencies, nothing else.
void StockShelfBareLoop(::benchmark::State& state) {
  for (auto _ : state) {
    const double tc = std::tan(std::numbers::pi * 6500 / 48000.0);
    const double a = std::pow(10.0, -9 / 40.0);
    double sum = 0;
    for (int i = 0; i <= 240; ++i) {
      const double f = 20.0 * std::pow(1000.0, i / 240.0);
      const double r = std::tan(std::numbers::pi * f / 48000.0) / tc;
      sum += 20.0 * std::log10(std::hypot(1 - a * a * r * r, std::numbers::sqrt2 * a * r) /
                               std::hypot(1 - r * r, std::numbers::sqrt2 * r));
    }
    ::benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(StockShelfBareLoop);

strip_dsp::params::Eq busy_eq() {
  strip_dsp::params::Eq eq;
  eq.on = true;
  for (std::size_t b = 0; b < eq.bands.size(); b += 2) {
    eq.bands[b].on = true;
    eq.bands[b].gain_db = b % 4 ? -4.0 : 5.0;
  }
  eq.low_cut.on = true;
  eq.high_cut.on = true;
  return eq;
}

void StockEqPoints(::benchmark::State& state) {
  const auto eq = busy_eq();
  for (auto _ : state) {
    auto p = stock::eq_points(eq, 48000, 24);
    ::benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(StockEqPoints);

// The chain's design and its 241 responses, nothing else.
void StockEqBareResponse(::benchmark::State& state) {
  const auto eq = busy_eq();
  for (auto _ : state) {
    const strip_dsp::design::EqChain chain(eq, 48000);
    double sum = 0;
    for (int i = 0; i <= 240; ++i)
      sum += std::norm(chain.response(20.0 * std::pow(1000.0, i / 240.0), 48000));
    ::benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(StockEqBareResponse);

}  // namespace
