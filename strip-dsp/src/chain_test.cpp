/*
 * Checks which slots the EQ's filters occupy, what they hold, and that the designs are stable.
 * Chains are built from settings and compared with sections designed directly, or measured through
 * their response. The final test goes beyond the EQ: it also designs the key filters of compressor
 * and gate and the cuts of the saturator, at four sample rates.
 */
#include <cmath>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include "strip-dsp/src/air.hpp"
#include "strip-dsp/src/comp.hpp"
#include "strip-dsp/src/design.hpp"
#include "strip-dsp/src/gate.hpp"
#include "strip-dsp/src/sat.hpp"
#include "strip-dsp/src/test_support.hpp"

namespace strip_dsp::design {
namespace {

using params::BandKind;
using params::CutKind;

std::array<bool, kSlots> slots(std::initializer_list<std::size_t> on) {
  std::array<bool, kSlots> a{};
  for (std::size_t s : on) a[s] = true;
  return a;
}

TEST(EqChain, AnEqThatIsOffIsTheDefaultChain) {
  params::Eq eq;
  eq.mix = 0.25;
  eq.bands[2] = {true, BandKind::Bell, 500.0, 9.0, 1.0, {}};
  eq.low_cut.on = eq.high_cut.on = eq.shaping.on = true;
  eq.shaping.gain_db = {6.0, 0.0, 0.0, 0.0, 0.0};
  const EqChain chain(eq, 48000.0);
  EXPECT_EQ(chain, EqChain{});
  EXPECT_EQ(chain.coefs.mix, 1.0f);
  // Exact equality is possible because no slot is active and the level is 1, so nothing is
  // multiplied that could round.
  for (double f : {20.0, 1000.0, 23999.0}) EXPECT_EQ(chain.response(f, 48000.0), 1.0);
}

TEST(EqChain, EachFilterFillsItsOwnSlots) {
  const double fs = 48000.0;
  params::Eq eq;
  eq.on = true;
  eq.mix = 0.5;
  eq.low_cut = {true, 80.0, CutKind::LinkwitzRiley, 48};
  // At 48 kHz a corner of 30000 Hz is brought down to 0.49 * 48000 = 23520 Hz, which the checks on
  // slots 22 and 23 expect.
  eq.high_cut = {true, 30000.0, CutKind::Butterworth, 18};
  eq.shaping.on = true;
  eq.shaping.gain_db = {-3.0, -3.0, -3.0, 6.0, 6.0};  // only stage 2 moves
  eq.shaping.slope = {12, 12, 24, 12};
  eq.bands[3] = {true, BandKind::Bell, 600.0, 6.0, 1.0, {}};
  eq.bands[5] = {true, BandKind::HighShelf, 1700.0, 0.0, 1.0, {}};  // 0 dB: nothing
  eq.bands[8] = {true, BandKind::Notch, 8500.0, 0.0, 4.0, {}};
  const EqChain chain(eq, fs);

  // The low cut is Linkwitz-Riley of order 48 / 6 / 2 = 4, run twice, and fills slots 0 to 3.
  // Shaping stage 2 starts at slot 8 and needs both its slots for 24 dB per octave. Bands 3 and 8
  // land in 15 and 20, as bands start at slot 12. The high cut of order 3 takes two slots from 22.
  EXPECT_EQ(chain.coefs.active, slots({0, 1, 2, 3, 8, 9, 15, 20, 22, 23}));
  EXPECT_EQ(chain.coefs.mix, 0.5f);
  EXPECT_FLOAT_EQ(chain.coefs.gain, std::pow(10.0f, -3.0f / 20.0f));
  const double qs[] = {1.3066, 0.5412, 1.3066, 0.5412};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto want = cut_section(80.0, analog::butterworth_qs(4)[i % 2], true, fs);
    EXPECT_EQ(chain.sections[i], want) << i;
    EXPECT_NEAR(analog::butterworth_qs(4)[i % 2], qs[i], 1e-4);
  }
  EXPECT_EQ(chain.sections[22], cut_section(0.49 * fs, analog::butterworth_qs(3)[0], false, fs));
  EXPECT_EQ(chain.sections[23], cut_section(0.49 * fs, std::nullopt, false, fs));
  // Both halves matter: an active slot's run-time form must come from its drawn section, and an
  // inactive slot must keep the default section, since chains are compared as a whole.
  for (std::size_t s = 0; s < kSlots; ++s) {
    if (chain.coefs.active[s])
      EXPECT_EQ(chain.coefs.svf[s], SvfCoefs::from_biquad(chain.sections[s])) << s;
    else
      EXPECT_EQ(chain.sections[s], Biquad{}) << s;
  }

