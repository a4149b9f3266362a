/*
 * Drives EqRun through the steps of playback: EqChain designs the coefficients, adopt() puts them
 * in force, and run_part() filters the buffers in place, part after part. The sweeps compare the
 * measured complex response with the one the design computes. The fade tests follow fade_pos and
 * the coefficients on their way from old to new_, and the others cover slot states, moving bands,
 * NaN input and allocation. run_part() continues from the states the previous part left, so the
 * order of calls on one run matters. The last test pins the start values of the de-esser and
 * saturation records.
 */
#include "strip-dsp/src/run.hpp"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rt/testing/alloc_guard.hpp"
#include "strip-dsp/src/air.hpp"

namespace strip_dsp::run {
namespace {

using design::EqChain;
using params::BandKind;

constexpr double kFs = 48000.0;

// An EQ that fills all 26 slots: cuts of 48 dB per octave, four shaping stages of
// 24 dB per octave, nine bands and the air band.
params::Eq full_eq() {
  params::Eq eq;
  eq.on = true;
  eq.low_cut = {true, 40.0, params::CutKind::LinkwitzRiley, 48};
  eq.high_cut = {true, 16000.0, params::CutKind::Butterworth, 48};
  eq.shaping = {true, {3.0, -2.0, 1.0, -1.0, 2.0}, {80.0, 400.0, 3000.0, 9000.0}, {24, 24, 24, 24}};
  const double gains[] = {3.0, -4.0, 5.0, -6.0, 2.0, -3.0, 4.0, -2.0, -2.0};
  const double qs[] = {0.7, 2.0, 1.0, 4.0, 0.5, 1.5, 3.0, 1.0, 0.7};
  // Both lists hold nine entries, so kBands may not exceed nine. Each band keeps its default
  // frequency and kind.
  for (std::size_t b = 0; b < params::kBands; ++b) {
    eq.bands[b].on = true;
    eq.bands[b].gain_db = gains[b];
    eq.bands[b].q = qs[b];
  }
  eq.atmos.on = true;
  return eq;
}

EqChain full_chain(const params::Eq& eq = full_eq(), double fs = kFs) {
  return EqChain::with_air(EqChain(eq, fs), eq.atmos.on, eq.on,
                           air::fit_band(20.0, 50.0, 30.0, 100.0, fs), fs);
}

// With old equal to new_ and fade_len still 0, the run counts as settled on c: fading() is false
// and no ramp precedes the first sample.
EqRun fresh(const EqCoefs& c) {
  EqRun r;
  r.old = r.new_ = c;
  return r;
}

// Runs a sine of w radians per sample through the run in parts of random length and fits
// a sin + b cos to the settled output: the measured response is a + jb.
std::array<std::complex<double>, 2> measure(EqRun run, double w, bool stereo, std::mt19937& rng) {
  // The first 12000 samples, a quarter of a second at 48 kHz, let the transients of the filters
  // die away; only the 8192 after them enter the fit.
  constexpr std::size_t kSettle = 12000;
  constexpr std::size_t kMeasure = 8192;
  std::vector<float> a(kSettle + kMeasure);
  std::vector<float> b(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<float>(std::sin(w * static_cast<double>(i)));
    // Half the level on the second channel makes swapped or shared channel states show up as a
    // wrong response.
    b[i] = 0.5f * a[i];
  }
  for (std::size_t pos = 0; pos < a.size();) {
    // Lengths run from 1 to 1024 and the last is cut to what remains, so the parts cover the
    // buffer exactly once, and odd lengths are tested as well as round ones.
    const std::size_t len = std::min<std::size_t>(1 + rng() % 1024, a.size() - pos);
    run.run_part(a, stereo ? std::span<float>(b) : std::span<float>(), pos, len);
    pos += len;
  }
  std::array<std::complex<double>, 2> out;
  for (int ch = 0; ch < 2; ++ch) {
    const std::vector<float>& y = ch == 0 ? a : b;
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t i = kSettle; i < y.size(); ++i) {
      const double s = std::sin(w * static_cast<double>(i));
      const double c = std::cos(w * static_cast<double>(i));
      ss += s * s;
      cc += c * c;
      sc += s * c;
      ys += y[i] * s;
      yc += y[i] * c;
    }
    // The window need not hold a whole number of cycles, so sine and cosine are not quite
    // orthogonal and sc is not zero. Solving the 2 by 2 normal equations removes that leak. For an
    // output |H| sin(wi + p), a is |H| cos p and b is |H| sin p, the real and imaginary parts of
    // H.
    const double det = ss * cc - sc * sc;
    out[ch] = {(ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det};
  }
  return out;
}

// Measures 24 frequencies, 30 Hz times powers of 1.3. measure() takes the run by value, so each
// frequency starts from the same states. The fixed 2e-4 in the tolerance carries the comparison
// deep in the cuts, where a purely relative bound would fall below single-precision noise.
void expect_sweep_matches(const EqChain& chain, const EqRun& run, bool stereo) {
  std::mt19937 rng(5);
  for (double f = 30.0; f < 15000.0; f *= 1.3) {
    const auto want = chain.response(f, kFs);
    const auto got = measure(run, 2.0 * std::numbers::pi * f / kFs, stereo, rng);
    EXPECT_LT(std::abs(got[0] - want), 2e-4 + 1e-3 * std::abs(want))
        << f << " Hz: " << got[0] << " against " << want;
    if (stereo) {
      EXPECT_LT(std::abs(got[1] - 0.5 * want), 2e-4 + 1e-3 * std::abs(want)) << f << " Hz";
    }
  }
}

TEST(EqRun, AnEqThatIsOffLeavesTheBuffersAlone) {
  EqRun run;
  // Marks all states as valid beforehand, so that the last check can tell that the part run while
  // off has cleared the flags.
  run.state_valid.fill(true);
  std::vector<float> a{1.0f, -2.0f, std::nanf(""), 1e30f};
  std::vector<float> b{0.5f, 0.25f, -0.0f, 3.0f};
  const auto a0 = a;
  const auto b0 = b;
  run.run_part(a, b, 0, 4);
  // Bytes are compared because NaN differs from itself and -0.0 equals 0.0 under ==; 16 bytes are
  // the four floats.
  EXPECT_EQ(std::memcmp(a.data(), a0.data(), 16), 0);
  EXPECT_EQ(std::memcmp(b.data(), b0.data(), 16), 0);
  for (bool v : run.state_valid) EXPECT_FALSE(v);
}

TEST(EqRun, SineSweepMatchesTheDesignedResponse) {
  const EqChain chain = full_chain();
  // The sweep takes its target from the same chain, so it would still pass with a slot missing.
  // This check ensures that every slot takes part.
  for (bool a : chain.coefs.active) ASSERT_TRUE(a) << "all 26 slots in use";
  expect_sweep_matches(chain, fresh(chain.coefs), true);
}

// No band is marked live here, so the two dynamic bands must filter with their static sections.
// The false argument runs one channel with an empty second span.
TEST(EqRun, SineSweepWithDynamicBandsAtRest) {
  params::Eq eq = full_eq();
  eq.bands[3].dynamic.on = true;
  eq.bands[6].dynamic.on = true;
  const EqChain chain = full_chain(eq);
  ASSERT_TRUE(chain.coefs.dynamic[3] && chain.coefs.dynamic[6]);
  expect_sweep_matches(chain, fresh(chain.coefs), false);
}

TEST(EqRun, AtFadePositions) {
  params::Eq eq = full_eq();
  eq.bands[4].dynamic.on = true;
  eq.mix = 0.5;
  EqRun run = fresh(EqChain(params::Eq{}, kFs).coefs);
  const EqCoefs n = EqChain(eq, kFs).coefs;
  run.adopt(n, 100);
  ASSERT_TRUE(run.fading());
  Moving m{};
  // A pass-through with a g and k of its own is easy to recognise in the result, while the band's
  // designed section stays different from it.
  m[4] = svf::SvfCoefs::identity(0.3f, 0.7f);
  run.live[4] = true;

  // Positions at or below 0 give the old set untouched, even though band 4 already has a live
  // moving section.
  EXPECT_EQ(run.at(m, 0.0f), run.old);
  EXPECT_EQ(run.at(m, -1.0f), run.old);
  const EqCoefs end = run.at(m, 1.0f);
  EXPECT_EQ(end.svf[design::kBandSlot + 4], m[4]);
  EXPECT_EQ(end.mix, 0.5f);
  EXPECT_TRUE(end.dynamic[4]);
  // Putting the designed section back into band 4's slot must give the new design exactly, which
  // shows that the moving section is the only difference at the end.
  EqCoefs without = end;
  without.svf[design::kBandSlot + 4] = n.svf[design::kBandSlot + 4];
  EXPECT_EQ(without, n);

  const EqCoefs mid = run.at(m, 0.25f);
  // Mix and dynamic flags are not blended: going from 1 to 0.5, a blend would read 0.875 at this
  // point. Band 4 also counts as static until the fade ends.
  EXPECT_EQ(mid.mix, 1.0f);
  for (const auto& d : mid.dynamic) EXPECT_FALSE(d);
  EXPECT_EQ(mid.active, n.active);
  const std::size_t s = design::kBandSlot + 2;
  EXPECT_FLOAT_EQ(mid.svf[s].g, n.svf[s].g) << "a slot fades in tuned to its target";
  EXPECT_FLOAT_EQ(mid.svf[s].k, n.svf[s].k);
  // The old side is a pass-through with the target's g and k, so only the mixing gains travel. A
  // target lp of 2 would stand at 1.25 a quarter of the way in.
  EXPECT_FLOAT_EQ(mid.svf[s].lp, 1.0f + (n.svf[s].lp - 1.0f) * 0.25f);
  EXPECT_FLOAT_EQ(mid.gain, 1.0f + (n.gain - 1.0f) * 0.25f);
}

TEST(EqRun, FadeMovesTheLevelLinearlyAndEnds) {
  params::Eq level;
  level.on = true;
  level.shaping.on = true;
  level.shaping.gain_db = {12.0, 12.0, 12.0, 12.0, 12.0};
  const EqCoefs loud = EqChain(level, kFs).coefs;
  const float g = loud.gain;
  constexpr std::uint32_t kFade = 1000;
  // Parts that divide the fade, and one longer than the whole fade, whose ramp spans it.
  for (std::size_t part : {8u, 40u, 125u, 1000u, 1500u}) {
    EqRun run;
    run.adopt(loud, kFade);
    ASSERT_EQ(run.fade_len, kFade);
    // A constant input of 1 turns each output sample into the gain in force, so the ramp can be
    // read directly.
    std::vector<float> x(2000, 1.0f);
    for (std::size_t pos = 0; pos < x.size(); pos += part) {
      const std::size_t len = std::min(part, x.size() - pos);
      run.run_part(x, {}, pos, len);
      // The position stops at the fade length: one part of 1500 leaves it at 1000, not 1500.
      EXPECT_EQ(run.fade_pos, std::min<std::size_t>(pos + len, kFade));
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
      // The ramp reaches its target on the last sample of its span, hence i + 1. In parts of 40,
      // sample 499 is halfway; in a part of 1500 the ramp stretches over the whole part and sample
      // 749 is halfway.
      const std::size_t span = std::max<std::size_t>(part, kFade);
      const float want = i < span ? 1.0f + (g - 1.0f) * static_cast<float>(i + 1) / span : g;
      ASSERT_NEAR(x[i], want, 1e-5f * g) << "sample " << i << ", parts of " << part;
    }
    EXPECT_FALSE(run.fading());
    EXPECT_EQ(run.old, run.new_);
  }
}

TEST(EqRun, CrossFadeMovesTheFilterWithoutAClick) {
  auto bell = [](double gain) {
    params::Eq eq;
    eq.on = true;
    eq.bands[4] = {true, BandKind::Bell, 1000.0, gain, 1.0, {}};
    return EqChain(eq, kFs).coefs;
  };
  EqRun run = fresh(bell(12.0));
  const double w = 2.0 * std::numbers::pi * 1000.0 / kFs;
  std::vector<float> x(48000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(w * i));
  run.run_part(x, {}, 0, 9600);  // settle at +12 dB
  run.adopt(bell(-12.0), 9600);
  for (std::size_t pos = 9600; pos < x.size(); pos += 256)
    run.run_part(x, {}, pos, std::min<std::size_t>(256, x.size() - pos));
  // The level per cycle (48 samples) falls steadily from 4 to 1/4.
  double last = 1e9;
  for (std::size_t c = 9600 / 48; c < x.size() / 48; ++c) {
    double peak = 0.0;
    for (std::size_t i = c * 48; i < (c + 1) * 48; ++i)
      peak = std::max(peak, std::abs(double(x[i])));
    // A click would lift one cycle's peak above the one before. The 1 % slack leaves room for the
    // true peak falling between two samples, which at 48 samples per cycle hides at most about 0.2
    // %.
    EXPECT_LE(peak, last * 1.01) << "cycle " << c;
    last = peak;
  }
  EXPECT_NEAR(last, std::pow(10.0, -12.0 / 20.0), 0.005);
}

TEST(EqRun, AdoptingNewDesigns) {
  auto bell = [](double hz, double mix) {
    params::Eq eq;
    eq.on = true;
    eq.mix = mix;
    eq.bands[4] = {true, BandKind::Bell, hz, 6.0, 1.0, {}};
    return EqChain(eq, kFs).coefs;
  };
  EqRun run = fresh(bell(500.0, 1.0));
  std::vector<float> x(2000, 0.1f);

  // Only the mix: no fade, and one in progress carries on.
  run.adopt(bell(500.0, 0.3), 1000);
  EXPECT_FALSE(run.fading());
  EXPECT_EQ(run.new_.mix, 0.3f);
  run.adopt(bell(900.0, 0.3), 1000);
  // 250 of 1000 samples put the fade at position 0.25, the value at() is given further down.
  run.run_part(x, {}, 0, 250);
  const EqCoefs old = run.old;
  run.adopt(bell(900.0, 0.8), 1000);
  EXPECT_EQ(run.fade_pos, 250u);
  EXPECT_EQ(run.fade_len, 1000u);
  EXPECT_EQ(run.old, old);

  // A new design mid-fade starts from the coefficients in force.
  const EqCoefs now = run.at(run.live_start, 0.25f);
  // The snapshot has to be taken before this call, because adopt() replaces old and restarts
  // fade_pos.
  run.adopt(bell(2000.0, 0.8), 500);
  EXPECT_EQ(run.old, now);
  EXPECT_EQ(run.fade_pos, 0u);
  EXPECT_EQ(run.fade_len, 500u);

  // A fade of length 0 puts the new set in force at once.
  EqRun jump = fresh(EqCoefs{});
  jump.adopt(bell(2000.0, 1.0), 0);
  EXPECT_FALSE(jump.fading());
  std::vector<float> y(x);
  jump.run_part(x, {}, 0, 300);
  EqRun ref = fresh(bell(2000.0, 1.0));
  ref.run_part(y, {}, 0, 300);
  EXPECT_EQ(x, y);
}

TEST(EqRun, ASlotThatComesOnStartsFromZero) {
  params::Eq eq;
  eq.on = true;
  eq.bands[1] = {true, BandKind::Bell, 300.0, 6.0, 1.0, {}};
  EqRun run = fresh(EqChain(eq, kFs).coefs);
  std::vector<float> x(512, 0.25f);
  run.run_part(x, {}, 0, 256);
  EXPECT_FALSE(run.state_valid[design::kBandSlot + 2]);
  // Large leftovers would be plainly audible if the slot were switched on without clearing its
  // state.
  run.state[0][design::kBandSlot + 2] = {1e6f, -1e6f};  // left over from long ago

  eq.bands[2] = {true, BandKind::Bell, 3000.0, -6.0, 1.0, {}};
  run.adopt(EqChain(eq, kFs).coefs, 0);
  // Copied after adopt(), so the two runs differ in this one slot state; equal output then shows
  // that the leftovers had no effect.
  EqRun clean = run;
  clean.state[0][design::kBandSlot + 2] = {0.0f, 0.0f};
  std::vector<float> y(x);
  run.run_part(x, {}, 256, 256);
  clean.run_part(y, {}, 256, 256);
  EXPECT_EQ(x, y);
  EXPECT_TRUE(run.state_valid[design::kBandSlot + 2]);

  // Through a fade it rises from a pass-through.
  EqRun fade = fresh(EqCoefs{});
  fade.adopt(EqChain(eq, kFs).coefs, 4800);
  std::vector<float> z(64);
  for (std::size_t i = 0; i < z.size(); ++i) z[i] = static_cast<float>(std::sin(0.3 * i));
  const auto z0 = z;
  fade.run_part(z, {}, 0, z.size());
  // After 64 of 4800 samples the fade has come only 1.3 % of the way, so the output still has to
  // lie close to the input.
  for (std::size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(z[i], z0[i], 0.02) << i;
}

// The band's moving section as the plan writes it: the bell of run-time gain gain_db.
svf::SvfCoefs moving_bell(double hz, double q, float gain_db) {
  svf::SvfCoefs c;
  c.g = static_cast<float>(std::tan(std::numbers::pi * hz / kFs));
  const float a = design::pow2(0.5f * gain_db / design::kDbPerOctave);
  c.k = 1.0f / (a * static_cast<float>(q));
  // With hp and lp at 1, the gain at the centre is bp / k = a * a, the full gain, since a is the
  // root of it. At 0 dB a is 1, bp equals k and the section passes its input.
  c.bp = a * a * c.k;
  // Comes last, since a1, a2 and a3 are derived from the g and k set above.
  c.tune();
  return c;
}

TEST(EqRun, MovingDynamicBandFollowsItsGain) {
  params::Eq eq;
  eq.on = true;
  eq.bands[0] = {true, BandKind::LowShelf, 100.0, 6.0, 0.7, {}};
  eq.bands[4] = {true, BandKind::Bell, 1000.0, 0.0, 1.0, {}};
  eq.bands[4].dynamic.on = true;
  eq.high_cut = {true, 12000.0, params::CutKind::Butterworth, 24};
  EqRun run = fresh(EqChain(eq, kFs).coefs);

  const double w = 2.0 * std::numbers::pi * 1000.0 / kFs;
  std::vector<float> x(48000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(w * i));
  constexpr std::size_t kSub = 32;
  for (std::size_t k = 0; k * kSub < x.size(); ++k) {
    // The gain climbs from 0 to 12 dB over 600 parts of 32 samples, 0.4 s, and then holds; part
    // 300 ends at 6 dB.
    const float gain = 12.0f * std::min(1.0f, static_cast<float>(k) / 600.0f);
    if (!run.live[4]) {
      // The first moving part starts from the designed section, so going live causes no jump.
      run.live_start[4] = run.new_.svf[design::kBandSlot + 4];
      run.live[4] = true;
    }
    run.live_end[4] = moving_bell(1000.0, 1.0, gain);
    run.run_part(x, {}, k * kSub, kSub);
    // Each part begins with the section on which the previous one ended, which keeps the
    // coefficients continuous across parts.
    run.live_start = run.live_end;
  }
  for (float v : x) ASSERT_TRUE(std::isfinite(v));
  // No step anywhere: sample to sample the output moves no more than a 4x sine can.
  for (std::size_t i = 1; i < x.size(); ++i) ASSERT_LT(std::abs(x[i] - x[i - 1]), 4.0 * w * 1.05);
  // Settled at +12 dB on top of the static sections.
  eq.bands[4].gain_db = 12.0;
  const double want = std::abs(EqChain(eq, kFs).response(1000.0, kFs));
  double peak = 0.0;
  for (std::size_t i = x.size() - 4800; i < x.size(); ++i) peak = std::max(peak, double(x[i]));
  EXPECT_NEAR(20.0 * std::log10(peak / want), 0.0, 0.02);
}

TEST(EqRun, NonFiniteInputSilencesOnlyItsPart) {
  const EqCoefs c = full_chain().coefs;
  EqRun run = fresh(c);
  EqRun ref = fresh(c);
  std::vector<float> a(256);
  std::vector<float> b(256);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<float>(std::sin(0.05 * i));
  std::vector<float> ra(a);
  std::vector<float> rb(b);
  a[10] = std::nanf("");
  run.run_part(a, b, 0, 128);
  ref.run_part(ra, rb, 0, 128);
  // The whole part is silenced, including the ten samples before the NaN.
  for (std::size_t i = 0; i < 128; ++i) ASSERT_EQ(a[i], 0.0f) << i;
  for (std::size_t i = 0; i < 128; ++i) ASSERT_EQ(b[i], rb[i]) << "the other channel is untouched";
  for (const auto& st : run.state[0]) EXPECT_EQ(st, (std::array<float, 2>{0.0f, 0.0f}));

  // The next part runs normally, from zeroed states.
  EqRun restart = fresh(c);
  restart.state_valid.fill(true);
  std::vector<float> sa(a);
  // sa was copied after the first part, and samples 128 to 255 were still unfiltered input then,
  // so both runs filter the same signal.
  restart.run_part(sa, {}, 128, 128);
  run.run_part(a, b, 128, 128);
  for (std::size_t i = 128; i < 256; ++i) ASSERT_EQ(a[i], sa[i]) << i;
}

TEST(EqRun, RunPartAllocatesNothing) {
  params::Eq eq = full_eq();
  eq.bands[2].dynamic.on = true;
  const EqCoefs dynamic = full_chain(eq).coefs;
  const EqCoefs still = full_chain().coefs;
  EqRun run = fresh(still);
  std::vector<float> a(1024, 0.5f);
  std::vector<float> b(1024, -0.5f);

  // Buffers and designs are built before the guard, so that their own allocations are not counted.
  const rt::testing::AllocGuard guard;
  run.run_part(a, b, 0, 1024);  // static
  run.run_part(a, {}, 0, 1024);
  run.adopt(dynamic, 2048);
  run.run_part(a, b, 0, 1000);  // fading
  run.run_part(a, b, 0, 1024);
  // The first two fading calls cover 2024 of 2048 samples, so the fade ends 24 samples into this
  // one.
  run.run_part(a, b, 0, 1024);
  run.live[2] = true;
  run.live_end[2] = moving_bell(350.0, 1.0, 6.0f);
  run.run_part(a, b, 0, 32);  // moving dynamic band
  run.adopt(EqCoefs{}, 0);
  run.run_part(a, b, 0, 1024);  // off
  EXPECT_EQ(guard.allocations(), 0);
}

}  // namespace
}  // namespace strip_dsp::run

namespace strip_dsp {
namespace {

// The fresh de-esser and saturation states, word by word: a plan node starts from exactly
// these, whatever the later design brings.
TEST(FreshRuns, DeessAndSatStartFromTheirFixedWords) {
  static_assert(std::is_trivially_copyable_v<deess::DeessRun>);
  const deess::DeessRun d;
  std::array<float, 24> words{};
  // Shows that exactly 24 floats lie before the first flag with no padding, which the copy into
  // words relies on.
  static_assert(offsetof(deess::DeessRun, on) == sizeof(words));
  std::memcpy(words.data(), &d, sizeof(words));
  const std::array<float, 24> want{
      0, 0, 0,          0,          0,          0,          0,          1.0f,
      0, 0, 0.5416924f, 0.2454376f, 0.1112063f, 0.4530941f, 1.4142135f, 1.0f,
      0, 0, -14.0f,     6.0f,       0.9958420f, 0.9793822f, 0.9994793f, 1.0f};
  for (std::size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], want[i]) << "word " << i;
  EXPECT_FALSE(d.on);
  EXPECT_FALSE(d.listen);
  // They are the default de-esser's side filter and envelopes at 48 kHz.
  EXPECT_NEAR(d.k5, std::exp(-1.0 / (0.005 * 48000.0)), 1e-6);
  EXPECT_NEAR(d.k1, std::exp(-1.0 / (0.001 * 48000.0)), 1e-6);
  EXPECT_NEAR(d.k40, std::exp(-1.0 / (0.04 * 48000.0)), 1e-6);
  const double g = d.filter.g;
  EXPECT_NEAR(d.filter.a1, 1.0 / (1.0 + g * (g + std::sqrt(2.0))), 1e-6);

  const sat::SatRun s;
  EXPECT_EQ(s.dc_state, (std::array<float, 2>{}));
  EXPECT_EQ(s.cut_hp_state, (std::array<std::array<float, 2>, 2>{}));
  EXPECT_EQ(s.gain, 1.0f);
  EXPECT_EQ(s.gain_to, 1.0f);
  EXPECT_EQ(s.smooth, 0.9993457f);
  EXPECT_NEAR(s.smooth, std::exp(-2.0 * 3.14159265358979 * 5.0 / 48000.0), 1e-6);
  // These are the member defaults: g = 1 and k = 2 give a1 = 1 / (1 + 1 * 3) = 0.25, and bp = k
  // with hp = lp = 1 passes the input.
  EXPECT_EQ(s.cut_hp, (svf::SvfCoefs{0.25f, 0.25f, 0.25f, 1.0f, 2.0f, 1.0f, 2.0f, 1.0f}));
  EXPECT_EQ(s.cut_lp, s.cut_hp);
}

}  // namespace
}  // namespace strip_dsp
