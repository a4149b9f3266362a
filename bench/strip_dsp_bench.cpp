// Cost of the stock EQ on the audio path, in ns per sample per channel, against a plain
// transposed-direct-form-II biquad cascade of the same 26 sections; and the design costs
// paid on the owner thread.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "strip-dsp/src/strip_dsp.hpp"

namespace {

using namespace strip_dsp;

constexpr double kFs = 48000.0;
constexpr std::size_t kMaxPart = 1024;

// All 26 slots in use: two cuts of 48 dB per octave, four shaping stages of 24 dB per
// octave, nine bands and the air band.
params::Eq full_eq(double gain_shift = 0.0, bool dynamic = false) {
  params::Eq eq;
  eq.on = true;
  eq.low_cut = {true, 40.0, params::CutKind::LinkwitzRiley, 48};
  eq.high_cut = {true, 16000.0, params::CutKind::Butterworth, 48};
  eq.shaping = {true, {3.0, -2.0, 1.0, -1.0, 2.0}, {80.0, 400.0, 3000.0, 9000.0}, {24, 24, 24, 24}};
  const double gains[] = {3.0, -4.0, 5.0, -6.0, 2.0, -3.0, 4.0, -2.0, -2.0};
  for (std::size_t b = 0; b < params::kBands; ++b) {
    auto& band = eq.bands[b];
    band.on = true;
    band.gain_db = gains[b] + gain_shift;
    band.q = 1.0 + 0.25 * static_cast<double>(b);
    if (dynamic) {
      band.kind = params::BandKind::Bell;
      band.dynamic.on = true;
    }
  }
  eq.atmos.on = true;
  return eq;
}

design::EqChain full_chain(const params::Eq& eq) {
  return design::EqChain::with_air(design::EqChain(eq, kFs), true, true,
                                   air::fit_band(20.0, 50.0, 30.0, 100.0, kFs), kFs);
}

struct Buffers {
  std::vector<float> a = noise(1), b = noise(2);
  static std::vector<float> noise(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(kMaxPart);
    for (float& x : v) x = d(rng);
    return v;
  }
};

void per_sample_counter(benchmark::State& state, std::size_t part, std::size_t channels) {
  // Inverted rate: seconds per sample and channel, shown with its SI prefix.
  state.counters["per_sample_ch"] = benchmark::Counter(
      static_cast<double>(part * channels),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

enum class Mode { Static, Fade, Dynamic, Off };

void BM_EqRun(benchmark::State& state, Mode mode) {
  const auto part = static_cast<std::size_t>(state.range(0));
  const auto channels = static_cast<std::size_t>(state.range(1));
  Buffers buf;
  std::span<float> second = channels == 2 ? std::span<float>(buf.b) : std::span<float>();

  const design::EqCoefs a = full_chain(full_eq(0.0, mode == Mode::Dynamic)).coefs;
  const design::EqCoefs b = full_chain(full_eq(1.5, mode == Mode::Dynamic)).coefs;
  run::EqRun run;
  run.old = run.new_ = mode == Mode::Off ? design::EqCoefs{} : a;

  // Two sets of moving sections for the dynamic bands, alternated per 32-sample sub-block
  // so that every band moves in every sub-block.
  std::array<run::Moving, 2> moving{};
  for (std::size_t i = 0; i < params::kBands; ++i) {
    moving[0][i] = a.svf[design::kBandSlot + i];
    moving[1][i] = b.svf[design::kBandSlot + i];
    run.live[i] = true;
  }
  run.live_start = moving[0];

  bool flip = false;
  for (auto _ : state) {
    switch (mode) {
      case Mode::Static:
      case Mode::Off:
        run.run_part(buf.a, second, 0, part);
        break;
      case Mode::Fade:
        run.adopt(flip ? a : b, static_cast<std::uint32_t>(part));
        run.run_part(buf.a, second, 0, part);
        break;
      case Mode::Dynamic:
        for (std::size_t pos = 0; pos < part; pos += 32) {
          run.live_end = moving[flip ? 1 : 0];
          run.run_part(buf.a, second, pos, 32);
          run.live_start = run.live_end;
          flip = !flip;
        }
        break;
    }
    if (mode != Mode::Dynamic) flip = !flip;
    benchmark::DoNotOptimize(buf.a.data());
    benchmark::DoNotOptimize(buf.b.data());
    benchmark::ClobberMemory();
  }
  per_sample_counter(state, part, channels);
}

// The reference: the same 26 sections as a plain float TDF-II cascade, one section at a
// time over the part.
void BM_Tdf2Reference(benchmark::State& state) {
  const auto part = static_cast<std::size_t>(state.range(0));
  const auto channels = static_cast<std::size_t>(state.range(1));
  Buffers buf;
  const design::EqChain chain = full_chain(full_eq());
  struct Coefs {
    float b0, b1, b2, a1, a2;
  };
  std::array<Coefs, design::kSlots> c{};
  for (std::size_t s = 0; s < design::kSlots; ++s) {
    const auto& q = chain.sections[s];
    c[s] = {static_cast<float>(q.b0), static_cast<float>(q.b1), static_cast<float>(q.b2),
            static_cast<float>(q.a1), static_cast<float>(q.a2)};
  }
  std::array<std::array<std::array<float, 2>, design::kSlots>, 2> z{};
  for (auto _ : state) {
    for (std::size_t ch = 0; ch < channels; ++ch) {
      float* x = ch == 0 ? buf.a.data() : buf.b.data();
      for (std::size_t s = 0; s < design::kSlots; ++s) {
        const Coefs k = c[s];
        float z1 = z[ch][s][0];
        float z2 = z[ch][s][1];
        for (std::size_t i = 0; i < part; ++i) {
          const float in = x[i];
          const float out = k.b0 * in + z1;
          z1 = k.b1 * in - k.a1 * out + z2;
          z2 = k.b2 * in - k.a2 * out;
          x[i] = out;
        }
        z[ch][s] = {z1, z2};
      }
    }
    benchmark::DoNotOptimize(buf.a.data());
    benchmark::DoNotOptimize(buf.b.data());
    benchmark::ClobberMemory();
  }
  per_sample_counter(state, part, channels);
}

void parts(benchmark::internal::Benchmark* b) {
  for (long ch : {1, 2})
    for (long part = 32; part <= static_cast<long>(kMaxPart); part *= 2) b->Args({part, ch});
  b->ArgNames({"part", "channels"});
}

BENCHMARK_CAPTURE(BM_EqRun, static, Mode::Static)->Apply(parts);
BENCHMARK_CAPTURE(BM_EqRun, fade, Mode::Fade)->Apply(parts);
BENCHMARK_CAPTURE(BM_EqRun, dynamic9, Mode::Dynamic)->Apply(parts);
BENCHMARK_CAPTURE(BM_EqRun, off, Mode::Off)->Apply(parts);
BENCHMARK(BM_Tdf2Reference)->Apply(parts);

// ----- design costs, paid on the owner thread -----

void BM_EqChainNew(benchmark::State& state) {
  const params::Eq eq = full_eq(0.0, true);
  for (auto _ : state) benchmark::DoNotOptimize(design::EqChain(eq, kFs));
}
BENCHMARK(BM_EqChainNew);

void BM_FitBand(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(air::fit_band(20.0, 50.0, 30.0, 100.0, kFs));
}
BENCHMARK(BM_FitBand);

void BM_SatCoefsNew(benchmark::State& state) {
  params::Sat s;
  s.on = true;
  s.low_cut = 80.0;
  s.high_cut = 9000.0;
  for (auto _ : state) benchmark::DoNotOptimize(sat::SatCoefs(s, kFs));
}
BENCHMARK(BM_SatCoefsNew);

void BM_SectionSanitize(benchmark::State& state) {
  // Every field out of range or not a number, the worst case for the repair.
  params::Section messy;
  messy.eq.low_cut.slope = 7;
  messy.eq.high_cut.slope = 200;
  messy.eq.shaping.hz = {1e9, std::nan(""), 5.0, 1e9};
  messy.eq.listen = 200;
  for (auto& band : messy.eq.bands) band.hz = band.q = band.gain_db = std::nan("");
  messy.comp.key_low_cut = messy.gate.key_low_cut = messy.sat.low_cut = -1.0;
  messy.comp.ratio = messy.gate.ratio = 1e300;
  for (auto _ : state) {
    params::Section s = messy;
    s.sanitize();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SectionSanitize);

// Remembers the EQ timings and prints each against the reference at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      const auto it = r.counters.find("per_sample_ch");
      if (it != r.counters.end()) ns_[r.benchmark_name()] = it->second.value * 1e9;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nEqRun against the TDF-II cascade of the same 26 sections (ratio of times):\n");
    for (const auto& [name, ns] : ns_) {
      const auto slash = name.find('/', name.find('/') + 1);
      if (name.rfind("BM_EqRun/", 0) != 0 || slash == std::string::npos) continue;
      const auto ref = ns_.find("BM_Tdf2Reference" + name.substr(slash));
      if (ref == ns_.end()) continue;
      std::printf("  %-50s %7.2f ns/sample/ch  %5.2fx\n", name.c_str(), ns, ns / ref->second);
    }
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
