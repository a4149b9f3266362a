/*
 * Drives the gate, compressor and de-esser through their adopt and run calls and checks settled
 * gains, block meters and run state against worked numbers. Each section test builds a design,
 * adopts it with `first` true so that on and mix start at their targets, then runs blocks with
 * transition fraction 1. Audio is processed in place, so a test that needs the same input again
 * refills or rebuilds its buffer. Smoothing is zero where a result must follow the input at once;
 * otherwise several blocks run so that gains can settle. The last test checks the mix and
 * transition arithmetic by itself.
 */
#include "src/engine/dsp/dynamics.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace engine::dsp {
namespace {

using strip_dsp::params::Detector;
using strip_dsp::params::GateMode;
// Unequal even to itself, so the tests look for its traces with isfinite or with states that are
// exactly zero after a reset.
const float kNan = std::numeric_limits<float>::quiet_NaN();

// Takes a positive linear amplitude: 0.5 gives about -6.02 dB and 0 gives minus infinity.
float db(float x) {
  return 20.0f * std::log10(x);
}
// Inverse of db(): -50 dB gives about 0.00316.
float lin(float d) {
  return std::pow(10.0f, d / 20.0f);
}

// A gate that follows its key at once: no decay, instant gain.
GateCoefs instant_gate(GateMode mode) {
  GateCoefs c;
  c.mode = mode;
  // Linear key levels, about -6 and -12 dB. A key between them, such as 0.3, leaves the gate in
  // the state it was in.
  c.open = 0.5f;
  c.close = 0.25f;
  // The expander works from this one, in dB: with slope 1, a key at -50 dB is 10 dB under it and
  // gives -10 dB of gain, unless range_db stops it earlier.
  c.threshold_db = -40.0f;
  c.range_db = -60.0f;
  c.slope = 1.0f;
  c.attack = 0.0f;
  c.release = 0.0f;
  c.hold = 0.0f;
  c.peak_decay = 0.0f;
  c.mix = 1.0f;
  c.on = true;
  return c;
}

// A one-channel buffer; the empty second span is what marks it as mono.
struct Mono {
  std::vector<float> left;
  explicit Mono(std::size_t n, float v = 0.0f) : left(n, v) {}
  // The spans point into `left`, so they hold only while this object lives and `left` is not
  // resized, and a run overwrites the samples in `left`.
  Channels io() { return {left, {}}; }
};

// Feeds one frame per block so that the moment of closing can be counted in single frames. A burst
// at 1.0 opens the gate, then the key drops to the case's level.
TEST(Gate, HoldAndHysteresis) {
  struct Case {
    const char* what;
    float below;              // key level after the opening burst
    std::size_t frames_open;  // frames it stays open after the burst; SIZE_MAX: never closes
  };
  const Case cases[] = {
      {"below the close level: held 4800 frames", 0.1f, 4800},
      {"between the levels: open indefinitely", 0.3f, SIZE_MAX},
  };
  for (const Case& c : cases) {
    GateRun run;
    GateCoefs g = instant_gate(GateMode::Gate);
    g.hold = 4800.0f;
    adopt_gate(run, g, false, true);
    Mono audio(1, 0.5f);
    float key = 1.0f;
    // The external key alone steers the gate, so it does not matter that the same audio sample is
    // gated again on each pass.
    run_gate(run, audio.io(), 1.0f, {&key, 1}, {});
    ASSERT_TRUE(run.is_open) << c.what;
    std::size_t open_for = 0;
    // 20000 frames are well past the 4800 of hold, so a gate still open at the end is being kept
    // open by the gap between its two levels and not by the hold time.
    for (std::size_t i = 0; i < 20000 && run.is_open; ++i) {
      key = c.below;
      run_gate(run, audio.io(), 1.0f, {&key, 1}, {});
      // Counts only frames after which the gate is still open, so the frame that closes it is left
      // out and the count equals the hold exactly.
      if (run.is_open) ++open_for;
    }
    if (c.frames_open == SIZE_MAX)
      EXPECT_TRUE(run.is_open) << c.what;
    else
      EXPECT_EQ(open_for, c.frames_open) << c.what;
  }
}

// Checks the gain each mode settles at, both in the run state and as heard in the output.
TEST(Gate, ModesTable) {
  struct Case {
    const char* what;
    GateMode mode;
    float range_db;
    bool external_key;
    float key;
    float want_db;  // settled gain
  };
  const float k50 = lin(-50.0f);
  const Case cases[] = {
      {"gate closed by a quiet key", GateMode::Gate, -30.0f, true, 0.01f, -30.0f},
      {"gate open on a loud key", GateMode::Gate, -30.0f, true, 1.0f, 0.0f},
      {"expander 1:1 below -40 dB at -50 dB", GateMode::Expander, -60.0f, true, k50, -10.0f},
      {"expander limited by its range", GateMode::Expander, -6.0f, true, k50, -6.0f},
      {"ducker ducks on a loud key", GateMode::Ducker, -20.0f, true, 1.0f, -20.0f},
      {"ducker without an external key never ducks", GateMode::Ducker, -20.0f, false, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    GateRun run;
    GateCoefs g = instant_gate(c.mode);
    g.range_db = c.range_db;
    // Half of the remaining distance is left after each frame, so the gain glides but has long
    // arrived after 20 blocks of 256 frames.
    g.attack = 0.5f;
    g.release = 0.5f;
    adopt_gate(run, g, false, true);
    Mono audio(256);
    std::vector<float> key(256, c.key);
    for (int b = 0; b < 20; ++b) {
      // Refilled for each block because the run scales it in place. At 1.0 the last output sample
      // in dB is the gain itself. It also shows that a ducker without a key does not fall back on
      // the loud strip signal.
      std::fill(audio.left.begin(), audio.left.end(), 1.0f);  // loud strip signal
      run_gate(run, audio.io(), 1.0f,
               c.external_key ? std::span<const float>(key) : std::span<const float>{}, {});
    }
    EXPECT_NEAR(run.gain_now_db, c.want_db, 0.01f) << c.what;
    EXPECT_NEAR(db(audio.left.back()), c.want_db, 0.02f) << c.what;
  }
}

// Covers the idle path: off, not watched, no listen span, and an on value that the first adoption
// has put at 0.
TEST(Gate, IdleLeavesAudioAndResets) {
  GateRun run;
  GateCoefs g = instant_gate(GateMode::Gate);
  g.key_hp = SvfCoefs{};
  g.on = false;
  adopt_gate(run, g, false, true);
  // Values left over from earlier running, planted by hand; the idle block has to clear them so
  // that a later start does not begin from an old envelope or gain.
  run.envelope = 0.7f;
  run.gain_now_db = -12.0f;
  run.key_hp_state[0] = {0.3f, 0.2f};
  Mono audio(64, 0.25f);
  const GateMeters m = run_gate(run, audio.io(), 1.0f, {}, {});
  // Compared exactly, since an idle section must not even multiply the audio by 1 plus a rounding
  // error.
  for (const float v : audio.left) ASSERT_EQ(v, 0.25f);
  EXPECT_EQ(run.envelope, 0.0f);
  EXPECT_EQ(run.gain_now_db, 0.0f);
  EXPECT_EQ(run.key_hp_state[0][0], 0.0f);
  EXPECT_EQ(m.reduction_db, 0.0f);
  // Watched, the same switched-off gate keeps measuring.
  adopt_gate(run, g, true, false);
  // There is no external key here, so the envelope can only rise from the strip's own 0.25 signal.
  run_gate(run, audio.io(), 1.0f, {}, {});
  EXPECT_GT(run.envelope, 0.0f);
}

// A NaN that enters a recursive filter feeds back into its state for good. The reset at the end of
// the block limits the damage to that block, whose own output is not checked here.
TEST(Gate, NonFiniteKeyStateIsResetAfterTheBlock) {
  GateRun run;
  GateCoefs g = instant_gate(GateMode::Gate);
  g.key_hp = SvfCoefs{};
  adopt_gate(run, g, false, true);
  Mono audio(32, 0.5f);
  audio.left[3] = kNan;
  run_gate(run, audio.io(), 1.0f, {}, {});
  EXPECT_EQ(run.key_hp_state[0][0], 0.0f);
  EXPECT_EQ(run.key_hp_state[0][1], 0.0f);
  // A fresh buffer, so that a NaN found here could only come from state carried over.
  Mono next(32, 0.5f);
  run_gate(run, next.io(), 1.0f, {}, {});
  for (const float v : next.left) ASSERT_TRUE(std::isfinite(v));
}

// An instant compressor (no smoothing) on a steady level: the gain is the gain computer's.
CompCoefs instant_comp(float knee) {
  // At slope 0.5 each dB over the threshold costs half a dB: -16 dB is 4 dB over -20 and is
  // reduced by 2 dB.
  CompCoefs c;
  c.threshold_db = -20.0f;
  c.slope = 0.5f;
  c.knee_db = knee;
  c.attack = 0.0f;
  c.release = 0.0f;
  c.link = 1.0f;
  c.mix = 1.0f;
  c.on = true;
  c.detector = Detector::Peak;
  return c;
}

// Inside a knee of width W the reduction is slope * (over + W / 2)^2 / (2 W). With W = 6 the knee
// spans -23 to -17 dB: at -20 dB, over is 0 and the result 0.5 * 9 / 12 = 0.375 dB; at -18 dB it
// is 0.5 * 25 / 12, about 1.04 dB.
TEST(Comp, GainComputerTable) {
  struct Case {
    float knee, level_db, want_reduction;
  };
  const Case cases[] = {
      {0.0f, -21.0f, 0.0f},
      {0.0f, -19.0f, 0.5f},  // knee 0: straight to the slope, no quadratic part
      {0.0f, -20.001f, 0.0f},
      {6.0f, -24.0f, 0.0f},  // below the knee
      {6.0f, -20.0f, 0.5f * 9.0f / 12.0f},
      {6.0f, -18.0f, 0.5f * 25.0f / 12.0f},
      {6.0f, -16.0f, 2.0f},  // above the knee
  };
  for (const Case& c : cases) {
    CompRun run;
    adopt_comp(run, instant_comp(c.knee), false, true);
    Mono audio(64, lin(c.level_db));
    const CompMeters m = run_comp(run, audio.io(), 1.0f, {}, {});
    // The input is constant, so output level minus input level is the gain, the negative of the
    // reduction.
    EXPECT_NEAR(db(audio.left.back()) - c.level_db, -c.want_reduction, 0.002f)
        << c.knee << " " << c.level_db;
    EXPECT_NEAR(m.reduction_db, c.want_reduction, 0.002f);
    EXPECT_NEAR(m.level, lin(c.level_db), 1e-6f);
  }
}

// A link of 0.999 must give the very samples of a link of 1, so the comparison is exact. The
// channels differ widely in level and frequency because equal channels would hide the effect of
// linking.
TEST(Comp, LinkAt0999IsFullyLinked) {
  auto run_with = [](float link) {
    CompRun run;
    CompCoefs c = instant_comp(0.0f);
    c.link = link;
    c.attack = 0.9f;
    c.release = 0.99f;
    adopt_comp(run, c, false, true);
    std::vector<float> l(512), r(512);
    for (std::size_t i = 0; i < l.size(); ++i) {
      l[i] = 0.9f * std::sin(0.05f * static_cast<float>(i));
      r[i] = 0.05f * std::sin(0.07f * static_cast<float>(i));
    }
    run_comp(run, {l, r}, 1.0f, {}, {});
    return std::pair{l, r};
  };
  const auto full = run_with(1.0f);
  EXPECT_EQ(run_with(0.999f), full);
  // `second` is the right channel, the quiet one: fully linked, it is turned down along with the
  // loud left one.
  EXPECT_NE(run_with(0.5f).second, full.second);  // unlinked, the quiet side keeps its level
}

// At -16 dB the mean square is about 0.025. Read as an amplitude it would be -32 dB, under the
// threshold, with no reduction; read as power it is -16 dB, 4 dB over, and gives 2 dB. The meter
// has to show the root, about 0.158.
TEST(Comp, RmsReadsPowerAndTheMeterItsRoot) {
  CompRun run;
  CompCoefs c = instant_comp(0.0f);
  c.detector = Detector::Rms;
  c.rms = 0.0f;  // mean square of the last sample only
  adopt_comp(run, c, false, true);
  Mono audio(16, lin(-16.0f));
  const CompMeters m = run_comp(run, audio.io(), 1.0f, {}, {});
  EXPECT_NEAR(m.reduction_db, 2.0f, 0.002f);
  EXPECT_NEAR(m.level, lin(-16.0f), 1e-6f);
}

// The NaN passes through the key filter, the mean square and the smoothing stage, each of which
// feeds back on itself, so each needs its own reset.
TEST(Comp, NonFiniteStatesResetForTheNextBlock) {
  CompRun run;
  CompCoefs c = instant_comp(0.0f);
  c.key_hp = SvfCoefs{};
  c.detector = Detector::Rms;
  c.rms = 0.5f;
  adopt_comp(run, c, false, true);
  Mono a(32, 0.5f);
  a.left[4] = kNan;
  run_comp(run, a.io(), 1.0f, {}, {});
  EXPECT_EQ(run.key_hp_state[0][0], 0.0f);
  EXPECT_EQ(run.channels[0].mean_square, 0.0f);
  EXPECT_EQ(run.channels[0].attack_stage, 0.0f);
  Mono b(32, 0.5f);
  run_comp(run, b.io(), 1.0f, {}, {});
  for (const float v : b.left) ASSERT_TRUE(std::isfinite(v));
}

DeessDesign plain_deess(float mix) {
  // High-pass at 5 kHz, 48 kHz, Q 1/sqrt 2.
  const float g = std::tan(3.14159265f * 5000.0f / 48000.0f);
  const float k = 1.4142135f;
  const float a1 = 1.0f / (1.0f + g * (g + k));
  DeessDesign d;
  // The last three are the high, band and low output weights; 1, 0, 0 makes it a high-pass.
  d.filter = SvfCoefs{a1, g * a1, g * g * a1, g, k, 1.0f, 0.0f, 0.0f};
  d.threshold_db = -14.0f;
  d.range_db = 6.0f;
  // One-pole coefficients exp(-1 / (time * 48000)): 5 ms is 240 samples and gives 0.99584, 1 ms is
  // 48 and gives 0.97938, 40 ms is 1920 and gives 0.99948.
  d.power_coef = 0.9958420f;
  d.attack = 0.9793822f;
  d.release = 0.9994793f;
  d.mix = mix;
  d.on = true;
  return d;
}

TEST(Deess, MixTable) {
  // A low tone never reaches the threshold: the section's own output is its input, so the
  // dry and wet weights show directly.
  struct Case {
    float mix, factor;
  };
  // With wet equal to dry the factor is the sum of both weights: 1 at either end, 2 at the middle
  // where both are 1, and 1.25 at a quarter.
  const Case cases[] = {{0.0f, 1.0f}, {1.0f, 1.0f}, {0.5f, 2.0f}, {0.25f, 1.25f}};
  for (const Case& c : cases) {
    DeessRun run;
    adopt_deess(run, plain_deess(c.mix), false, true);
    // `from` continues the phase across blocks; a jump at a block edge would hold high frequencies
    // and could trigger the detector.
    auto tone = [](std::size_t from) {
      std::vector<float> x(1024);
      for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * std::sin(0.01f * static_cast<float>(from + i));
      return x;
    };
    // 24576 frames are about 12.8 release times of 1920 frames, enough for the onset's reduction
    // to die away.
    for (std::size_t b = 0; b < 24; ++b) {  // past the onset's brief reduction
      std::vector<float> warm = tone(b * 1024);
      run_deess(run, {warm, {}}, 1.0f, {});
    }
    const std::vector<float> x = tone(24 * 1024);
    std::vector<float> y = x;
    EXPECT_LT(run_deess(run, {y, {}}, 1.0f, {}), 0.001f);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], c.factor * x[i], 1e-5f) << c.mix;
  }
}

