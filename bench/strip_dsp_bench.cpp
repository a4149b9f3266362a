// Cost of the stock EQ on the audio path, in ns per sample per channel (fixed, fading and
// dynamic sections, mono and stereo), beside three plain float TDF-II cascades of the same 26
// sections measured in the same run: section by section over the part, sample by sample
// through all sections, and eight channels side by side in one register (the machine's
// floor). Then the whole stock strip (gate, EQ, compressor, de-esser, saturation) beside the
// sum of its parts, and the design costs paid on the owner thread.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/dsp/dynamics.hpp"
#include "src/engine/dsp/eq.hpp"
#include "src/engine/dsp/sat.hpp"
#include "src/engine/section/designed.hpp"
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

// Each pass starts from the same noise: run in place over and over, a cascade with gain
// would grow its own output to overflow, and a silenced part would time the fault path.
struct Buffers {
  std::vector<float> a = noise(1), b = noise(2);
  const std::vector<float> a0 = a, b0 = b;
  void refill(std::size_t n) {
    std::copy_n(a0.begin(), n, a.begin());
    std::copy_n(b0.begin(), n, b.begin());
  }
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
    buf.refill(part);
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
    buf.refill(part);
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

struct Tdf2 {
  float b0, b1, b2, a1, a2;
};

std::array<Tdf2, design::kSlots> tdf2_sections() {
  const design::EqChain chain = full_chain(full_eq());
  std::array<Tdf2, design::kSlots> c{};
  for (std::size_t s = 0; s < design::kSlots; ++s) {
    const auto& q = chain.sections[s];
    c[s] = {static_cast<float>(q.b0), static_cast<float>(q.b1), static_cast<float>(q.b2),
            static_cast<float>(q.a1), static_cast<float>(q.a2)};
  }
  return c;
}

// The same cascade with the loops swapped: every sample passes all 26 sections before the
// next is read, so the sections' feedback chains overlap.
void BM_Tdf2SampleMajor(benchmark::State& state) {
  const auto part = static_cast<std::size_t>(state.range(0));
  const auto channels = static_cast<std::size_t>(state.range(1));
  Buffers buf;
  const auto c = tdf2_sections();
  std::array<std::array<float, design::kSlots>, 2> z1{}, z2{};
  for (auto _ : state) {
    buf.refill(part);
    for (std::size_t ch = 0; ch < channels; ++ch) {
      float* x = ch == 0 ? buf.a.data() : buf.b.data();
      auto& s1 = z1[ch];
      auto& s2 = z2[ch];
      for (std::size_t i = 0; i < part; ++i) {
        float v = x[i];
        for (std::size_t s = 0; s < design::kSlots; ++s) {
          const float out = c[s].b0 * v + s1[s];
          s1[s] = c[s].b1 * v - c[s].a1 * out + s2[s];
          s2[s] = c[s].b2 * v - c[s].a2 * out;
          v = out;
        }
        x[i] = v;
      }
    }
    benchmark::DoNotOptimize(buf.a.data());
    benchmark::DoNotOptimize(buf.b.data());
    benchmark::ClobberMemory();
  }
  per_sample_counter(state, part, channels);
}

// Eight channels in structure-of-arrays form, sample by sample through all sections: one
// eight-wide register per section where the processor has one.
constexpr std::size_t kSoa = 8;
using Soa = std::array<float, kSoa>;

__attribute__((target_clones("avx2", "default"))) void soa_cascade(
    const std::array<Tdf2, design::kSlots>& c, std::array<Soa, design::kSlots>& z1,
    std::array<Soa, design::kSlots>& z2, Soa* x, std::size_t part) {
  for (std::size_t i = 0; i < part; ++i) {
    Soa v = x[i];
    for (std::size_t s = 0; s < design::kSlots; ++s) {
      Soa out;
      for (std::size_t k = 0; k < kSoa; ++k) out[k] = c[s].b0 * v[k] + z1[s][k];
      for (std::size_t k = 0; k < kSoa; ++k)
        z1[s][k] = c[s].b1 * v[k] - c[s].a1 * out[k] + z2[s][k];
      for (std::size_t k = 0; k < kSoa; ++k) z2[s][k] = c[s].b2 * v[k] - c[s].a2 * out[k];
      v = out;
    }
    x[i] = v;
  }
}

void BM_Tdf2Soa8(benchmark::State& state) {
  const auto part = static_cast<std::size_t>(state.range(0));
  const auto c = tdf2_sections();
  std::vector<Soa> x(part);
  const std::vector<float> noise = Buffers::noise(3);
  for (std::size_t i = 0; i < part; ++i)
    for (std::size_t k = 0; k < kSoa; ++k) x[i][k] = noise[(i + 97 * k) % noise.size()];
  std::array<Soa, design::kSlots> z1{}, z2{};
  const std::vector<Soa> x0 = x;
  for (auto _ : state) {
    std::copy_n(x0.begin(), part, x.begin());
    soa_cascade(c, z1, z2, x.data(), part);
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
  per_sample_counter(state, part, kSoa);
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
BENCHMARK(BM_Tdf2SampleMajor)->Apply(parts);
BENCHMARK(BM_Tdf2Soa8)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->ArgName("part");

// ----- the whole stock strip -----

// Gate, EQ with every slot and four dynamic bands, compressor with knee and partial link,
// de-esser and saturation, all on, in the default order.
params::Section strip_section() {
  params::Section s;
  s.gate.on = true;
  s.gate.threshold_db = -50.0;
  s.eq = full_eq();
  for (std::size_t b = 1; b <= 7; b += 2) s.eq.bands[b].dynamic.on = true;
  s.comp.on = true;
  s.comp.link = 0.5;
  s.deess.on = true;
  s.sat.on = true;
  s.sat.low_cut = 40.0;
  s.sat.high_cut = 15000.0;
  return s;
}

struct StockStrip {
  run::EqRun eq;
  gate::GateRun gate;
  comp::CompRun comp;
  deess::DeessRun deess;
  engine::dsp::SatState sat;
  std::array<float, 2 * engine::dsp::kListenFilterSections> listen{};
  std::vector<float> s0 = std::vector<float>(kMaxPart), s1 = std::vector<float>(kMaxPart);

  StockStrip() {
    params::Section sec = strip_section();
    sec.sanitize();
    const auto d =
        engine::section::designed(sec, 48000, air::fit_band(20.0, 50.0, 30.0, 100.0, kFs), 0);
    design::EqCoefs e;
    e.svf = d.eq_sections;
    e.active = d.eq_active;
    e.dynamic = d.dynamics;
    e.gain = d.eq_out[0];
    e.mix = d.eq_out[1];
    eq.old = eq.new_ = e;
    eq.mix_now = e.mix;
    engine::dsp::DeessDesign de;
    de.filter = d.deess_filter;
    de.threshold_db = d.deess_threshold_db;
    de.range_db = d.deess_depth_db;
    de.power_coef = d.deess_k5;
    de.attack = d.deess_k1;
    de.release = d.deess_k40;
    de.mix = d.deess_mix;
    de.on = d.deess_on != 0;
    engine::dsp::adopt_gate(gate, d.gate, false, true);
    engine::dsp::adopt_comp(comp, d.comp, false, true);
    engine::dsp::adopt_deess(deess, de, false, true);
    engine::dsp::adopt_sat(sat, d.sat, true);
  }
};

enum class Stage { Gate, Eq, Comp, Deess, Sat, All };

void BM_Strip(benchmark::State& state, Stage stage) {
  const auto part = static_cast<std::size_t>(state.range(0));
  const auto channels = static_cast<std::size_t>(state.range(1));
  Buffers buf;
  StockStrip s;
  const float k = static_cast<float>(part) / 480.0f;
  for (auto _ : state) {
    buf.refill(part);
    const engine::dsp::Channels io{
        {buf.a.data(), part},
        channels == 2 ? std::span<float>(buf.b.data(), part) : std::span<float>{}};
    if (stage == Stage::Gate || stage == Stage::All) engine::dsp::run_gate(s.gate, io, k, {}, {});
    if (stage == Stage::Eq || stage == Stage::All)
      engine::dsp::run_eq(s.eq, io, k, {s.s0.data(), part}, {s.s1.data(), part}, false, nullptr,
                          s.listen);
    if (stage == Stage::Comp || stage == Stage::All) engine::dsp::run_comp(s.comp, io, k, {}, {});
    if (stage == Stage::Deess || stage == Stage::All) engine::dsp::run_deess(s.deess, io, k, {});
    if (stage == Stage::Sat || stage == Stage::All) engine::dsp::run_sat(s.sat, io, k, {});
    benchmark::DoNotOptimize(buf.a.data());
    benchmark::DoNotOptimize(buf.b.data());
    benchmark::ClobberMemory();
  }
  per_sample_counter(state, part, channels);
}

void strip_parts(benchmark::internal::Benchmark* b) {
  for (long ch : {1, 2})
    for (long part : {64, 256}) b->Args({part, ch});
  b->ArgNames({"part", "channels"});
}

BENCHMARK_CAPTURE(BM_Strip, gate, Stage::Gate)->Apply(strip_parts);
BENCHMARK_CAPTURE(BM_Strip, eq, Stage::Eq)->Apply(strip_parts);
BENCHMARK_CAPTURE(BM_Strip, comp, Stage::Comp)->Apply(strip_parts);
BENCHMARK_CAPTURE(BM_Strip, deess, Stage::Deess)->Apply(strip_parts);
BENCHMARK_CAPTURE(BM_Strip, sat, Stage::Sat)->Apply(strip_parts);
BENCHMARK_CAPTURE(BM_Strip, all, Stage::All)->Apply(strip_parts);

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

// Each run's ns per sample per channel. With --benchmark_repetitions the fastest run counts: on
// a shared machine the others measure the neighbours.
std::map<std::string, double>& fastest() {
  static std::map<std::string, double> ns;
  return ns;
}
void keep_fastest(const benchmark::BenchmarkReporter::Run& r) {
  const auto it = r.counters.find("per_sample_ch");
  if (it == r.counters.end()) return;
  const double ns = it->second.value * 1e9;
  const auto [at, fresh] = fastest().emplace(r.benchmark_name(), ns);
  if (!fresh) at->second = std::min(at->second, ns);
}

// Each EQ timing against the references, and the whole strip against its parts.
void lines(ratios::Figures&) {
  const auto& ns = fastest();
  const auto at = [&](const std::string& name) {
    const auto it = ns.find(name);
    return it == ns.end() ? 0.0 : it->second;
  };
  std::printf(
      "\nns per sample per channel; the three references are TDF-II cascades of the same"
      " 26 sections\n");
  std::printf("%6s %3s | %8s %8s %8s | %8s %8s %8s | %8s %8s\n", "part", "ch", "static", "fade",
              "dynamic", "sect-maj", "samp-maj", "soa8", "st/samp", "stereo/2m");
  for (long part = 32; part <= static_cast<long>(kMaxPart); part *= 2)
    for (long ch : {1, 2}) {
      const std::string args =
          "/part:" + std::to_string(part) + "/channels:" + std::to_string(ch);
      const double st = at("BM_EqRun/static" + args);
      const double sample = at("BM_Tdf2SampleMajor" + args);
      const double mono = at("BM_EqRun/static/part:" + std::to_string(part) + "/channels:1");
      std::printf("%6ld %3ld | %8.2f %8.2f %8.2f | %8.2f %8.2f %8.2f | %7.2fx %8.2fx\n", part, ch,
                  st, at("BM_EqRun/fade" + args), at("BM_EqRun/dynamic9" + args),
                  at("BM_Tdf2Reference" + args), sample,
                  at("BM_Tdf2Soa8/part:" + std::to_string(part)), sample > 0 ? st / sample : 0.0,
                  ch == 2 && mono > 0 ? st / mono : 0.0);
    }
  std::printf(
      "\n(st/samp: static EqRun over the sample-major reference; stereo/2m: a stereo run"
      " over two mono runs)\n");
  std::printf(
      "\nThe whole stock strip against the sum of its parts, ns per sample per channel:\n");
  for (long part : {64, 256})
    for (long ch : {1, 2}) {
      const std::string args =
          "/part:" + std::to_string(part) + "/channels:" + std::to_string(ch);
      double sum = 0.0;
      std::printf("  part %4ld ch %ld:", part, ch);
      for (const char* s : {"gate", "eq", "comp", "deess", "sat"}) {
        const double v = at(std::string("BM_Strip/") + s + args);
        sum += v;
        std::printf(" %s %.2f", s, v);
      }
      std::printf("  sum %.2f  whole %.2f\n", sum, at("BM_Strip/all" + args));
    }
}

}  // namespace

int main(int argc, char** argv) {
  rt::set_flush_to_zero();  // as on every audio thread
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratios::Reporter reporter(lines, keep_fastest);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
