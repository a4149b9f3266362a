/*
 * Checks the designed sections against separate references: analog prototypes, the warped
 * frequency axis, literal Q tables and std::exp2. The sweeps design one section for each
 * combination of corner, gain and Q and compare its response with the prototype. Tolerances follow
 * the design method: about 1e-9 where the bilinear transform is exact, wider where a match holds
 * at three frequencies. Stability is asserted separately, because response() evaluates the formula
 * just as well for an unstable section.
 */
#include "strip-dsp/src/design.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "strip-dsp/src/test_support.hpp"

namespace strip_dsp::design {
namespace {

using params::Band;
using params::BandKind;
using testing::db;

constexpr double kPi = std::numbers::pi;

// The expected lists fix the order of the sections as well as their Qs. A Linkwitz-Riley cut is a
// Butterworth cut of half the order run twice, so slope 36 repeats the third-order pair {1.0,
// none}. Slopes below 6 give an empty list.
TEST(CutSequence, ButterworthQsAndSectionOrder) {
  struct Case {
    int slope;
    params::CutKind kind;
    std::vector<std::optional<double>> want;  // none: a first-order section
  };
  constexpr auto BW = params::CutKind::Butterworth;
  constexpr auto LR = params::CutKind::LinkwitzRiley;
  const Case cases[] = {
      {6, BW, {std::nullopt}},
      {12, BW, {0.7071}},
      {18, BW, {1.0, std::nullopt}},
      {24, BW, {1.3066, 0.5412}},
      {48, BW, {2.5629, 0.9000, 0.6013, 0.5098}},
      {12, LR, {std::nullopt, std::nullopt}},
      {24, LR, {0.7071, 0.7071}},
      {36, LR, {1.0, std::nullopt, 1.0, std::nullopt}},
      {48, LR, {1.3066, 0.5412, 1.3066, 0.5412}},
      {0, BW, {}},
      {5, BW, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.slope << " " << c.kind);
    const params::Cut cut{true, 1000.0, c.kind, static_cast<std::uint8_t>(c.slope)};
    const auto seq = analog::cut_sections(analog::cut_order(cut), c.kind == LR);
    ASSERT_EQ(seq.size(), c.want.size());
    for (std::size_t i = 0; i < seq.size(); ++i) {
      // Presence is asserted before the values are read, since a first-order section has no Q to
      // dereference. The tolerance below is half a unit in the fourth decimal, the precision of
      // the table.
      ASSERT_EQ(seq[i].has_value(), c.want[i].has_value()) << i;
      if (seq[i]) {
        EXPECT_NEAR(*seq[i], *c.want[i], 5e-5) << i;
      }
    }
  }
}

TEST(CutSequence, NeverOutgrowsTheFourSlotsOfACut) {
  // The loop covers the whole range of the uint8_t slope. The counter is an int because a uint8_t
  // would wrap from 255 to 0 and the loop would not end.
  for (int slope = 0; slope <= 255; ++slope) {
    for (auto kind : {params::CutKind::Butterworth, params::CutKind::LinkwitzRiley}) {
      const params::Cut cut{true, 1000.0, kind, static_cast<std::uint8_t>(slope)};
      const auto seq =
          analog::cut_sections(analog::cut_order(cut), kind == params::CutKind::LinkwitzRiley);
      ASSERT_LE(seq.size(), analog::kMaxCutSections) << slope;
      if (slope > 48) {
        const auto at48 = analog::cut_sections(analog::cut_order({true, 1000.0, kind, 48}),
                                               kind == params::CutKind::LinkwitzRiley);
        EXPECT_EQ(seq.items, at48.items) << slope << " is designed at 48 dB per octave";
      }
    }
  }
}

// The table pairs the on switch, the kind and the gain. -0.0 counts as no gain, while 0.01 dB
// already yields a section.
TEST(BandSection, WhichBandsAddASection) {
  struct Case {
    bool on;
    BandKind kind;
    double gain_db;
    bool section;
  };
  const Case cases[] = {
      {true, BandKind::Bell, 0.0, false},       {true, BandKind::LowShelf, 0.0, false},
      {true, BandKind::HighShelf, -0.0, false}, {true, BandKind::Notch, 0.0, true},
      {true, BandKind::Notch, 7.0, true},       {false, BandKind::Notch, 0.0, false},
      {false, BandKind::Bell, 6.0, false},      {true, BandKind::Bell, 0.01, true},
  };
  for (const Case& c : cases) {
    const Band b{c.on, c.kind, 1000.0, c.gain_db, 1.0, {}};
    EXPECT_EQ(band(b, 48000.0).has_value(), c.section) << b;
  }
  // A notch ignores its gain; an off band's prototype is exactly 1.
  EXPECT_EQ(band({true, BandKind::Notch, 900.0, 0.0, 2.0, {}}, 48000.0),
            band({true, BandKind::Notch, 900.0, -12.0, 2.0, {}}, 48000.0));
  // The comparison is exact, so an off band has to return 1 itself and not a value near it.
  EXPECT_EQ(analog::band({false, BandKind::Bell, 900.0, 12.0, 2.0, {}}, 900.0),
            std::complex<double>(1.0, 0.0));
  // Corners above 0.49 fs are designed at 0.49 fs.
  EXPECT_EQ(band({true, BandKind::Bell, 30000.0, 6.0, 1.0, {}}, 48000.0),
            band({true, BandKind::Bell, 23520.0, 6.0, 1.0, {}}, 48000.0));
  // A NaN corner ends up at the same 23520 Hz, because the limit is taken with fmin.
  EXPECT_EQ(band({true, BandKind::Bell, std::nan(""), 6.0, 1.0, {}}, 48000.0),
            band({true, BandKind::Bell, 23520.0, 6.0, 1.0, {}}, 48000.0));
}

// The bilinear transform maps the analog frequency tan(pi f/fs)/tan(pi fc/fs) (in units of
// the corner) to f, exactly.
double warped(double f, double fc, double fs) {
  // f = fc maps to itself. With fs 48000, fc 8000 and f 16000 the ratio is tan(60 deg) / tan(30
  // deg) = 3, which gives 24000 Hz.
  return fc * std::tan(kPi * f / fs) / std::tan(kPi * fc / fs);
}

// The corners stay below 0.49 fs, 21609 Hz at 44.1 kHz, so band() designs at the same fc that
// warped() is given. The sweep stops before fs/2, where the warped frequency runs to infinity. The
// tolerance grows with the wanted magnitude, so that large gains are held to a relative error.
TEST(BandSection, ShelvesAndNotchAreTheirPrototypesWarped) {
  for (double fs : {44100.0, 96000.0}) {
    for (BandKind kind : {BandKind::LowShelf, BandKind::HighShelf, BandKind::Notch}) {
      for (double fc : {40.0, 1000.0, 15000.0}) {
        for (double g : {-18.0, 5.0, 18.0}) {
          for (double q : {0.3, 1.0, 10.0}) {
            const Band b{true, kind, fc, g, q, {}};
            const Biquad sec = *band(b, fs);
            for (double f = 20.0; f < 0.49 * fs; f *= 1.1) {
              const double want = std::abs(analog::band(b, warped(f, fc, fs)));
              ASSERT_NEAR(std::abs(response(sec, f, fs)), want, 1e-9 * (1.0 + want))
                  << b << " at " << f << " Hz, fs " << fs;
            }
            if (kind != BandKind::Notch) {
              // Unwarped, too, at the corner and far below it.
              EXPECT_NEAR(db(response(sec, fc, fs)), g / 2.0, 1e-9);
              EXPECT_NEAR(db(response(sec, 1e-3, fs)), kind == BandKind::LowShelf ? g : 0.0, 1e-6);
            } else {
              // The zeros of the notch lie on the unit circle at the corner, so the response there
              // is 0 up to rounding and is compared as a magnitude, not in dB.
              EXPECT_LT(std::abs(response(sec, fc, fs)), 1e-9);
            }
          }
        }
      }
    }
  }
}

// bell() is called directly, without the corner limit of band(), so the largest corner is written
// as 0.49 fs.
TEST(BandSection, MatchedBellMeetsTheAnalogBell) {
  for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    for (double fc : {20.0, 350.0, 5000.0, 0.3 * fs, 0.49 * fs}) {
      for (double g : {-18.0, -0.5, 3.0, 18.0}) {
        for (double q : {0.3, 0.7, 10.0}) {
          const Band b{true, BandKind::Bell, fc, g, q, {}};
          const Biquad sec = bell(fc, g, q, fs);
          ASSERT_TRUE(testing::stable(sec)) << b;
          // These are the three frequencies that the zeros are solved for, hence the narrow
          // tolerance.
          for (double f : {0.0, fc, fs / 2.0})
            EXPECT_NEAR(db(response(sec, f, fs)), db(analog::band(b, f)), 1e-5)
                << b << " at " << f << ", fs " << fs;
          // Between the matched points the curve is an approximation. It is held to 0.8 dB over
          // the whole range for corners up to fs/10; above that the three points suffice.
          if (fc > fs / 10.0) continue;
          for (double f = 10.0; f < fs / 2.0; f *= 1.05)
            ASSERT_NEAR(db(response(sec, f, fs)), db(analog::band(b, f)), 0.8)
                << b << " at " << f << ", fs " << fs;
        }
      }
    }
  }
}

TEST(BandSection, BellCutUndoesTheBoost) {
  for (double fc : {30.0, 2000.0, 20000.0}) {
    for (double g : {0.5, 9.0, 18.0}) {
      const Biquad up = bell(fc, g, 2.0, 48000.0);
      const Biquad down = bell(fc, -g, 2.0, 48000.0);
      // The poles of the cut are the zeros of the boost, so this also checks that the boost has
      // its zeros inside the unit circle.
      ASSERT_TRUE(testing::stable(down));
      for (double f = 20.0; f < 24000.0; f *= 1.3)
        EXPECT_NEAR(std::abs(response(up, f, 48000.0) * response(down, f, 48000.0)), 1.0, 1e-9);
    }
  }
}

// Each cut is judged as a cascade, since the Butterworth shape belongs to the product of its
// sections and not to a single one. Linkwitz-Riley slopes start at 12 and move in steps of 12,
// because each step adds one order to both halves.
TEST(CutSection, CornersAndSlopesAreButterworths) {
  for (double fs : {48000.0, 192000.0}) {
    for (bool high_pass : {true, false}) {
      for (auto kind : {params::CutKind::Butterworth, params::CutKind::LinkwitzRiley}) {
        for (int slope = kind == params::CutKind::Butterworth ? 6 : 12; slope <= 48;
             slope += kind == params::CutKind::Butterworth ? 6 : 12) {
          const bool lr = kind == params::CutKind::LinkwitzRiley;
          const double fc = high_pass ? 1000.0 : 500.0;
          const auto seq = analog::cut_sections(
              analog::cut_order({true, fc, kind, static_cast<std::uint8_t>(slope)}), lr);
          auto level = [&](double f) {
            std::complex<double> h{1.0, 0.0};
            for (auto q : seq) h *= response(cut_section(fc, q, high_pass, fs), f, fs);
            return db(h);
          };
          SCOPED_TRACE(::testing::Message() << (high_pass ? "high-pass " : "low-pass ") << slope
                                            << (lr ? " LR" : " BW") << " fs " << fs);
          // A Butterworth cut has magnitude 1/sqrt 2 at its corner, -3.0103 dB. Linkwitz-Riley
          // applies that twice and reaches -6.0206 dB.
          EXPECT_NEAR(level(fc), lr ? -6.0206 : -3.0103, 1e-3);
          EXPECT_NEAR(level(high_pass ? fc * 16.0 : fc / 16.0), 0.0, 0.05);
          // One octave deep in the stop band falls by 6 dB per order (away from fs/2, where
          // the bilinear sections have their zeros).
          if (fs < 192000.0) continue;
          // Four octaves into the stop band: 62.5 Hz for the high-pass and 8000 Hz for the
          // low-pass. The second probe lies one octave deeper, so the step comes out positive for
          // both. A slope of 24 may be off by 0.05 * 24 + 0.3 = 1.5 dB.
          const double far = high_pass ? fc / 16.0 : fc * 16.0;
          const double step =
              high_pass ? level(far) - level(far / 2.0) : level(far) - level(far * 2.0);
          EXPECT_NEAR(step, slope, 0.05 * slope + 0.3);
        }
      }
    }
  }
}

// The high-pass is compared over the whole sweep, because the bilinear transform is exact once the
// frequency is warped. The second-order low-pass is compared at its three matched frequencies. The
// corner 23520 Hz is 0.49 fs.
TEST(CutSection, SectionsMatchTheirPrototypes) {
  const double fs = 48000.0;
  for (double fc : {20.0, 1000.0, 23520.0}) {
    for (double q : {0.5412, 0.7071, 2.5629}) {
      // The high-pass is bilinear: s^2 / (s^2 + s/Q + 1), warped.
      const Biquad hp = cut_section(fc, q, true, fs);
      ASSERT_TRUE(testing::stable(hp));
      for (double f = 10.0; f < 0.49 * fs; f *= 1.2) {
        const std::complex<double> s{0.0, warped(f, fc, fs) / fc};
        ASSERT_NEAR(std::abs(response(hp, f, fs)), std::abs(s * s / (s * s + s / q + 1.0)), 1e-9);
      }
      // The low-pass meets 1 / (s^2 + s/Q + 1) at 0 Hz, at the corner and at fs/2.
      const Biquad lp = cut_section(fc, q, false, fs);
      ASSERT_TRUE(testing::stable(lp));
      for (double f : {0.0, fc, fs / 2.0}) {
        // The frequency is not warped here: the low-pass is matched to the analog magnitude at the
        // real frequency, and that also gives a finite value at fs/2.
        const std::complex<double> s{0.0, f / fc};
        EXPECT_NEAR(db(response(lp, f, fs)), db(1.0 / (s * s + s / q + 1.0)), 1e-7) << f;
      }
    }
    // First order: bilinear s/(s+1) and 1/(s+1).
    for (bool high_pass : {true, false}) {
      const Biquad one = cut_section(fc, std::nullopt, high_pass, fs);
      // Exact zeros: a first-order section is stored as a biquad whose second-order terms are
      // absent.
      EXPECT_EQ(one.b2, 0.0);
      EXPECT_EQ(one.a2, 0.0);
      for (double f = 10.0; f < 0.49 * fs; f *= 1.2) {
        const std::complex<double> s{0.0, warped(f, fc, fs) / fc};
        ASSERT_NEAR(std::abs(response(one, f, fs)), std::abs((high_pass ? s : 1.0) / (s + 1.0)),
                    1e-9);
      }
    }
  }
}

TEST(Shaping, StagesMoveBetweenTheirLevels) {
  params::Shaping s;
  s.on = true;
  // Equal levels: nothing.
  s.gain_db = {4.0, 4.0, 4.0, 4.0, 4.0};
  for (int h = 0; h < 4; ++h) EXPECT_TRUE(shaping_stage(s, h, 48000.0).empty());

  // 0 to +12 dB at 12 dB per octave: one second-order section whose one-octave transition
  // ends at the crossover on stage 0 and starts there on stage 1.
  const double fs = 96000.0;
  // Stages 0 and 1 share a 1000 Hz crossover, so the two cases differ in the side on which the
  // transition lies.
  s.hz = {1000.0, 1000.0, 4000.0, 4000.0};
  for (int h : {0, 1}) {
    // Stage h leads from level h to level h + 1. The 12 dB step is therefore placed after the
    // first level for stage 0 and after the second for stage 1.
    s.gain_db = {0.0, h == 0 ? 12.0 : 0.0, 12.0, 12.0, 12.0};
    const auto st = shaping_stage(s, h, fs);
    ASSERT_EQ(st.size(), 1u);
    const Biquad& b = st[0];
    EXPECT_NEAR(db(response(b, 0.0, fs)), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(response(b, fs / 2.0, fs)), std::pow(10.0, 12.0 / 20.0), 1e-9);
    // Half-way (6 dB) half an octave from the crossover, the transition one octave wide.
    double lo = 100.0;
    double hi = 10000.0;
    // Bisection on a logarithmic scale. The response rises with frequency, so lo and hi close in
    // on the 6 dB point, near 707 Hz for stage 0 and 1414 Hz for stage 1.
    for (int i = 0; i < 60; ++i) {
      const double mid = std::sqrt(lo * hi);
      (db(response(b, mid, fs)) < 6.0 ? lo : hi) = mid;
    }
    EXPECT_NEAR(lo, h == 0 ? 1000.0 / std::sqrt(2.0) : 1000.0 * std::sqrt(2.0), 10.0) << h;
    // The two ends of the transition lie equally far from 6 dB, one below and one above: 500 and
    // 1000 Hz for stage 0, 1000 and 2000 Hz for stage 1.
    EXPECT_NEAR(db(response(b, 1000.0 / (h == 0 ? 2.0 : 1.0), fs)) - 6.0,
                -(db(response(b, 1000.0 * (h == 0 ? 1.0 : 2.0), fs)) - 6.0), 0.05);
  }

  // Five levels at 24 dB per octave: each region sits at its own level.
  s.gain_db = {0.0, 6.0, -6.0, 3.0, -3.0};
  s.hz = {100.0, 1000.0, 4000.0, 12000.0};
  s.slope = {24, 24, 24, 24};
  params::Eq eq;
  eq.on = true;
  eq.shaping = s;
  const EqChain chain(eq, fs);
  // The inner probes lie near the geometric middle of their region, such as 316 Hz between 100 and
  // 1000, where the transitions on both sides disturb the level least.
  for (auto [f, level] :
       {std::pair{20.0, 0.0}, {316.0, 6.0}, {2000.0, -6.0}, {7000.0, 3.0}, {30000.0, -3.0}})
    EXPECT_NEAR(db(chain.response(f, fs)), level, 0.4) << f;
}

// The list takes in identity, boost, cut, shelf, notch, first-order and band-pass sections, with
// corners up to 0.49 fs.
TEST(Svf, FromBiquadKeepsTheTransferFunction) {
  const double fs = 48000.0;
  std::vector<Biquad> sections = {
      Biquad{},
      bell(1000.0, 12.0, 4.0, fs),
      bell(18000.0, -18.0, 0.3, fs),
      *band({true, BandKind::LowShelf, 80.0, -9.0, 0.7, {}}, fs),
      *band({true, BandKind::Notch, 3000.0, 0.0, 10.0, {}}, fs),
      cut_section(20.0, 2.5629, true, fs),
      cut_section(23520.0, 0.5098, false, fs),
      cut_section(500.0, std::nullopt, true, fs),
      cut_section(500.0, std::nullopt, false, fs),
      peaking(2000.0, 6.0, 1.0, fs),
      band_pass(2000.0, 1.0, fs),
  };
  for (const Biquad& b : sections) {
    const SvfCoefs c = SvfCoefs::from_biquad(b);
    EXPECT_FLOAT_EQ(c.a1, 1.0f / (1.0f + c.g * (c.g + c.k)));
    for (double f = 20.0; f < 0.49 * fs; f *= 1.15) {
      const auto want = response(b, f, fs);
      // The complex values are subtracted, so a phase error fails as well as a magnitude error.
      // The bound is wider than in the biquad tests because SvfCoefs holds floats.
      ASSERT_LT(std::abs(testing::svf_response(c, f, fs) - want), 1e-4 * (1.0 + std::abs(want)))
          << b.b0 << " " << b.a1 << " at " << f;
    }
  }
  EXPECT_EQ(SvfCoefs::from_biquad(Biquad{}), SvfCoefs{}) << "identity maps to identity";
}

TEST(Pow2, FollowsExp2) {
  // A step of 0.37 visits many different fractional parts. The reference is computed in double, so
  // its own error does not count.
  for (float x = -126.0f; x <= 126.0f; x += 0.37f)
    ASSERT_NEAR(pow2(x) / std::exp2(static_cast<double>(x)), 1.0, 1e-5) << x;
  // Whole numbers come out exactly, since the polynomial is 1 at a fraction of 0.
  EXPECT_EQ(pow2(3.0f), 8.0f);
  EXPECT_EQ(pow2(-1.0f), 0.5f);
  EXPECT_EQ(pow2(500.0f), pow2(126.0f));
  EXPECT_EQ(pow2(-500.0f), pow2(-126.0f));
  EXPECT_TRUE(std::isnan(pow2(std::nanf(""))));
}

TEST(KeyFilter, SecondOrderAtMostAtPointFourFiveFs) {
  const double fs = 48000.0;
  EXPECT_FALSE(key_filter(std::nullopt, true, fs));
  EXPECT_EQ(*key_filter(30000.0, true, fs), *key_filter(21600.0, true, fs));
  EXPECT_EQ(*key_filter(std::nan(""), false, fs), *key_filter(21600.0, false, fs));
  const SvfCoefs hp = *key_filter(100.0, true, fs);
  // With the corner far below fs/2 the filter is close to the pure high-pass output, without band
  // or low share.
  EXPECT_NEAR(hp.hp, 1.0f, 1e-6f);
  EXPECT_NEAR(hp.bp, 0.0f, 1e-6f);
  EXPECT_NEAR(hp.lp, 0.0f, 1e-6f);
  for (bool high_pass : {true, false}) {
    const SvfCoefs c = *key_filter(4000.0, high_pass, fs);
    EXPECT_NEAR(db(testing::svf_response(c, 4000.0, fs)), -3.0103, 1e-3);
    EXPECT_NEAR(db(testing::svf_response(c, high_pass ? 23999.0 : 1.0, fs)), 0.0, 0.05);
  }
  // The low-pass's poles use damping 0.7071067811865475 and sqrt(1 - zeta^2)
  // 0.7071067811865476 as written.
  const double zeta = 1.0 / (2.0 * 0.7071067811865476);
  EXPECT_EQ(zeta, 0.7071067811865475);
  EXPECT_EQ(std::sqrt(1.0 - zeta * zeta), 0.7071067811865476);
}

}  // namespace
}  // namespace strip_dsp::design
