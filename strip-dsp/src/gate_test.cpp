/*
 * Checks the gate coefficients for default and extreme settings, and the idle state of a new
 * GateRun.
 */
#include "strip-dsp/src/gate.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "strip-dsp/src/design.hpp"

namespace strip_dsp::gate {
namespace {

TEST(GateCoefs, DefaultGateAt48k) {
  const GateCoefs c(params::Gate{}, 48000.0);
  EXPECT_NEAR(c.open, 0.017783, 1e-6);
  EXPECT_NEAR(c.close, 0.0089125, 1e-7);
  // 40 ms at 48 kHz is 1920 samples.
  EXPECT_EQ(c.hold, 1920.0f);
  EXPECT_EQ(c.slope, 1.0f);
  EXPECT_EQ(c.threshold_db, -35.0f);
  EXPECT_EQ(c.range_db, -40.0f);
  EXPECT_FLOAT_EQ(c.attack, static_cast<float>(std::exp(-1.0 / (48000.0 * 0.0002))));
  EXPECT_FLOAT_EQ(c.release, static_cast<float>(std::exp(-1.0 / (48000.0 * 0.15))));
  EXPECT_FLOAT_EQ(c.peak_decay, static_cast<float>(std::exp(-1.0 / 480.0)));
  EXPECT_FALSE(c.key_hp);
  ASSERT_TRUE(c.key_lp);
  EXPECT_EQ(*c.key_lp, *design::key_filter(4000.0, false, 48000.0));
  EXPECT_EQ(c.mode, params::GateMode::Gate);
  EXPECT_FALSE(c.on);
}

// Settings at their limits: no hysteresis, a zero attack and a key corner above fs/2.
TEST(GateCoefs, Guards) {
  params::Gate g;
  g.hysteresis_db = 0.0;
  g.attack_ms = 0.0;
  g.hold_ms = 12.5;
  g.key_low_cut = 30000.0;
  g.mode = params::GateMode::Ducker;
  g.on = true;
  const GateCoefs c(g, 44100.0);
  EXPECT_EQ(c.open, c.close);
  EXPECT_FLOAT_EQ(c.attack, static_cast<float>(std::exp(-1.0 / (44100.0 * 0.000001))));
  // The zero attack is raised to 1 us, which makes the exponent -1/0.0441 = -22.7 and the
  // coefficient about 1.4e-10, so the smoothing is practically instant.
  EXPECT_LT(c.attack, 1e-9f);
  EXPECT_FLOAT_EQ(c.hold, 551.25f) << "fractional samples";
  // The 30 kHz key corner is lowered to 0.45 fs, 19845 Hz.
  EXPECT_EQ(*c.key_hp, *design::key_filter(0.45 * 44100.0, true, 44100.0));
  EXPECT_EQ(c.mode, params::GateMode::Ducker);
  EXPECT_TRUE(c.on);
}

TEST(GateRun, StartsIdle) {
  const GateRun r;
  EXPECT_EQ(r.coefs, GateCoefs(params::Gate{}, 48000.0));
  EXPECT_TRUE(r.coefs.key_lp);
  // The wet share starts at 1, unlike the other run values, which start at zero.
  EXPECT_EQ(r.mix_now, 1.0f);
  EXPECT_EQ(r.fade, 0.0f);
  EXPECT_EQ(r.hold_left, 0.0f);
  EXPECT_FALSE(r.is_open);
  EXPECT_FALSE(r.watched);
}

}  // namespace
}  // namespace strip_dsp::gate
