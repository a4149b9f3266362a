/*
 * Checks the saturation design through SatCoefs and the bare shaper: fixed reference values, the
 * level after make-up, the limits of the amount and the cut filters. The tests look at
 * coefficients and the static transfer curve only; no audio buffer is run. Many comparisons are
 * exact, because equal settings have to give equal bits.
 */
#include "strip-dsp/src/sat.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "strip-dsp/src/design.hpp"

namespace strip_dsp::sat {
namespace {

params::Sat sat(double amount, params::Character character = params::Character::Warm) {
  params::Sat s;
  s.on = true;
  s.amount_pct = amount;
  s.character = character;
  return s;
}

TEST(Shaper, PolynomialUpToItsFlatTop) {
  const double top = std::sqrt(3.0);
  // Just below the square root of 3 the polynomial is still in use, and it has to meet the flat
  // value without a step.
  EXPECT_NEAR(shape(top - 1e-9), 0.7917946548886295, 1e-9);
  EXPECT_EQ(shape(2.0), 0.7917946548886295);
  EXPECT_EQ(shape(-50.0), -0.7917946548886295);
  EXPECT_EQ(shape(0.0), 0.0);
  for (double t = -1.7; t <= 1.7; t += 0.1) {
    EXPECT_NEAR(shape(t), t - t * t * t / 3 + std::pow(t, 5) / 15 - std::pow(t, 7) / 189, 1e-12);
    // Exact equality holds because the polynomial in u sees only t squared, and t merely
    // multiplies the result.
    EXPECT_EQ(shape(-t), -shape(t));
  }
}

TEST(SatCoefs, ReferenceLevels) {
  struct Row {
    double amount;
    params::Character character;
    double drive, makeup;
  };
  // The drives follow from 18 dB times the amount: 30 % gives 10^(0.3 * 18 / 20) = 1.86209.
  const Row rows[] = {
      {30.0, params::Character::Warm, 1.86209, 0.5953},
      {30.0, params::Character::Bright, 1.86209, 0.5444},
      {100.0, params::Character::Warm, 7.94328, 0.1684},
      {100.0, params::Character::Bright, 7.94328, 0.1591},
      // The same bias after another drive, and the same drive after another bias: the
      // measurement a thread keeps is that of the very pair.
      {30.0, params::Character::Bright, 1.86209, 0.5444},
      {30.0, params::Character::Warm, 1.86209, 0.5953},
  };
  for (const Row& r : rows) {
    const SatCoefs c(sat(r.amount, r.character), 48000.0);
    EXPECT_NEAR(c.drive, r.drive, 1e-5) << r.amount << " " << r.character;
    EXPECT_NEAR(c.makeup, r.makeup, 5e-5) << r.amount << " " << r.character;
  }
  const SatCoefs def(params::Sat{}, 48000.0);
  EXPECT_EQ(def.blend, 1.0f);
  EXPECT_EQ(def.bias, 0.3f);
  EXPECT_FALSE(def.active) << "the default saturation is off";
  EXPECT_FLOAT_EQ(def.dc_coef,
                  static_cast<float>(std::exp(-2.0 * std::numbers::pi * 5.0 / 48000.0)));
}

TEST(SatCoefs, MakeupRestoresTheTestTonesLevel) {
  for (double amount : {10.0, 50.0, 100.0}) {
    for (auto ch : {params::Character::Warm, params::Character::Bright}) {
      const SatCoefs c(sat(amount, ch), 48000.0);
      double sum = 0.0;
      double sq = 0.0;
      constexpr int n = 4096;
      for (int i = 0; i < n; ++i) {
        const double y =
            c.makeup *
            (shape(c.drive * 0.12589255 * std::sin(2 * std::numbers::pi * i / n) + c.bias) -
             shape(c.bias));
        sum += y;
        sq += y * y;
      }
      // Subtracting the squared mean leaves out the offset that the Warm bias adds, as the
      // design's own measurement does.
      const double rms = std::sqrt(sq / n - (sum / n) * (sum / n));
      EXPECT_NEAR(rms, 0.12589255 / std::sqrt(2.0), 1e-4) << amount;
    }
  }
}

TEST(SatCoefs, Amounts) {
  const SatCoefs none(sat(0.0), 48000.0);
  EXPECT_EQ(none.drive, 1.0f);
  EXPECT_EQ(none.blend, 0.0f);
  EXPECT_FALSE(none.active);
  // With blend at 0 the shaped part is multiplied away, so x comes back exactly.
  for (double x = -1.0; x <= 1.0; x += 0.125) EXPECT_EQ(none.transfer(x), x);

  EXPECT_EQ(SatCoefs(sat(15.0), 48000.0).blend, 1.0f);
  // 7.5 % is half of the 15 % over which the shaped signal fades in.
  EXPECT_FLOAT_EQ(SatCoefs(sat(7.5), 48000.0).blend, 0.5f);
  EXPECT_TRUE(SatCoefs(sat(7.5), 48000.0).active);
  EXPECT_EQ(SatCoefs(sat(250.0), 48000.0), SatCoefs(sat(100.0), 48000.0));
  EXPECT_EQ(SatCoefs(sat(-5.0), 48000.0), SatCoefs(sat(0.0), 48000.0));
  // NaN passes both clamps unchanged, and a > 0 is then false.
  EXPECT_FALSE(SatCoefs(sat(std::nan("")), 48000.0).active);
  params::Sat off = sat(50.0);
  off.on = false;
  EXPECT_FALSE(SatCoefs(off, 48000.0).active);

  const SatCoefs bright(sat(60.0, params::Character::Bright), 48000.0);
  EXPECT_EQ(bright.bias, 0.0f);
  // Without a bias the curve is odd, so both signs match bit for bit.
  for (double x = 0.0; x <= 1.0; x += 0.125) EXPECT_EQ(bright.transfer(-x), -bright.transfer(x));
  const SatCoefs warm(sat(60.0), 48000.0);
  EXPECT_EQ(warm.transfer(0.0), 0.0) << "the bias's static offset is removed";
  EXPECT_NE(warm.transfer(-0.5), -warm.transfer(0.5));
}

TEST(SatCoefs, FiltersAndDeterminism) {
  params::Sat s = sat(40.0);
  EXPECT_FALSE(SatCoefs(s, 48000.0).cut_hp);
  EXPECT_FALSE(SatCoefs(s, 48000.0).cut_lp);
  s.low_cut = 30000.0;
  s.high_cut = 6000.0;
  s.mix = 0.25;
  const SatCoefs c(s, 48000.0);
  // A low cut of 30000 Hz lies above half the sample rate; it has to give the same filter as 21600
  // Hz, 0.45 times the rate.
  EXPECT_EQ(*c.cut_hp, *design::key_filter(21600.0, true, 48000.0));
  EXPECT_EQ(*c.cut_lp, *design::key_filter(6000.0, false, 48000.0));
  EXPECT_EQ(c.mix, 0.25f);
  EXPECT_EQ(SatCoefs(s, 48000.0), c);
}

}  // namespace
}  // namespace strip_dsp::sat
