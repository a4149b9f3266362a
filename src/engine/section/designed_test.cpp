/*
 * Feeds hand-set section parameters through designed() at 48 kHz and checks the resulting
 * coefficients stage by stage: gains, listen filters, de-esser, dynamic bands and the air slot.
 * Expected filters are rebuilt here from textbook formulas or from the library's own cut and
 * Butterworth helpers, then compared with what the design returns. The tests are mostly tables in
 * which each row changes a few fields of a default section, so the defaults themselves are part of
 * what is checked.
 */
#include "src/engine/section/designed.hpp"

#include <cmath>
#include <numbers>
#include <optional>

#include <gtest/gtest.h>

#include "strip-dsp/src/analog.hpp"

namespace engine::section {
namespace {

namespace p = strip_dsp::params;
namespace d = strip_dsp::design;
// The same rate as an integer for designed() and as a double for the filter formulas; the two must
// stay equal or every expected coefficient drifts from the design.
constexpr std::uint32_t kRate = 48000;
constexpr double kR = 48000.0;

// Gains are given in dB and stored as linear factors, 10^(dB/20): +6 dB gives about 1.995 and -20
// dB gives 0.1. A stage that is off must yield exactly unity whatever its gain says, since the
// factor is stored apart from the on flag.
TEST(Designed, StageGainsOnlyWhereTheStageIsOn) {
  struct Case {
    const char* what;
    bool on;
    double gain_db;
    float want;
  };
  const Case cases[] = {
      {"off ignores its gain", false, 12.0, 1.0f},
      {"on at 0 dB", true, 0.0, 1.0f},
      {"on at +6 dB", true, 6.0, static_cast<float>(std::pow(10.0, 6.0 / 20.0))},
      {"on at -20 dB", true, -20.0, 0.1f},
  };
  for (const Case& c : cases) {
    p::Section s;
    // All five stages get the same switch and gain, so one row covers five separate fields and a
    // mix-up shows as a wrong value in one of them.
    s.gate.on = s.eq.on = s.comp.on = s.deess.on = s.sat.on = c.on;
    s.gate.gain_db = s.eq.gain_db = s.comp.gain_db = s.deess.gain_db = s.sat.gain_db = c.gain_db;
    const SectionCoefs k = designed(s, kRate, std::nullopt, 0);
    for (float g : {k.gate_gain, k.eq_gain, k.comp_gain, k.deess_gain, k.sat_gain})
      EXPECT_FLOAT_EQ(g, c.want) << c.what;
  }
}

// Expected band-pass with unity gain at its centre, as biquad coefficients b0, b1, b2, a1, a2
// already divided by a0 = 1 + a. For 600 Hz and q 1, w is about 0.0785 and a about 0.0392, so b0
// is about 0.0378.
SvfSection band_pass(double hz, double q) {
  const double w = 2.0 * std::numbers::pi * hz / kR;
  const double a = std::sin(w) / (2.0 * q);
  return SvfSection::from_biquad(
      {a / (1.0 + a), 0.0, -a / (1.0 + a), -2.0 * std::cos(w) / (1.0 + a), (1.0 - a) / (1.0 + a)});
}

// One section of a cut filter; no q stands for a first-order section, which is what an odd filter
// order leaves over.
SvfSection cut(double hz, std::optional<double> q, bool high_pass) {
  return SvfSection::from_biquad(d::cut_section(hz, q, high_pass, kR));
}

// The listen index selects 0 to 8 for a band, 9 for the low cut and 10 for the high cut; none or
// 11 leaves four pass-through sections and listen_on at 0. Listening to a cut plays what it
// removes, so the low cut is heard through a low-pass and the high cut through a high-pass.
// Coefficients are compared exactly, not within a tolerance.
TEST(Designed, ListenFilterTable) {
  const SvfSection pass{};
  const double bw2 = strip_dsp::analog::butterworth_qs(2)[0];
  const auto bw8 = strip_dsp::analog::butterworth_qs(8);
  struct Case {
    const char* what;
    std::optional<std::uint8_t> listen;
    p::Cut low_cut, high_cut;
    std::uint32_t on;
    std::array<SvfSection, 4> want;
  };
  // Each filter order adds 6 dB per octave: 24 dB is order 4, built by Linkwitz-Riley as two
  // identical order-2 Butterworth sections; 18 dB is order 3, one second-order section plus one
  // first-order; 48 dB is order 8 and uses all four sections.
  const p::Cut lr24{true, 120.0, p::CutKind::LinkwitzRiley, 24};
  const p::Cut bw48{false, 9000.0, p::CutKind::Butterworth, 48};  // off: listened to anyway
  const p::Cut bw18{true, 80.0, p::CutKind::Butterworth, 18};
  const p::Cut plain{};
  const Case cases[] = {
      {"none", std::nullopt, plain, plain, 0, {pass, pass, pass, pass}},
      {"past the cuts", std::uint8_t{11}, plain, plain, 0, {pass, pass, pass, pass}},
      {"band 3", std::uint8_t{3}, plain, plain, 1, {band_pass(600.0, 1.0), pass, pass, pass}},
      {"LR 24 low cut: order-2 Butterworth twice, low-pass",
       std::uint8_t{9},
       lr24,
       plain,
       1,
       {cut(120.0, bw2, false), cut(120.0, bw2, false), pass, pass}},
      {"odd Butterworth low cut: one first-order section",
       std::uint8_t{9},
       bw18,
       plain,
       1,
       {cut(80.0, strip_dsp::analog::butterworth_qs(3)[0], false), cut(80.0, std::nullopt, false),
        pass, pass}},
      {"48 dB Butterworth high cut fills all four, high-pass",
       std::uint8_t{10},
       plain,
       bw48,
       1,
       {cut(9000.0, bw8[0], true), cut(9000.0, bw8[1], true), cut(9000.0, bw8[2], true),
        cut(9000.0, bw8[3], true)}},
  };
  for (const Case& c : cases) {
    p::Section s;
    s.eq.listen = c.listen;
    s.eq.low_cut = c.low_cut;
    s.eq.high_cut = c.high_cut;
    const SectionCoefs k = designed(s, kRate, std::nullopt, 0);
    EXPECT_EQ(k.listen_on, c.on) << c.what;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(k.listen[i], c.want[i]) << c.what << " " << i;
  }
  // A band above 0.49 of the rate listens at 0.49 of the rate.
  p::Section high;
  // 0.49 x 48000 is 23520 Hz, so the 30 kHz band is pulled below the 24 kHz Nyquist limit, beyond
  // which the filter formulas stop making sense.
  high.eq.bands[2].hz = 30000.0;
  high.eq.listen = std::uint8_t{2};
  EXPECT_EQ(designed(high, kRate, std::nullopt, 0).listen[0], band_pass(0.49 * kR, 1.0));
}

// The amount, capped at 100 %, moves two values in a straight line: the threshold from -10 to -18
// dB and the depth from 0 to 12 dB. At 50 % that is -10 - 4 = -14 dB and 6 dB. Both are worked out
// even when the stage is off; only deess_on reflects the switch, and it also needs an amount above
// 0.
TEST(Designed, DeEsserTable) {
  struct Case {
    const char* what;
    bool on;
    double amount, hz;
    std::uint8_t want_on;
    float threshold, depth;
    double design_hz;
  };
  const Case cases[] = {
      {"amount 0 is off even when on", true, 0.0, 6500.0, 0, -10.0f, 0.0f, 6500.0},
      {"half", true, 50.0, 6500.0, 1, -14.0f, 6.0f, 6500.0},
      {"above 100 % is 100 %", true, 250.0, 6500.0, 1, -18.0f, 12.0f, 6500.0},
      {"off", false, 50.0, 6500.0, 0, -14.0f, 6.0f, 6500.0},
      {"frequency above 0.45 of the rate", true, 50.0, 30000.0, 1, -14.0f, 6.0f, 0.45 * kR},
  };
  for (const Case& c : cases) {
    p::Section s;
    s.deess.on = c.on;
    s.deess.amount_pct = c.amount;
    s.deess.frequency_hz = c.hz;
    const SectionCoefs k = designed(s, kRate, std::nullopt, 0);
    EXPECT_EQ(k.deess_on, c.want_on) << c.what;
    EXPECT_FLOAT_EQ(k.deess_threshold_db, c.threshold) << c.what;
    EXPECT_FLOAT_EQ(k.deess_depth_db, c.depth) << c.what;
    // The warped frequency g is recomputed from the capped frequency (30 kHz becomes 21600 Hz). In
    // a1 the damping is the square root of 2, which makes the high-pass a Butterworth one, and the
    // output mix takes the high-pass alone.
    const double g = std::tan(std::numbers::pi * c.design_hz / kR);
    EXPECT_FLOAT_EQ(k.deess_filter.g, static_cast<float>(g)) << c.what;
    EXPECT_FLOAT_EQ(k.deess_filter.a1, static_cast<float>(1.0 / (1.0 + g * (g + std::sqrt(2.0)))))
        << c.what;
    EXPECT_EQ(k.deess_filter.hp, 1.0f);
    EXPECT_EQ(k.deess_filter.bp, 0.0f);
    // A smoothing factor with a time constant of 240 samples, which is 5 ms at 48 kHz; it depends
    // on the rate and not on the row.
    EXPECT_FLOAT_EQ(k.deess_k5, static_cast<float>(std::exp(-1.0 / 240.0))) << c.what;
  }
}

// A dynamic band is designed when someone watches the EQ even though neither the EQ nor the band
// is on, so that its detector has coefficients to measure with. Watching must not change anything
// audible.
TEST(Designed, WatchedEqKeepsDynamicBandsMeasuring) {
  p::Section s;
  s.eq.on = false;
  s.eq.bands[4].dynamic.on = true;  // band itself off
  const SectionCoefs quiet = designed(s, kRate, std::nullopt, 0);
  EXPECT_FALSE(quiet.dynamics[4].has_value());

  const SectionCoefs watched = designed(s, kRate, std::nullopt, stage_bit(p::Stage::Eq));
  EXPECT_TRUE(watched.dynamics[4].has_value());
  // Eq is stage 1, so its watch bit is 1 << 1 = 2, and the mask is carried through unchanged.
  EXPECT_EQ(watched.watched, 2u);
  // Nothing of it is heard: the EQ is off.
  for (std::size_t i = 0; i < kEqSections; ++i) {
    EXPECT_FALSE(watched.eq_active[i]);
    EXPECT_EQ(watched.eq_sections[i], SvfSection{});
  }
  EXPECT_EQ(watched.eq_out, (std::array<float, 2>{1.0f, 1.0f}));

  // With the EQ on, the audible part is the unwatched design.
  s.eq.on = true;
  // An audible band gives the comparison something to compare; with all sections at pass-through
  // the two designs would match trivially.
  s.eq.bands[1].on = true;
  s.eq.bands[1].gain_db = 4.0;
  const SectionCoefs a = designed(s, kRate, std::nullopt, 0);
  const SectionCoefs b = designed(s, kRate, std::nullopt, stage_bit(p::Stage::Eq));
  EXPECT_EQ(a.eq_sections, b.eq_sections);
  EXPECT_EQ(a.eq_active, b.eq_active);
  EXPECT_TRUE(b.eq_active[d::kBandSlot + 1]);
}

// The air band is passed in every row, so the two switches alone decide whether its slot becomes
// active.
TEST(Designed, AirBandGoesIntoItsSlotOnlyWithAtmosAndEqOn) {
  const p::Band air{true, p::BandKind::HighShelf, 8000.0, 3.0, 0.7, {}};
  struct Case {
    bool eq_on, atmos_on, active;
  };
  const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    p::Section s;
    s.eq.on = c.eq_on;
    s.eq.atmos.on = c.atmos_on;
    EXPECT_EQ(designed(s, kRate, air, 0).eq_active[d::kAirSlot], c.active) << c.eq_on << c.atmos_on;
  }
}

}  // namespace
}  // namespace engine::section