  params::Eq gentle;
  gentle.on = true;
  gentle.low_cut = {true, 100.0, CutKind::Butterworth, 6};
  const EqChain one(gentle, fs);
  EXPECT_EQ(one.coefs.active, slots({0}));
  // Slope 6 is order 1, a single first-order section, so the second-order terms of numerator and
  // denominator are exactly zero.
  EXPECT_EQ(one.sections[0].a2, 0.0);
  EXPECT_EQ(one.sections[0].b2, 0.0);
}

TEST(EqChain, ShapingBetweenEqualLevelsIsOnlyALevel) {
  params::Eq eq;
  eq.on = true;
  eq.shaping.on = true;
  eq.shaping.gain_db = {-7.0, -7.0, -7.0, -7.0, -7.0};
  const EqChain chain(eq, 48000.0);
  // No step between levels means no section; the first level alone, 10^(-7/20) = 0.447, carries
  // the result.
  EXPECT_EQ(chain.coefs.active, slots({}));
  EXPECT_FLOAT_EQ(chain.coefs.gain, static_cast<float>(std::pow(10.0, -7.0 / 20.0)));
  EXPECT_NEAR(testing::db(chain.response(1234.0, 48000.0)), -7.0, 1e-6);
}

TEST(EqChain, SteepCutsStayInsideTheirOwnSlots) {
  // Unrepaired slopes ask for up to 22 sections; a cut never owns more than four slots.
  for (auto kind : {CutKind::Butterworth, CutKind::LinkwitzRiley}) {
    // For Butterworth, 54 / 6 is order 9, taken as 8. Linkwitz-Riley halves 9 to 4, already the
    // most a pass may have. In both cases the design must match the one for 48.
    for (int slope : {54, 96, 255}) {
      params::Eq eq;
      eq.on = true;
      eq.low_cut = {true, 200.0, kind, static_cast<std::uint8_t>(slope)};
      eq.high_cut = {true, 5000.0, kind, static_cast<std::uint8_t>(slope)};
      const EqChain chain(eq, 48000.0);
      EXPECT_EQ(chain.coefs.active, slots({0, 1, 2, 3, 22, 23, 24, 25})) << slope;
      // The level, the mix and the descriptors belong to other settings, so even the steepest cut
      // has to leave them at their defaults.
      EXPECT_EQ(chain.coefs.gain, 1.0f);
      EXPECT_EQ(chain.coefs.mix, 1.0f);
      for (const auto& d : chain.coefs.dynamic) EXPECT_FALSE(d);
      eq.low_cut.slope = eq.high_cut.slope = 48;
      EXPECT_EQ(chain, EqChain(eq, 48000.0)) << "designed at 48 dB per octave";
    }
  }
}

TEST(EqChain, DynamicBands) {
  const double fs = 48000.0;
  params::Eq eq;
  eq.on = true;
  params::Dynamic dyn{true, -30.0, 4.0, 2.0, 250.0, 9.0, params::Direction::BoostWhenQuiet};
  eq.bands[0] = {true, BandKind::LowShelf, 120.0, 6.0, 0.7, dyn};  // a shelf stays static
  eq.bands[2] = {true, BandKind::Bell, 350.0, 0.0, 2.0, dyn};      // 0 dB, still dynamic
  eq.bands[4] = {true, BandKind::Bell, 1000.0, -9.0, 1.5, dyn};
  eq.bands[6] = {false, BandKind::Bell, 2900.0, 6.0, 1.0, dyn};  // off: nothing
  const EqChain chain(eq, fs);

  // Slots 12, 14 and 16 belong to bands 0, 2 and 4. The flat bell in slot 14 counts as active
  // because it is dynamic, while band 6 is off and leaves slot 18 empty.
  EXPECT_EQ(chain.coefs.active, slots({12, 14, 16}));
  EXPECT_FALSE(chain.coefs.dynamic[0]);
  EXPECT_EQ(chain.sections[12], *band(eq.bands[0], fs));
  EXPECT_FALSE(chain.coefs.dynamic[6]);

  const SvfCoefs& flat = chain.coefs.svf[14];
  // With 0 dB the factor a is 1, so k is simply 1 / q, here 1 / 2, and bp must equal it exactly
  // for the bell to be flat.
  EXPECT_FLOAT_EQ(flat.k, 1.0f / 2.0f);
  EXPECT_EQ(flat.bp, flat.k);
  EXPECT_EQ(flat.hp, 1.0f);
  EXPECT_EQ(flat.lp, 1.0f);
  ASSERT_TRUE(chain.coefs.dynamic[2]);

  const DynBand& d = *chain.coefs.dynamic[4];
  EXPECT_FLOAT_EQ(d.g, static_cast<float>(std::tan(std::numbers::pi * 1000.0 / fs)));
  EXPECT_EQ(d.q, 1.5f);
  EXPECT_EQ(d.gain_db, -9.0f);
  EXPECT_EQ(d.threshold_db, -30.0f);
  EXPECT_FLOAT_EQ(d.slope, 0.75f);
  EXPECT_EQ(d.range_db, 9.0f);
  EXPECT_FLOAT_EQ(d.attack, static_cast<float>(std::exp(-1.0 / (fs * 0.002))));
  EXPECT_FLOAT_EQ(d.release, static_cast<float>(std::exp(-1.0 / (fs * 0.25))));
  EXPECT_TRUE(d.boost);
  EXPECT_TRUE(d.below);
  // The detector is a 0 dB band-pass at the band's frequency.
  EXPECT_NEAR(testing::db(testing::svf_response(d.detector, 1000.0, fs)), 0.0, 1e-4);
  // A decade below its centre the detector must have fallen well off, so that low tones hardly
  // drive the band.
  EXPECT_LT(testing::db(testing::svf_response(d.detector, 100.0, fs)), -15.0);

  // What runs is the static bell, drawn by the peaking section and by the analog bell.
  for (double f = 20.0; f < 20000.0; f *= 1.2) {
    const auto drawn = response(chain.sections[16], f, fs);
    // The two forms are computed separately, one in 32-bit and one in double, which is why they
    // agree within a tolerance and not exactly.
    EXPECT_LT(std::abs(testing::svf_response(chain.coefs.svf[16], f, fs) - drawn), 1e-4) << f;
    EXPECT_NEAR(std::abs(testing::svf_response(chain.coefs.svf[14], f, fs)), 1.0, 1e-5) << f;
  }
  EXPECT_NEAR(testing::db(response(chain.sections[16], 1000.0, fs)), -9.0, 1e-9);

  // The fourth direction, BoostWhenQuiet, was covered by the checks above.
  for (auto [dir, boost, below] : {std::tuple{params::Direction::CutWhenLoud, false, false},
                                   {params::Direction::BoostWhenLoud, true, false},
                                   {params::Direction::CutWhenQuiet, false, true}}) {
    eq.bands[4].dynamic.direction = dir;
    // Copies the descriptor, because the temporary chain is gone at the end of the statement.
    const DynBand e = *EqChain(eq, fs).coefs.dynamic[4];
    EXPECT_EQ(e.boost, boost);
    EXPECT_EQ(e.below, below);
  }
}

TEST(EqCoefs, SameFilter) {
  params::Eq eq;
  eq.on = true;
  eq.bands[1] = {true, BandKind::Bell, 200.0, 4.0, 1.0, {}};
  eq.bands[4] = {true, BandKind::Bell, 1000.0, -3.0, 1.0, {true}};
  // Band 1 sits in slot 13 and band 4, the dynamic one, in slot 16; slot 7 and band 6 are unused.
  // The changes below are picked by these indices.
  const EqCoefs base = EqChain(eq, 48000.0).coefs;
  struct Case {
    const char* what;
    void (*change)(EqCoefs&);
    bool same;
  };
  const Case cases[] = {
      {"mix", [](EqCoefs& c) { c.mix = 0.1f; }, true},
      {"an inactive slot's values", [](EqCoefs& c) { c.svf[7].g = 3.0f; }, true},
      {"an inactive band's descriptor", [](EqCoefs& c) { c.dynamic[6] = DynBand{}; }, true},
      {"an active slot", [](EqCoefs& c) { c.svf[13].lp = 0.5f; }, false},
      {"the level", [](EqCoefs& c) { c.gain = 0.5f; }, false},
      {"an active flag", [](EqCoefs& c) { c.active[7] = true; }, false},
      {"a descriptor", [](EqCoefs& c) { c.dynamic[4]->release = 0.5f; }, false},
      {"a detector", [](EqCoefs& c) { c.dynamic[4]->detector.bp = 0.5f; }, false},
      {"a lost descriptor", [](EqCoefs& c) { c.dynamic[4].reset(); }, false},
      {"a NaN", [](EqCoefs& c) { c.svf[13].k = std::nanf(""); }, false},
  };
  EXPECT_TRUE(EqCoefs::same_filter(base, base));
  for (const Case& c : cases) {
    EqCoefs other = base;
    c.change(other);
    // Run in both orders, because the comparison reads flags and descriptors from its first
    // argument and an asymmetry would show in just one of them.
    EXPECT_EQ(EqCoefs::same_filter(base, other), c.same) << c.what;
    EXPECT_EQ(EqCoefs::same_filter(other, base), c.same) << c.what;
  }
}

void expect_stable(const EqChain& chain, double fs, const params::Section& s) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (!chain.coefs.active[i]) continue;
    // Checked in both forms: the double-precision section that is drawn and the 32-bit one that
    // runs, where rounding could push a pole outward. A fatal failure ends this helper but not its
    // caller.
    ASSERT_TRUE(testing::stable(chain.sections[i])) << "slot " << i << " at " << fs << "\n" << s;
    ASSERT_TRUE(testing::stable(chain.coefs.svf[i])) << "slot " << i << " at " << fs << "\n" << s;
  }
  for (const auto& d : chain.coefs.dynamic)
    if (d) {
      ASSERT_TRUE(testing::stable(d->detector)) << fs << "\n" << s;
    }
}

