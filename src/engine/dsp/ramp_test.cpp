#include "src/engine/dsp/ramp.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/engine/dsp/convert.hpp"

namespace engine::dsp {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Ramp, AdvanceTable) {
  struct Case {
    const char* what;
    float target, current, step;
    bool log;
    float dt, want;
  };
  const Case cases[] = {
      {"within 1e-5 snaps", 1.0f, 0.999995f, 0.0f, false, 1.0f, 1.0f},
      {"no glide: default smoothing", 1.0f, 0.0f, 0.0f, false, 0.5f, 0.5f},
      {"no glide: at most the whole gap", 1.0f, 0.0f, 0.0f, false, 3.0f, 1.0f},
      {"linear up", 1.0f, 0.0f, 0.1f, false, 2.0f, 0.2f},
      {"linear down", 0.0f, 1.0f, 0.1f, false, 1.0f, 0.9f},
      {"linear lands", 1.0f, 0.95f, 0.1f, false, 1.0f, 1.0f},
      {"log up one octave", 1.0f, 0.25f, 1.0f, true, 1.0f, 0.5f},
      {"log up lands", 1.0f, 0.6f, 1.0f, true, 1.0f, 1.0f},
      {"log down one octave", 0.25f, 1.0f, 1.0f, true, 1.0f, 0.5f},
      {"log up from silence starts at the floor", 1.0f, 0.0f, 1.0f, true, 1.0f, 0.0002f},
      {"log down to silence ends at 0", 0.0f, 0.00015f, 1.0f, true, 1.0f, 0.0f},
      {"log half a tick", 1.0f, 0.25f, 2.0f, true, 0.5f, 0.5f},
      {"NaN target holds the value", kNaN, 0.5f, 0.0f, false, 1.0f, 0.5f},
      {"infinite target holds the value", kInf, 0.5f, 1.0f, true, 1.0f, 0.5f},
      {"NaN current takes the target", 0.25f, kNaN, 0.0f, false, 0.1f, 0.25f},
      {"both bad give silence", kNaN, kInf, 0.0f, false, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ramp_advance(c.target, c.current, c.step, c.log, c.dt), c.want, 1e-6f) << c.what;
    Ramp r(c.current);
    r.target.store(c.target);
    r.step.store(c.step);
    r.log.store(c.log ? 1 : 0);
    EXPECT_NEAR(r.advance(c.dt), c.want, 1e-6f) << c.what;
  }
}

TEST(Ramp, PlainRuleCancelsAGlideOnlyOnChange) {
  Ramp r(0.5f);
  r.step.store(0.25f);
  r.set(0.5f);  // same bits: the glide stays
  EXPECT_EQ(r.step.load(), 0.25f);
  r.set(0.75f);
  EXPECT_EQ(r.step.load(), 0.0f);
  EXPECT_EQ(r.target.load(), 0.75f);
  EXPECT_EQ(r.current.load(), 0.5f);  // only the audio side moves it
}

// A 1000 ms glide is 200 ticks: every gain arrives at the same moment whatever its distance.
TEST(Ramp, ThousandMillisecondGlideArrivesTogether) {
  const float ticks = glide_ticks(1000.0f / 5.0f);
  ASSERT_EQ(ticks, 200.0f);
  EXPECT_EQ(crossfade_frames(200.0f, 48000), 48000u);  // the section cross-fade: rate frames

  Ramp fader(0.1f);  // -20 dB
  fader.glide_gain(1.0f, ticks);
  EXPECT_NEAR(fader.step.load(), 20.0f / 6.0206003f / 200.0f, 1e-7f);
  EXPECT_EQ(fader.log.load(), 1);

  struct Glide {
    const char* what;
    float from, to;
    bool gain;
  };
  const Glide glides[] = {
      {"fader -20 to 0 dB", 0.1f, 1.0f, true},
      {"fader 0 to -6 dB", 1.0f, 0.5f, true},
      {"send from silence to +6 dB (from -80 dB)", 0.0f, 2.0f, true},
      {"send to silence (to -80 dB)", 1.0f, 0.0f, true},
      {"width 0 to 1", 0.0f, 1.0f, false},
      {"pan hard left to hard right", -1.0f, 1.0f, false},
  };
  for (const Glide& g : glides) {
    Ramp r(g.from);
    if (g.gain)
      r.glide_gain(g.to, ticks);
    else
      r.glide_linear(g.to, ticks);
    int arrived = 0;
    for (int t = 1; t <= 400 && arrived == 0; ++t)
      if (r.advance(1.0f) == g.to) arrived = t;
    EXPECT_GE(arrived, 199) << g.what;
    EXPECT_LE(arrived, 201) << g.what;
  }

  // Half-way in dB at half the ticks.
  Ramp half(0.1f);
  half.glide_gain(1.0f, ticks);
  for (int t = 0; t < 100; ++t) half.advance(1.0f);
  EXPECT_NEAR(20.0f * std::log10(half.value()), -10.0f, 0.001f);

  // A glide toward the value already targeted leaves the ramp as it is.
  Ramp same(0.5f);
  same.glide_gain(0.5f, ticks);
  EXPECT_EQ(same.step.load(), 0.0f);
  EXPECT_EQ(same.log.load(), 0);
}

TEST(Ramp, GlideTicksHaveAFloor) {
  EXPECT_EQ(glide_ticks(0.0f), 0.001f);
  EXPECT_EQ(glide_ticks(-4.0f), 0.001f);
  EXPECT_EQ(glide_ticks(std::numeric_limits<float>::quiet_NaN()), 0.001f);
  // A glide over no time still steps: never the "no glide" 0.
  Ramp r(1.0f);
  r.glide_linear(1.0f + 1e-7f, 1e30f);
  EXPECT_GT(r.step.load(), 0.0f);
}

}  // namespace
}  // namespace engine::dsp