// 4800 samples hold exactly 900 cycles of 9 kHz, so the same block repeated is one unbroken tone.
TEST(Deess, CutsSibilanceOnlyAboveItsFrequency) {
  DeessRun run;
  adopt_deess(run, plain_deess(1.0f), false, true);
  std::vector<float> l(4800), r(4800);
  for (std::size_t i = 0; i < l.size(); ++i) {
    const float t = static_cast<float>(i) / 48000.0f;
    l[i] = 0.5f * std::sin(2.0f * 3.14159265f * 9000.0f * t);  // all sibilance
    r[i] = l[i];
  }
  float red = 0.0f;
  for (int b = 0; b < 4; ++b) {
    std::vector<float> bl = l, br = r;
    red = run_deess(run, {bl, br}, 1.0f, {});
    // Only the last block is measured, after the envelopes and the reduction have settled.
    if (b == 3) {
      float peak = 0.0f;
      for (std::size_t i = 2400; i < bl.size(); ++i) peak = std::max(peak, std::fabs(bl[i]));
      EXPECT_LT(db(peak / 0.5f), -4.0f);  // most of the 6 dB range this far above the corner
      // Identical channels must come out identical, to the bit.
      EXPECT_EQ(bl, br);
    }
  }
  EXPECT_NEAR(red, 6.0f, 0.05f);
  EXPECT_NEAR(run.reduction_db, 6.0f, 0.05f);
}

