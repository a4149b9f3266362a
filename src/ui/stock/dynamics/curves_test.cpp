// The pages' pure pieces: the saturation picture, the de-esser's cut graph, the gate's and
// the compressor's curves, presets and mode defaults, and the history's seed script.
#include <cmath>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "src/ui/stock/dynamics/dynamics.hpp"

namespace ui::stock {
namespace {

using strip_dsp::params::Character;
using strip_dsp::params::Comp;
using strip_dsp::params::Detector;
using strip_dsp::params::Gate;
using strip_dsp::params::GateMode;
using strip_dsp::params::Sat;

// Fields not set here keep the record's defaults, so two pictures made through this helper differ
// by amount and character alone.
Sat sat(double amount, Character c) {
  Sat s;
  s.on = true;
  s.amount_pct = amount;
  s.character = c;
  return s;
}

// Index j of the curve stands for the input j ÷ 100 − 1, so index 100 is silence and must give
// exactly 0 for both characters: the shaper may add no offset.
TEST(SatPicture, PropertiesOverAmountsOfBothCharacters) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto c : {Character::Warm, Character::Bright})
    for (const double a : {-5.0, 0.0, nan, 1.0, 15.0, 30.0, 60.0, 100.0}) {
      SCOPED_TRACE(testing::Message() << "amount " << a << " bright " << (c == Character::Bright));
      const auto p = sat_picture(sat(a, c));
      ASSERT_EQ(p.curve.size(), 201u);
      EXPECT_EQ(p.curve[100], 0.0);
      for (const double v : p.curve) EXPECT_LE(std::abs(v), 1.0);
      // Written as a negation so that NaN, for which each comparison is false, lands here with
      // zero and the negative amount. All three must give the straight line and leave the
      // harmonics at the −80 dB floor.
      if (!(a > 0)) {
        for (int j = 0; j <= 200; ++j) EXPECT_EQ(p.curve[j], j / 100.0 - 1);
        for (const double h : p.harmonics) EXPECT_EQ(h, -80);
        continue;
      }
      // Bright is an odd function, f(−x) = −f(x), and such a curve makes no even harmonics. Slot 0
      // holds harmonic 2, so the even harmonics sit in the even slots.
      if (c == Character::Bright) {
        for (int j = 0; j <= 200; ++j) EXPECT_EQ(p.curve[200 - j], -p.curve[j]) << j;
        for (const int even : {0, 2, 4, 6}) EXPECT_EQ(p.harmonics[even], -80) << even + 2;
      }
    }
  // The design clamps the amount; the other fields never reach the picture.
  EXPECT_EQ(sat_picture(sat(150, Character::Warm)), sat_picture(sat(100, Character::Warm)));
  // Even a stage that is switched off must give the same picture.
  auto other = sat(30, Character::Warm);
  other.on = false;
  other.mix = 0.2;
  other.gain_db = -9;
  other.low_cut = 120;
  other.high_cut = 5000;
  EXPECT_EQ(sat_picture(other), sat_picture(sat(30, Character::Warm)));
}

// Slot i is harmonic i + 2: Warm has the 2nd, 3rd and 4th above the floor, Bright just the 3rd.
// The floor is a clamp and can be compared exactly; the measured levels get 1 dB of tolerance.
TEST(SatPicture, HarmonicsAtThirtyPercent) {
  const auto warm = sat_picture(sat(30, Character::Warm)).harmonics;
  EXPECT_NEAR(warm[0], -29, 1);
  EXPECT_NEAR(warm[1], -48, 1);
  EXPECT_NEAR(warm[2], -76, 1);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(warm[i], -80) << i + 2;
  const auto bright = sat_picture(sat(30, Character::Bright)).harmonics;
  EXPECT_NEAR(bright[1], -47, 1);
  for (int i = 0; i < 8; ++i)
    if (i != 1) {
      EXPECT_EQ(bright[i], -80) << i + 2;
    }
}

// Steps of 30 % of the gap alone would only creep towards the target, so equality depends on the
// final snap. The widest harmonic gap, from −29 to −80 dB, shrinks by 0.7 a step and falls under
// 0.1 dB after about 18 steps. The limit of 1000 keeps a broken snap from hanging the test.
TEST(SatPicture, EasingReachesTheTargetExactly) {
  auto shown = sat_picture(sat(30, Character::Warm));
  const auto target = sat_picture(sat(30, Character::Bright));
  int steps = 0;
  while (!(shown == target) && steps < 1000) {
    shown = ease_step(shown, target);
    ++steps;
  }
  EXPECT_EQ(shown, target);
  EXPECT_GT(steps, 1);
  EXPECT_LT(steps, 100);
  // At amount 0 the curve is the straight line, so the handle lies on the diagonal and its two
  // shares add up to 100 %.
  EXPECT_EQ(sat_handle_style(sat_picture(sat(0, Character::Warm))), "left:87.5%;top:12.5%");
}

