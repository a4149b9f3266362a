/*
 * Checks the EQ block by block, mostly by comparing two runs that must agree or by letting a
 * dynamic band settle on a worked gain. A test builds one band with band(), places it in a run
 * state with with_band() as static or dynamic, and passes signals through run_block(), which
 * overwrites them. Run states keep filter memory between blocks, so runs to be compared each need
 * their own, while the scratch buffers can be shared.
 */
#include "src/engine/dsp/eq.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "src/engine/dsp/fast_math.hpp"

namespace engine::dsp {
namespace {

using strip_dsp::design::DynBand;
using strip_dsp::design::kBandSlot;
using strip_dsp::run::EqRun;
using strip_dsp::svf::SvfCoefs;

constexpr float kRate = 48000.0f;

// A dynamic bell at 1 kHz whose detector passes everything, so the band level is the
// signal's own.
DynBand band(float threshold_db, float factor, float range_db, bool boost, bool below) {
  // Per-sample attack and release of 0.99 and 0.999 act over about 100 and 1000 samples, slow
  // enough for chunk timing to show and fast enough to settle in a test.
  DynBand b;
  b.detector = SvfCoefs{};  // pass-through
  b.g = std::tan(std::numbers::pi_v<float> * 1000.0f / kRate);
  b.q = 1.0f;
  b.gain_db = 0.0f;
  b.threshold_db = threshold_db;
  b.slope = factor;
  b.range_db = range_db;
  b.attack = 0.99f;
  b.release = 0.999f;
  b.boost = boost;
  b.below = below;
  return b;
}

EqRun with_band(const DynBand& b, bool dynamic) {
  EqRun run;
  // The static bell is filled in even for a dynamic band, so both variants start from the same
  // filter.
  run.new_.svf[kBandSlot] = dyn_bell(b, b.gain_db);
  run.new_.active[kBandSlot] = true;
  if (dynamic) run.new_.dynamic[0] = b;
  // Old and new designs are equal, so a cross-fade between them changes nothing.
  run.old = run.new_;
  return run;
}

// `from` is the index of the first sample, so a second call can continue the phase of an earlier
// block.
std::vector<float> sine(std::size_t n, float hz, float amp, std::size_t from = 0) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = amp *
           std::sin(2.0f * std::numbers::pi_v<float> * hz * static_cast<float>(i + from) / kRate);
  return x;
}

// Blocks may hold at most 1024 frames, because run_block cuts its scratch spans to the block's
// length without a check. The listen state is two values for each of four filter sections.
struct Scratch {
  std::vector<float> a = std::vector<float>(1024), b = std::vector<float>(1024);
  std::array<float, 8> listen_state{};
};

EqMeters run_block(EqRun& run, std::vector<float>& l, std::vector<float>* r, Scratch& s,
                   bool listen = false, const ListenFilter* f = nullptr) {
  Channels io{l, r ? std::span<float>(*r) : std::span<float>{}};
  // The transition fraction of 1 brings the mix to its target within this block.
  return run_eq(run, io, 1.0f, {s.a.data(), l.size()}, {s.b.data(), l.size()}, listen, f,
                s.listen_state);
}

TEST(Eq, DynamicBandsMoveInChunksOf32) {
  // A block of 100 frames is the cascade over 32, 32, 32 and 4: the same as four blocks of
  // those lengths, and not the same as two of 50.
  const DynBand b = band(-30.0f, 0.5f, 12.0f, false, false);
  const std::vector<float> x = sine(100, 1000.0f, 0.5f);
  EqRun one = with_band(b, true), four = with_band(b, true), two = with_band(b, true);
  Scratch s;
  std::vector<float> y1 = x;
  run_block(one, y1, nullptr, s);
  std::vector<float> y4;
  for (const auto& [at, n] : {std::pair{0, 32}, {32, 32}, {64, 32}, {96, 4}}) {
    std::vector<float> part(x.begin() + at, x.begin() + at + n);
    run_block(four, part, nullptr, s);
    y4.insert(y4.end(), part.begin(), part.end());
  }
  std::vector<float> y2;
  // Two blocks of 50 split into 32, 18, 32 and 18, so the gain moves at other frames and the
  // output has to differ.
  for (const int at : {0, 50}) {
    std::vector<float> part(x.begin() + at, x.begin() + at + 50);
    run_block(two, part, nullptr, s);
    y2.insert(y2.end(), part.begin(), part.end());
  }
  // Exact equality also shows that no state is lost or rounded at a block edge.
  EXPECT_EQ(y1, y4);
  EXPECT_NE(y1, y2);
  EXPECT_EQ(one.dyn_gain_db[0], four.dyn_gain_db[0]);
}

// The wanted gain is the distance past the threshold times the factor, capped by the range. For
// "cut when quiet", -26 is 6 dB under -20, so factor 1 gives -6; for "boost when loud", 10 dB over
// is capped at 6.
TEST(Eq, SettledDynamicGainTable) {
  struct Case {
    const char* what;
    float level_db, threshold_db, factor, range_db;
    bool boost, below;
    float want_db;
  };
  const Case cases[] = {
      {"cut when loud: 10 dB over at 0.5", -10.0f, -20.0f, 0.5f, 12.0f, false, false, -5.0f},
      {"limited by the range", -10.0f, -20.0f, 0.5f, 3.0f, false, false, -3.0f},
      {"below the threshold: no change", -30.0f, -20.0f, 0.5f, 12.0f, false, false, 0.0f},
      {"boost when quiet", -30.0f, -20.0f, 0.5f, 12.0f, true, true, 5.0f},
      {"boost when loud", -10.0f, -20.0f, 1.0f, 6.0f, true, false, 6.0f},
      {"cut when quiet", -26.0f, -20.0f, 1.0f, 12.0f, false, true, -6.0f},
  };
  for (const Case& c : cases) {
    const DynBand b = band(c.threshold_db, c.factor, c.range_db, c.boost, c.below);
    EqRun run = with_band(b, true);
    Scratch s;
    EqMeters m;
    // 51200 frames are about 51 release times, so the gain has settled.
    for (int blk = 0; blk < 200; ++blk) {
      std::vector<float> x(256, std::pow(10.0f, c.level_db / 20.0f));  // DC: the detector passes it
      m = run_block(run, x, nullptr, s);
    }
    EXPECT_NEAR(run.dyn_gain_db[0], c.want_db, 0.01f) << c.what;
    EXPECT_NEAR(m.band_gain[0], std::fabs(c.want_db), 0.01f) << c.what;
    EXPECT_NEAR(m.band_level[0], std::pow(10.0f, c.level_db / 20.0f), 1e-4f) << c.what;
  }
}

TEST(Eq, BandTurningDynamicStartsFromItsStaticBell) {
  // With the threshold out of reach the dynamic offset stays 0, so the turned band should sound
  // like the fixed one. Any difference would come from starting at a bell other than the static 6
  // dB one.
  DynBand b = band(20.0f, 0.5f, 12.0f, false, false);  // a threshold never reached
  b.gain_db = 6.0f;
  EqRun fixed = with_band(b, false);
  EqRun turned = with_band(b, false);
  Scratch s;
  std::vector<float> warm = sine(512, 1000.0f, 0.5f);
  std::vector<float> warm2 = warm;
  // The warm-up fills both filter memories; the switch then happens in the middle of a running
  // tone, where a jump would show.
  run_block(fixed, warm, nullptr, s);
  run_block(turned, warm2, nullptr, s);
  turned.new_.dynamic[0] = b;  // the band becomes dynamic between blocks
  std::vector<float> a = sine(512, 1000.0f, 0.5f, 512), c = a;
  run_block(fixed, a, nullptr, s);
  run_block(turned, c, nullptr, s);
  // A tolerance and not equality, because the turned band runs in chunks with a bell computed
  // again for each.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], c[i], 2e-5f) << i;
}

TEST(Eq, NoDynamicBandsMeansNoBandMeters) {
  const DynBand b = band(-60.0f, 1.0f, 12.0f, false, false);
  EqRun run = with_band(b, false);
  // Set by hand as if the band had been dynamic before; the block has to clear it, or a later
  // dynamic start would skip its setup.
  run.live[0] = true;
  Scratch s;
  std::vector<float> x = sine(256, 1000.0f, 0.5f);
  const EqMeters m = run_block(run, x, nullptr, s);
  EXPECT_EQ(m.band_gain[0], 0.0f);
  EXPECT_EQ(m.band_level[0], 0.0f);
  EXPECT_FALSE(run.live[0]);
}

TEST(Eq, ListenIsTheMonoDryInput) {
  DynBand b = band(20.0f, 0.5f, 12.0f, false, false);
  b.gain_db = 12.0f;
  EqRun run = with_band(b, false);
  Scratch s;
  std::vector<float> l = sine(300, 1000.0f, 0.5f), r = sine(300, 300.0f, 0.25f);
  const std::vector<float> l0 = l, r0 = r;
  run_block(run, l, &r, s, true);
  // The bell boosts by 12 dB, so matching the half sum of the untouched inputs proves that the
  // copy was taken before filtering.
  for (std::size_t i = 0; i < l.size(); ++i) ASSERT_FLOAT_EQ(s.a[i], 0.5f * (l0[i] + r0[i]));
  EXPECT_NE(l, l0);  // the EQ itself still ran

  // Through a listen filter of four sections that each pass their input.
  const ListenFilter pass{};
  // The mono case: the listen signal is the left input itself, without halving.
  std::vector<float> m = sine(300, 1000.0f, 0.5f);
  const std::vector<float> m0 = m;
  EqRun mono = with_band(b, false);
  run_block(mono, m, nullptr, s, true, &pass);
  for (std::size_t i = 0; i < m.size(); ++i) ASSERT_NEAR(s.a[i], m0[i], 1e-5f);
}

TEST(Eq, MixBlendsDryAndWet) {
  DynBand b = band(20.0f, 0.5f, 12.0f, false, false);
  b.gain_db = 12.0f;
  EqRun wet_only = with_band(b, false), half = with_band(b, false);
  // Both the target and the current mix are set; otherwise the mix would glide from 1 to 0.5
  // during the block.
  half.new_.mix = 0.5f;
  half.mix_now = 0.5f;
  Scratch s;
  std::vector<float> x = sine(256, 1000.0f, 0.25f);
  std::vector<float> w = x, h = x;
  run_block(wet_only, w, nullptr, s);
  run_block(half, h, nullptr, s);
  // At a mix of 0.5 both weights are 1, so the result is the plain sum of dry and wet and not
  // their average.
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(h[i], x[i] + w[i], 1e-6f) << i;
}

TEST(Eq, BellOfADynamicBand) {
  const DynBand b = band(0.0f, 0.0f, 0.0f, false, false);
  const SvfCoefs c = dyn_bell(b, 12.0f);
  // About 1.995 at 12 dB. With q = 1, k is then about 0.501 and the band weight about 1.995, a
  // centre gain near 3.98.
  const float a = std::pow(10.0f, 12.0f / 40.0f);
  EXPECT_NEAR(c.k, 1.0f / a, 1e-5f);
  EXPECT_NEAR(c.bp, a * a * c.k, 1e-4f);
  EXPECT_EQ(c.hp, 1.0f);
  EXPECT_EQ(c.lp, 1.0f);
  // The solver coefficient has to use the k of this gain, since the bell's damping changes as its
  // gain moves.
  EXPECT_FLOAT_EQ(c.a1, 1.0f / (1.0f + b.g * (b.g + c.k)));
  const SvfCoefs flat = dyn_bell(b, 0.0f);
  EXPECT_FLOAT_EQ(flat.bp, flat.k);  // 0 dB: the bell passes its input
}

}  // namespace
}  // namespace engine::dsp