// Covers the side filter, the power envelope and the smoothed reduction, all of which carry over
// to the next block.
TEST(Deess, NonFiniteStateResets) {
  DeessRun run;
  adopt_deess(run, plain_deess(1.0f), false, true);
  Mono a(64, 0.1f);
  a.left[10] = kNan;
  run_deess(run, a.io(), 1.0f, {});
  EXPECT_EQ(run.filter_state[0][0], 0.0f);
  EXPECT_TRUE(std::isfinite(run.env_fast));
  EXPECT_TRUE(std::isfinite(run.reduction_db));
  Mono b(64, 0.1f);
  run_deess(run, b.io(), 1.0f, {});
  for (const float v : b.left) ASSERT_TRUE(std::isfinite(v));
}

// A stage that is off reduces nothing, so its meter shows none, also while its page watches it
// or its signal is listened to: the section keeps running for them, and used to report what it
// would do, beside "Bypassed" on the page.
TEST(Dynamics, AStageOffMetersNoReductionWatchedOrListened) {
  enum class Kind { Gate, Comp, Deess };
  struct Case {
    const char* what;
    Kind kind;
    bool on, watched, listened;
  };
  const Case cases[] = {
      {"gate on", Kind::Gate, true, true, false},
      {"gate off, watched", Kind::Gate, false, true, false},
      {"gate off, listened", Kind::Gate, false, false, true},
      {"compressor on", Kind::Comp, true, true, false},
      {"compressor off, watched", Kind::Comp, false, true, false},
      {"compressor off, listened", Kind::Comp, false, false, true},
      {"de-esser on", Kind::Deess, true, true, false},
      {"de-esser off, watched", Kind::Deess, false, true, false},
      {"de-esser off, listened", Kind::Deess, false, false, true},
  };
  for (const Case& c : cases) {
    GateRun gate;
    CompRun comp;
    DeessRun deess;
    GateCoefs g = instant_gate(GateMode::Gate);
    CompCoefs k = instant_comp(0.0f);
    DeessDesign d = plain_deess(1.0f);
    // All three designs are switched together, but only the one named by `kind` is run.
    g.on = k.on = d.on = c.on;
    adopt_gate(gate, g, c.watched, true);
    adopt_comp(comp, k, c.watched, true);
    adopt_deess(deess, d, c.watched, true);
    float reduction = 0.0f;
    for (int b = 0; b < 4; ++b) {
      // Quiet under the gate's threshold, loud over the compressor's, all sibilance (9 kHz).
      std::vector<float> x(4800), listen(c.listened ? 4800 : 0);
      for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = (c.kind == Kind::Gate ? 0.001f : 0.5f) *
               std::sin(2.0f * 3.14159265f * 9000.0f * static_cast<float>(i) / 48000.0f);
      const Channels io{x, {}};
      switch (c.kind) {
        case Kind::Gate:
          reduction = run_gate(gate, io, 1.0f, {}, listen).reduction_db;
          break;
        case Kind::Comp:
          reduction = run_comp(comp, io, 1.0f, {}, listen).reduction_db;
          break;
        case Kind::Deess:
          reduction = run_deess(deess, io, 1.0f, listen);
          break;
      }
    }
    if (c.on)
      EXPECT_GT(reduction, 1.0f) << c.what;
    else
      EXPECT_EQ(reduction, 0.0f) << c.what;
  }
}

// Up to the middle dry stays at 1, and from the middle on wet does. Out-of-range 2 and NaN both
// act as fully wet.
TEST(Transition, MixWeightsAndApproach) {
  struct Case {
    float m, dry, wet;
  };
  const Case cases[] = {{0.0f, 1.0f, 0.0f},   {0.5f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f},
                        {0.75f, 0.25f, 1.0f}, {2.0f, 0.0f, 1.0f}, {kNan, 0.0f, 1.0f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(mix_weights(c.m).dry, c.dry) << c.m;
    EXPECT_FLOAT_EQ(mix_weights(c.m).wet, c.wet) << c.m;
  }
  // 0.99995 lies within 0.0001 of the target and lands on it exactly, so a glide comes to an end.
  EXPECT_EQ(approach(0.0f, 1.0f, 0.99995f), 1.0f);  // within 0.0001: snapped
  EXPECT_FLOAT_EQ(approach(0.0f, 1.0f, 0.1f), 0.1f);
  EXPECT_EQ(transition_k(480, 960), 0.5f);
  // A transition of zero length is complete at once, with no division by zero.
  EXPECT_EQ(transition_k(480, 0), 1.0f);
}

}  // namespace
}  // namespace engine::dsp