// The y texts of a path "M x y L x y …".
std::vector<std::string> ys(const std::string& d) {
  std::vector<std::string> out;
  // Reading in threes relies on each command carrying one point. A closing Z has no numbers after
  // it, so the read fails there and the loop ends.
  std::istringstream in(d);
  std::string cmd, x, y;
  while (in >> cmd >> x >> y) out.push_back(y);
  return out;
}

// An amount of 50 is a cut of 6 dB, hence the factor 12 ÷ 6 = 2. The band starts on the 0 dB line
// at 125 and ends at 499.8, just short of the 500 that −6 dB would give. The fill must hold a
// single M, or it would fall into two separate shapes.
TEST(DeessGraph, DefaultsToTheDigit) {
  const auto g = deess_graph(6500, 50);
  EXPECT_EQ(g.band.substr(0, 22), "M 0.0 125.0 L 4.2 125.");
  EXPECT_TRUE(g.band.ends_with(" L 1000.0 499.8")) << g.band.substr(g.band.size() - 30);
  EXPECT_EQ(g.to, "2");
  EXPECT_EQ(g.a_style, "left:91.86472268298124%;top:45.912053050770965%");
  EXPECT_EQ(g.f_style, "left:83.72944536596249%;top:12.5%");
  EXPECT_EQ(g.ref_x, "837.2944536596249");
  EXPECT_EQ(g.fill.find('M'), 0u);
  EXPECT_EQ(g.fill.find('M', 1), std::string::npos);
  EXPECT_TRUE(g.fill.ends_with(" Z"));
  EXPECT_NE(g.fill.find("L 1000.0 125.0 L 1000.0 499.8 L "), std::string::npos);
}

// No cut must give the factor 0 and not a division by zero, with the band flat on the 0 dB line.
// The full cut of 12 dB ends at 1000 × 14 ÷ 16 = 875.
TEST(DeessGraph, AmountZeroAndFull) {
  const auto none = deess_graph(6500, 0);
  EXPECT_EQ(none.to, "0");
  EXPECT_EQ(none.a_style, "left:91.86472268298124%;top:12.5%");
  for (const auto& y : ys(none.band)) EXPECT_EQ(y, "125.0");
  EXPECT_EQ(ys(none.band).size(), 241u);
  const auto full = deess_graph(2000, 100);
  EXPECT_TRUE(full.band.ends_with(" L 1000.0 875.0"));
  EXPECT_NEAR(shelf_db(20000, 2000, 12), -12, 0.001);
  EXPECT_EQ(full.to, "1");
}

