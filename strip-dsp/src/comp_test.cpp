/*
 * Designs compressor coefficients from settings and compares them with values worked out by hand.
 * The slope, the time constants and the key filters are each checked at their limits, then the
 * idle state a run begins with.
 */
#include "strip-dsp/src/comp.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "strip-dsp/src/design.hpp"

namespace strip_dsp::comp {
namespace {

float slope_of(double ratio) {
  params::Comp c;
  c.ratio = ratio;
  return CompCoefs(c, 48000.0).slope;
}

TEST(CompCoefs, Slopes) {
  EXPECT_EQ(slope_of(100.0), 1.0f);
  EXPECT_EQ(slope_of(1000.0), 1.0f);
  // Just below the limit the formula still holds, giving 0.98999; from 100 up the slope jumps to
  // exactly 1.
  EXPECT_EQ(slope_of(99.9), static_cast<float>(1.0 - 1.0 / 99.9));
  EXPECT_EQ(slope_of(0.5), 0.0f);
  EXPECT_EQ(slope_of(std::nan("")), 0.0f);
  EXPECT_FLOAT_EQ(slope_of(4.0), 0.75f);
}

TEST(CompCoefs, TimeConstants) {
  const double fs = 96000.0;
  params::Comp c;
  c.attack_ms = 0.0;
  c.release_ms = 400.0;
  const CompCoefs plain(c, fs);
  // An attack of 0 ms is taken as 0.001 ms, which avoids a division by zero. At 96 kHz that leaves
  // about 0.00003, practically instant.
  EXPECT_FLOAT_EQ(plain.attack, static_cast<float>(std::exp(-1.0 / (fs * 0.000001))));
  EXPECT_FLOAT_EQ(plain.release, static_cast<float>(std::exp(-1.0 / (fs * 0.4))));
  EXPECT_FLOAT_EQ(plain.auto_rise, static_cast<float>(std::exp(-1.0 / (0.5 * fs))));
  EXPECT_FLOAT_EQ(plain.auto_fall, static_cast<float>(std::exp(-1.0 / (1.2 * fs))));
  EXPECT_FLOAT_EQ(plain.rms, static_cast<float>(std::exp(-1.0 / (0.005 * fs))));

  c.auto_release = true;
  const CompCoefs automatic(c, fs);
  // Changes the release from 400 to 5 ms; with automatic release on, the result must stay at the
  // fixed 80 ms.
  c.release_ms = 5.0;
  EXPECT_EQ(CompCoefs(c, fs).release, automatic.release) << "release_ms is ignored";
  EXPECT_FLOAT_EQ(automatic.release, static_cast<float>(std::exp(-1.0 / (fs * 0.08))));
}

TEST(CompCoefs, CopiesAndKeyFilters) {
  params::Comp c;
  EXPECT_FALSE(CompCoefs(c, 48000.0).key_hp);
  EXPECT_FALSE(CompCoefs(c, 48000.0).key_lp);
  c = {true, -24.0, 8.0, 3.0,     1.0,    80.0, true, params::Detector::Rms,
       0.4,  0.7,   5.0, 30000.0, 2500.0, true};
  const CompCoefs k(c, 48000.0);
  // The key cut asks for 30000 Hz but is designed at 0.45 * 48000 = 21600 Hz.
  EXPECT_EQ(*k.key_hp, *design::key_filter(21600.0, true, 48000.0));
  EXPECT_EQ(*k.key_lp, *design::key_filter(2500.0, false, 48000.0));
  EXPECT_EQ(k.threshold_db, -24.0f);
  EXPECT_EQ(k.knee_db, 3.0f);
  EXPECT_EQ(k.link, 0.4f);
  EXPECT_EQ(k.mix, 0.7f);
  EXPECT_TRUE(k.on);
  EXPECT_TRUE(k.auto_release);
  EXPECT_EQ(k.detector, params::Detector::Rms);
}

TEST(CompRun, StartsIdle) {
  const CompRun r;
  EXPECT_EQ(r.current, CompCoefs(params::Comp{}, 48000.0));
  EXPECT_EQ(r.current, r.target);
  EXPECT_EQ(r.fade, 0.0f);
  EXPECT_EQ(r.channels[1], CompChannel{});
  EXPECT_FALSE(r.watched);
}

}  // namespace
}  // namespace strip_dsp::comp
