/*
 * Drives generate_osc block by block on hand-built taps, without a Plan. tap_for sets the level's
 * current and target values alike and run joins successive blocks, so a test can change a control
 * between runs and check samples or tap state afterwards.
 */
#include "src/engine/plan/audio/osc.hpp"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace engine::plan {
namespace {

// A tap as assembly makes it, for oscillator `signal` at `rate`, audible at level 1.0.
OscTap tap_for(std::uint8_t signal, std::uint32_t rate, float level = 1.0f) {
  // kind and kind_seen both match the signal, so the first block starts no fade. t.hz is left
  // alone because generate_osc loads it from rt.
  OscTap t;
  t.rt = std::make_shared<OscRt>();
  t.rt->level.target.store(level);
  t.rt->level.current.store(level);
  t.rt->signal.store(signal);
  t.rt->hz.store(1000.0f);
  t.rate = rate;
  t.rate_f = static_cast<float>(rate);
  t.switch_step = osc_switch_step(rate);
  t.kind = osc_kind(signal);
  t.kind_seen = t.kind;
  t.secs = t.rt->secs.load();
  return t;
}

// `blocks` blocks of `frames`, concatenated.
std::vector<float> run(OscTap& t, std::size_t blocks, std::uint32_t frames = 256) {
  std::vector<float> out;
  for (std::size_t b = 0; b < blocks; ++b) {
    generate_osc(t, frames, static_cast<float>(frames) / 240.0f);
    // Each block overwrites buf from its start, so it is copied out before the next.
    out.insert(out.end(), t.buf.begin(), t.buf.begin() + frames);
  }
  return out;
}

TEST(Osc, KindTable) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0, 1}, {1, 2}, {2, 3},
                                                         {3, 4}, {4, 1}, {200, 1}};
  for (const auto& [signal, kind] : cases) EXPECT_EQ(osc_kind(signal), kind) << int{signal};
}

// Whole samples in 3 ms: 44.1 kHz fades over 132 samples, not 132.3.
TEST(Osc, SwitchStepCountsWholeSamples) {
  // 500 * 3 / 1000 truncates to 1 sample; rate 0 gives 0 samples, which is raised to 1.
  const std::pair<std::uint64_t, float> cases[] = {
      {48000, 1.0f / 144}, {44100, 1.0f / 132}, {500, 1.0f}, {0, 1.0f}};
  for (const auto& [rate, step] : cases) EXPECT_EQ(osc_switch_step(rate), step) << rate;
}

TEST(Osc, SineFirstBlock) {
  OscTap t = tap_for(0, 48000);
  generate_osc(t, 256, 1.0f);
  // The phase advances before the sine is taken, so sample i sits at i + 1 steps. With 48 samples
  // per cycle, i = 11 hits the crest, hence the meter peak of 0.1.
  for (std::size_t i = 0; i < 256; ++i) {
    const double want =
        0.1 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i + 1) / 48000.0);
    ASSERT_NEAR(t.buf[i], want, 2e-6) << i;
  }
  EXPECT_NEAR(t.rt->meter.peek(), 0.1f, 1e-4f);
}

TEST(Osc, KindChangeWhileAudibleFadesThroughSilence) {
  OscTap t = tap_for(0, 48000);
  run(t, 2);
  t.rt->signal.store(1);  // Sine -> Pink
  const std::vector<float> out = run(t, 2);
  // The first 3 ms (144 samples) fade the sine out; pink starts from silence and fades in.
  std::size_t zero = 0;
  while (zero < out.size() && out[zero] != 0.0f) ++zero;
  // In exact arithmetic the gain reaches 0 on the 144th sample, index 143; rounding in the
  // repeated subtraction can leave a tiny rest and take one sample more.
  EXPECT_GE(zero, 143u);
  EXPECT_LE(zero, 144u);
  EXPECT_EQ(t.kind, 2);
  for (std::size_t i = 1; i < 140; ++i) {
    const float env = 1.0f - static_cast<float>(i + 1) / 144.0f;
    ASSERT_LE(std::fabs(out[i]), 0.1f * env + 1e-3f) << i;  // under the falling fade
  }
  for (std::size_t i = zero; i < zero + 144; ++i) {
    const float env = static_cast<float>(i - zero) / 144.0f;
    ASSERT_LE(std::fabs(out[i]), 0.2f * env + 1e-6f) << i;  // pink under the rising fade
  }
  // The bounds above would also hold for pure silence, so this checks that pink noise really
  // sounds after the fade.
  float later = 0.0f;
  for (std::size_t i = zero + 144; i < out.size(); ++i) later = std::max(later, std::fabs(out[i]));
  EXPECT_GT(later, 0.01f);
}