// Points are in thousandths of an 80 dB square: x = 550 is −36 dB in and y = 950 is −76 dB out.
// The gate thus takes 40 dB just below −35 dB and nothing at it, the expander takes 10 dB at −50,
// and the ducker takes 12 dB at −20 and at 0.
TEST(GateCurves, ThreeModesAndTheClosingExpander) {
  struct Case {
    GateMode mode;
    bool closing;
    std::vector<std::string> points;
  };
  Gate g;
  const Case cases[] = {
      {GateMode::Gate,
       false,
       {"M 0.0 1000.0", " L 550.0 950.0", " L 562.5 437.5", " L 1000.0 0.0"}},
      {GateMode::Expander, false, {" L 375.0 750.0", " L 500.0 500.0", " L 1000.0 0.0"}},
      // The closing curve cuts from the threshold itself: −50 dB with the close at −46.
      {GateMode::Expander, true, {" L 375.0 750.0", " L 450.0 550.0"}},
      {GateMode::Ducker, false, {" L 625.0 375.0", " L 750.0 400.0", " L 1000.0 150.0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // The mode is loaded first because it overwrites the hysteresis, which the expander's defaults
    // set to 0. With 6 dB the curve closes at −46, so −44 dB still passes unchanged in the closing
    // case.
    load_mode(g, c.mode);
    if (c.mode == GateMode::Expander) g.hysteresis_db = 6;
    const auto d = gate_path(g, c.closing);
    EXPECT_TRUE(d.starts_with("M 0.0 ")) << d.substr(0, 20);
    for (const auto& p : c.points) EXPECT_NE(d.find(p), std::string::npos) << p;
  }
}

TEST(GateCallbacks, ModeDefaultsCloseThresholdAndModeNames) {
  Gate g;
  g.on = true;
  g.gain_db = 6;
  g.mix = 0.5;
  // Set so that the test can see the mode load clear it, while on, gain and mix survive.
  g.key_listen = true;
  load_mode(g, GateMode::Expander);
  Gate want;
  want.on = true;
  want.gain_db = 6;
  want.mix = 0.5;
  want.mode = GateMode::Expander;
  want.threshold_db = -40;
  want.range_db = -20;
  want.ratio = 2;
  want.attack_ms = 1;
  want.hold_ms = 10;
  want.release_ms = 100;
  want.hysteresis_db = 0;
  want.key_low_cut = std::nullopt;
  want.key_high_cut = std::nullopt;
  want.key_listen = false;
  EXPECT_EQ(g, want);
  load_mode(g, GateMode::Ducker);
  EXPECT_EQ(g.key_low_cut, 200.0);
  EXPECT_EQ(g.key_high_cut, 4000.0);
  // −35 − (−39) = 4 is kept; −30 would give −5 and is held at 0; −60 would give 25 and is held at
  // 12.
  for (const auto& [v, h] : {std::pair{-39.0, 4.0}, {-30.0, 0.0}, {-60.0, 12.0}})
    EXPECT_EQ(hysteresis_for(-35, v), h) << v;
  EXPECT_EQ(mode_of("ducker"), GateMode::Ducker);
  EXPECT_EQ(mode_of("expander"), GateMode::Expander);
  // Matching is case-sensitive, and an unknown name falls back to Gate.
  EXPECT_EQ(mode_of("Ducker"), GateMode::Gate);
}

TEST(CompCurve, KneeRatioAndGolden) {
  // With no knee the threshold itself is still untouched, and reduction starts right above it.
  EXPECT_EQ(comp_reduction(-18, 3, 0, -18), 0.0f);
  EXPECT_GT(comp_reduction(-18, 3, 0, -17.9f), 0.0f);
  // Ratio 100 and above: all of the level above the knee is taken away.
  EXPECT_EQ(comp_reduction(-30, 100, 6, -10) - comp_reduction(-30, 100, 6, -11), 1.0f);
  EXPECT_EQ(comp_reduction(-30, 250, 6, -10), comp_reduction(-30, 100, 6, -10));
  Comp c;  // −18 dB, 3 : 1, 6 dB knee
  // Points are 0.25 dB apart, 1000 ÷ 240 = 4.2 on the axis. Mid-knee the default takes 0.5 dB, so
  // −18 dB comes out at −18.5, which is 308.3.
  const auto d = comp_path(c);
  EXPECT_TRUE(d.starts_with("M 0.0 1000.0 L 4.2 995.8"));
  EXPECT_NE(d.find(" L 700.0 308.3 "), std::string::npos);  // at the threshold, mid-knee
  EXPECT_TRUE(d.ends_with(" L 1000.0 200.0"));              // 0 dB in, −12 dB out
}

// A preset leaves threshold and link alone, and the record still matches its name with both
// changed. It does clear a key cut that its row lacks, as the 8000 shows.
TEST(CompPresets, WriteTheirRowAndMatchExactly) {
  Comp c;
  c.threshold_db = -20;
  c.link = 0.7;
  c.key_high_cut = 8000;
  ASSERT_TRUE(apply_preset(c, "Bus glue"));
  EXPECT_EQ(c.threshold_db, -20);
  EXPECT_EQ(c.link, 0.7);
  EXPECT_EQ(c.ratio, 2);
  EXPECT_EQ(c.knee_db, 10);
  EXPECT_EQ(c.attack_ms, 30);
  EXPECT_EQ(c.release_ms, 300);
  EXPECT_TRUE(c.auto_release);
  EXPECT_EQ(c.detector, Detector::Rms);
  EXPECT_EQ(c.key_low_cut, 100.0);
  EXPECT_EQ(c.key_high_cut, std::nullopt);
  EXPECT_EQ(preset_of(c), "Bus glue");
  const Comp before = c;
  // Names are case-sensitive, and a failed call must leave the record as it was.
  EXPECT_FALSE(apply_preset(c, "bus glue"));
  EXPECT_EQ(c, before);
  c.knee_db = 10.5;
  EXPECT_EQ(preset_of(c), std::nullopt);
  ASSERT_TRUE(apply_preset(c, "Limiter"));
  EXPECT_EQ(preset_of(c), "Limiter");
  // NaN equals nothing, so the record can no longer match a row.
  c.ratio = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(preset_of(c), std::nullopt);
}

// Each value is divided by the range: 6 ÷ 24 = 0.250. Values past the range are not clamped, so 30
// gives 1.250. The leading test in the script makes it do nothing where the page has no such
// function.
TEST(HistoryScript, SharesWithThreeDecimals) {
  const std::vector<float> zeros(900, 0.0f);
  std::string want = "window._cvHistory&&_cvHistory(\"k7-0\",[0.000";
  for (int i = 1; i < 900; ++i) want += ",0.000";
  EXPECT_EQ(history_script("k7-0", zeros, 24), want + "])");
  EXPECT_EQ(history_script("k7-0", {6, 3, 30}, 24),
            "window._cvHistory&&_cvHistory(\"k7-0\",[0.250,0.125,1.250])");
  EXPECT_EQ(history_script("d7-0", {6}, 12), "window._cvHistory&&_cvHistory(\"d7-0\",[0.500])");
  // Not a number or infinite would print "nan"/"inf" and make the script throw.
  EXPECT_EQ(
      history_script(
          "g7-0", {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()},
          80),
      "window._cvHistory&&_cvHistory(\"g7-0\",[0.000,0.000])");
}

}  // namespace
}  // namespace ui::stock