void expect_stable(const std::optional<SvfCoefs>& c, double fs) {
  if (c) {
    ASSERT_TRUE(testing::stable(*c)) << fs;
  }
}

void expect_stable_section(const params::Section& s, double fs) {
  const auto air = air::fit_band(20.0, 50.0, s.eq.atmos.distance_m, s.eq.atmos.strength_pct, fs);
  // The air band is added whatever the section's own atmos switch says, so the fit is tested for
  // sections that have it off as well.
  expect_stable(EqChain::with_air(EqChain(s.eq, fs), true, s.eq.on, air, fs), fs, s);
  const comp::CompCoefs c(s.comp, fs);
  expect_stable(c.key_hp, fs);
  expect_stable(c.key_lp, fs);
  const gate::GateCoefs g(s.gate, fs);
  expect_stable(g.key_hp, fs);
  expect_stable(g.key_lp, fs);
  const sat::SatCoefs t(s.sat, fs);
  expect_stable(t.cut_hp, fs);
  expect_stable(t.cut_lp, fs);
}

TEST(Stability, EveryDesignOfARepairedSection) {
  const double rates[] = {44100.0, 48000.0, 96000.0, 192000.0};
  // The corners: every filter at its extremes.
  for (double hz : {20.0, 20000.0, 1e9}) {
    for (double q : {0.3, 10.0}) {
      for (double g : {-18.0, 18.0}) {
        params::Section s;
        params::Eq& eq = s.eq;
        eq.on = true;
        for (std::size_t b = 0; b < params::kBands; ++b) {
          // The kinds repeat every four bands, and neighbours get opposite gains, so boosts and
          // cuts at the extreme meet in one chain.
          eq.bands[b] = {true, static_cast<BandKind>(b % 4), hz, b % 2 ? g : -g, q, {}};
          eq.bands[b].dynamic.on = b == 4;
        }
        eq.low_cut = {true, hz, CutKind::Butterworth, 48};
        eq.high_cut = {true, hz, CutKind::LinkwitzRiley, 48};
        eq.shaping = {true, {-12.0, 12.0, -12.0, 12.0, -12.0}, {hz, hz, hz, hz}, {24, 6, 24, 6}};
        eq.atmos = {true, 300.0, 100.0};
        s.comp.key_low_cut = s.comp.key_high_cut = hz;
        s.gate.key_low_cut = s.gate.key_high_cut = hz;
        s.sat.low_cut = s.sat.high_cut = hz;
        s.sanitize();
        // Has to come after sanitize, which would otherwise undo it; the design then has to limit
        // the corner by itself.
        if (hz > 20000.0) s.eq.bands[3].hz = hz;  // unrepaired: designed at 0.49 fs
        for (double fs : rates) expect_stable_section(s, fs);
      }
    }
  }
  // A fixed seed draws the same hundred sections on each run, so a failure can be repeated.
  std::mt19937_64 rng(99);
  for (int i = 0; i < 100; ++i) {
    params::Section s = testing::random_section(rng);
    // Forced on, since a chain of an EQ that is off has no active slot and would pass without
    // testing anything.
    s.eq.on = true;
    s.sanitize();
    for (double fs : rates) expect_stable_section(s, fs);
  }
}

}  // namespace
}  // namespace strip_dsp::design