TEST(Osc, KindChangeWhileSilentIsImmediate) {
  OscTap t = tap_for(0, 48000, 0.0f);
  run(t, 1);
  t.rt->signal.store(2);  // Sweep
  // The choice between fading and switching at once uses the level from before the ramp advances,
  // still 0 here, so raising the target does not cause a fade.
  t.rt->level.target.store(1.0f);
  t.rt->level.step.store(0.0f);
  generate_osc(t, 256, 1.0f);
  EXPECT_EQ(t.kind, 3);
  // 255 is the value that osc.cpp uses for no waiting change.
  EXPECT_EQ(t.pending.kind, 255);
  EXPECT_EQ(t.switch_gain, 1.0f);
}

TEST(Osc, SweepAndChirpPeriods) {
  struct Case {
    const char* what;
    std::uint8_t signal;
    std::uint32_t rate;
    float secs;
    // Samples with sound and samples until the repeat; they differ only for the chirp, which also
    // ignores secs.
    std::size_t active, period;
  };
  const Case cases[] = {
      {"sweep of 0.05 s runs as 0.1 s", 2, 48000, 0.05f, 4800, 4800},
      {"sweep of 0.5 s", 2, 48000, 0.5f, 24000, 24000},
      {"chirp at 44.1 kHz", 3, 44100, 4.0f, 4410, 22050},
  };
  for (const Case& c : cases) {
    OscTap t = tap_for(c.signal, c.rate);
    t.rt->secs.store(c.secs);
    // Blocks covering one period, rounded up, plus two for the repeat check: 4800 gives 5 + 2
    // blocks, or 7168 samples.
    const std::vector<float> out = run(t, (c.period + 1023) / 1024 + 2, 1024);
    std::size_t last_sound = 0;
    for (std::size_t i = 1; i < c.period; ++i)
      if (out[i] != 0.0f) last_sound = i;
    EXPECT_GE(last_sound + 2, c.active) << c.what;
    // The chirp length, 0.1 as a float, is slightly above 0.1 s, so sample 4410 at 44.1 kHz still
    // falls inside it and may be nonzero.
    EXPECT_LE(last_sound, c.active) << c.what;
    // Exact equality is fair because a sweep sample depends on the count and not on accumulated
    // phase.
    for (std::size_t i = 0; i < 200; ++i)
      ASSERT_EQ(out[c.period + i], out[i]) << c.what;  // repeats
  }
}

TEST(Osc, SweepRestartsWhenTheKindChanges) {
  OscTap t = tap_for(2, 48000, 0.0f);  // silent: kind changes apply at once
  t.rt->secs.store(1.0f);
  const std::vector<float> first = run(t, 1, 1024);  // level 0: silent, but the sweep advances
  EXPECT_EQ(t.sweep_count, 1024u);
  t.rt->signal.store(0);
  run(t, 1);
  t.rt->signal.store(2);
  // A single frame: the count is reset to 0 by the kind change and then advanced once.
  run(t, 1, 1);
  EXPECT_EQ(t.sweep_count, 1u);
}

TEST(Osc, NonFiniteFrequencyIsIgnored) {
  OscTap t = tap_for(0, 48000);
  // Stored before any block runs, so the 1000 Hz that tap_for put in rt never reaches the tap; the
  // value expected below is the one a new OscTap starts with.
  t.rt->hz.store(std::numeric_limits<float>::quiet_NaN());
  const std::vector<float> out = run(t, 2);
  EXPECT_EQ(t.hz, 1000.0f);
  for (const float v : out) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace engine::plan
