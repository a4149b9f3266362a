/*
 * Runs a gate (also ducker and expander), a compressor and a de-esser in place on blocks of one or
 * two channels. New settings are first adopted into a run record; the run functions then process a
 * block, easing the on amount and the mix from where the last block left them, and write the
 * detector and gain states back for the next. A stage that is off, fully faded out and neither
 * watched nor listened to clears its states and leaves the audio untouched. Non-finite states are
 * reset after processing, so a bad sample cannot poison later blocks.
 */
#include "src/engine/dsp/dynamics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "src/engine/dsp/fast_math.hpp"

namespace engine::dsp {

namespace {

using strip_dsp::params::Detector;
using strip_dsp::params::GateMode;
using State = std::array<float, 2>;

// Without coefficients the sample passes through and the state is left as it is.
float filtered(const std::optional<SvfCoefs>& c, float x, State& s) noexcept {
  return c ? strip_dsp::svf::step(*c, x, s[0], s[1]) : x;
}

bool finite(const State& s) noexcept {
  return std::isfinite(s[0]) && std::isfinite(s[1]);
}

void clear_bad(State& s) noexcept {
  // Both cells go together, because each feeds the other in the next step.
  if (!finite(s)) s = {0.0f, 0.0f};
}

void clear_bad(float& v) noexcept {
  if (!std::isfinite(v)) v = 0.0f;
}

float abs_max(float a, float b) noexcept {
  return max_of(std::fabs(a), std::fabs(b));  // a NaN side is passed over
}

}  // namespace

// The first adoption starts on and mix at their targets, so a stage does not fade in when it is
// created. Later adoptions leave both where they are, and run_gate eases them over the following
// blocks.
void adopt_gate(GateRun& run, const GateCoefs& coefs, bool watched, bool first) noexcept {
  run.coefs = coefs;
  run.watched = watched;
  if (first) {
    run.fade = coefs.on ? 1.0f : 0.0f;
    run.mix_now = coefs.mix;
  }
}

// The coefficients go to the target only; run_comp moves the current set toward them. The first
// adoption sets both, so there is nothing to glide from.
void adopt_comp(CompRun& run, const CompCoefs& coefs, bool watched, bool first) noexcept {
  run.target = coefs;
  run.watched = watched;
  if (first) {
    run.current = coefs;
    run.fade = coefs.on ? 1.0f : 0.0f;
  }
}

void adopt_deess(DeessRun& run, const DeessDesign& d, bool watched, bool first) noexcept {
  run.filter = d.filter;
  run.threshold_db = d.threshold_db;
  run.depth_db = d.range_db;
  run.k5 = d.power_coef;
  run.k1 = d.attack;
  run.k40 = d.release;
  run.mix = d.mix;
  run.on = d.on;
  run.listen = watched;  // the record's second flag: the stage is watched
  if (first) {
    run.fade = d.on ? 1.0f : 0.0f;
    run.mix_now = d.mix;
  }
}

// ----- gate -----

namespace {

// Returns the gate to its closed, unity-gain start. It serves a gate that is off and a ducker at
// rest that may be on, so the fade follows the switch instead of going to 0.
void gate_idle(GateRun& run, std::span<float> listen) noexcept {
  run.is_open = false;
  run.gain_now_db = 0.0f;
  run.hold_left = 0.0f;
  run.reduction = 0.0f;
  run.envelope = 0.0f;
  run.fade = run.coefs.on ? 1.0f : 0.0f;
  run.mix_now = run.coefs.mix;
  run.key_hp_state = {};
  run.key_lp_state = {};
  std::fill(listen.begin(), listen.end(), 0.0f);
}

}  // namespace

// The detector reads the external key when there is one, otherwise the audio itself; a ducker
// without a key hears silence. Its level drives the open state, that gives a target in dB, and the
// smoothed gain is applied alike to both channels.
GateMeters run_gate(GateRun& run, Channels io, float k, std::span<const float> key,
                    std::span<float> listen) noexcept {
  const GateCoefs& c = run.coefs;
  const std::size_t frames = io.frames();
  // A key shorter than the block counts as none, so key[i] stays in range.
  const bool has_key = key.size() >= frames && !key.empty();
  const bool ducker = c.mode == GateMode::Ducker;
  const bool asked = run.watched || !listen.empty();
  const float on_target = c.on ? 1.0f : 0.0f;

  if (!asked && !c.on && run.fade == 0.0f) {
    gate_idle(run, listen);
    return {};
  }
  // A ducker with nothing to duck against rests at unity once it has settled.
  if (ducker && !has_key && !run.is_open && run.gain_now_db > -0.001f && run.fade == on_target &&
      run.mix_now == c.mix) {
    const float on = run.fade;
    const MixWeights w = mix_weights(run.mix_now);
    gate_idle(run, listen);
    // The loop's gain formula with the gate gain at 1. It still differs from 1 when the dry and
    // wet weights do not add up to 1, so the rest state must scale the audio as the full loop
    // would.
    const float a = (1.0f - on) + on * (w.dry + w.wet);
    if (a != 1.0f)
      for (std::size_t ch = 0; ch < io.count(); ++ch)
        for (float& x : io.channel(ch)) x *= a;
    return {};
  }

  const float on0 = run.fade;
  const float on1 = approach(on0, on_target, k);
  const float mix0 = run.mix_now;
  const float mix1 = approach(mix0, c.mix, k);
  // The two sides are filtered with separate states and the louder one drives the gate, so sounds
  // of opposite phase cannot cancel in the detector.
  const bool stereo_key = !has_key && !ducker && io.count() == 2;
  const bool to_listen = listen.size() >= frames;

  float envelope = run.envelope;
  float gain_db = run.gain_now_db;
  float hold_left = run.hold_left;
  bool open = run.is_open;
  float key_peak = 0.0f;
  float largest = 0.0f;
  float g_db = 0.0f;
  float g = 1.0f;
  // On and mix values that do not move this block are the same at every frame.
  const bool steady = on0 == on1 && mix0 == mix1;
  const float on_steady = at_frame(on0, on1, 0, frames);
  const MixWeights w_steady = mix_weights(at_frame(mix0, mix1, 0, frames));

  for (std::size_t i = 0; i < frames; ++i) {
    float k0 = 0.0f;
    float k1 = 0.0f;
    if (has_key)
      k0 = key[i];
    else if (!ducker)
      k0 = io.left[i];
    k0 = filtered(c.key_lp, filtered(c.key_hp, k0, run.key_hp_state[0]), run.key_lp_state[0]);
    if (stereo_key) {
      k1 = io.right[i];
      k1 = filtered(c.key_lp, filtered(c.key_hp, k1, run.key_hp_state[1]), run.key_lp_state[1]);
    }
    // The listener hears the filtered key, as the mean of both sides, although the detector uses
    // the louder side.
    if (to_listen) listen[i] = stereo_key ? 0.5f * (k0 + k1) : k0;

    const float peak = abs_max(k0, k1);
    key_peak = max_of(key_peak, peak);
    // Rises at once and decays by a factor per frame: with a decay of 0.5, a peak of 0.8 followed
    // by silence gives 0.8, 0.4, 0.2.
    envelope = max_of(peak, c.peak_decay * envelope);

    // Two thresholds keep a level hovering near one of them from making the gate chatter. The hold
    // counts frames below the close level: with a hold of 2 the first two such frames use it up
    // and the third closes the gate.
    if (envelope >= c.open) {
      open = true;
      hold_left = c.hold;
    } else if (envelope < c.close && open) {
      if (hold_left > 0.0f)
        hold_left -= 1.0f;
      else
        open = false;
    } else if (open) {
      // Between the thresholds an open gate stays open and its hold is refilled, so scattered dips
      // do not add up.
      hold_left = c.hold;
    }

    float target = 0.0f;
    switch (c.mode) {
      case GateMode::Gate:
        target = open ? 0.0f : c.range_db;
        break;
      case GateMode::Ducker:
        // The reverse of the gate: an active key turns the audio down.
        target = open ? c.range_db : 0.0f;
        break;
      case GateMode::Expander:
        if (!open) {
          // The small floor keeps the logarithm away from zero when the envelope is silent.
          const float level = kDbPerOctave * fast_log2(max_of(envelope, 0.000000001f));
          // With a threshold of -40 dB, a slope of 1 and a range of -30 dB, a level of -50 gives
          // -10 dB, and -80 would give -40 but is held at -30. The upper limit of 0 keeps the
          // expander from boosting.
          target = std::min(std::max((level - c.threshold_db) * c.slope, c.range_db), 0.0f);
        }
        break;
    }
    const bool rising = target > gain_db;
    // Attack means the response to a sound: the gain going up in a gate or expander, but going
    // down in a ducker. Hence the comparison is reversed for the ducker.
    const float coef = (rising != ducker) ? c.attack : c.release;
    gain_db = gain_db * coef + target * (1.0f - coef);
    // The smoothing closes in by ever smaller steps; landing on the target ends them, so a settled
    // gain needs no new exponential per frame.
    if (std::fabs(gain_db - target) < 0.0001f) gain_db = target;
    // g belongs to g_db, and the two start as the matching pair 0 dB and 1. The exponential is
    // taken again only when the dB value has moved.
    if (gain_db != g_db) {
      g_db = gain_db;
      g = gain_db > -0.001f ? 1.0f : fast_exp2(gain_db / kDbPerOctave);
    }
    largest = max_of(largest, -gain_db);

    const float on = steady ? on_steady : at_frame(on0, on1, i, frames);
    const MixWeights w = steady ? w_steady : mix_weights(at_frame(mix0, mix1, i, frames));
    // Blends the untouched signal with the processed one. Half on, with weights dry 0 and wet 1
    // and a gate gain of 0.5, the result is 0.5 + 0.25 = 0.75.
    const float gain = (1.0f - on) + on * w.dry + on * w.wet * g;
    io.left[i] *= gain;
    if (io.count() == 2) io.right[i] *= gain;
  }

  run.fade = on1;
  run.mix_now = mix1;
  run.envelope = envelope;
  run.gain_now_db = gain_db;
  run.hold_left = hold_left;
  run.is_open = open;
  for (State& s : run.key_hp_state) clear_bad(s);
  for (State& s : run.key_lp_state) clear_bad(s);
  clear_bad(run.envelope);
  clear_bad(run.gain_now_db);
  clear_bad(run.hold_left);

  GateMeters m;
  m.key_peak = key_peak;
  // Scaled by the larger end of the fade: 6 dB while on goes from 0.5 to 0.25 is reported as 3 dB.
  m.reduction_db = largest * std::max(on0, on1);
  run.reduction = m.reduction_db;
  return m;
}

// ----- compressor -----

namespace {

// Moves the current settings one step per block. With k = 0.25 a threshold going from -20 to -28
// dB stands at -22 after one block. Filters, time coefficients and switches are taken over at
// once; the on switch is faded separately by run_comp.
void comp_take(CompRun& run, float k) noexcept {
  CompCoefs& a = run.current;
  const CompCoefs& s = run.target;
  a.threshold_db += (s.threshold_db - a.threshold_db) * k;
  a.slope += (s.slope - a.slope) * k;
  a.knee_db += (s.knee_db - a.knee_db) * k;
  a.link += (s.link - a.link) * k;
  a.mix += (s.mix - a.mix) * k;
  a.key_hp = s.key_hp;
  a.key_lp = s.key_lp;
  a.attack = s.attack;
  a.release = s.release;
  a.auto_rise = s.auto_rise;
  a.auto_fall = s.auto_fall;
  a.rms = s.rms;
  a.on = s.on;
  a.auto_release = s.auto_release;
  a.detector = s.detector;
}

// The detector level at or below which the gain computer gives no reduction.
float comp_floor(const CompCoefs& c, bool rms) noexcept {
  // The lower edge of the knee: a threshold of -20 dB with a 6 dB knee gives the amplitude of -23
  // dB. It is squared for RMS, whose detector holds power.
  const float floor = fast_exp2((c.threshold_db - 0.5f * c.knee_db) / kDbPerOctave);
  return rms ? floor * floor : floor;
}

// Reduction in dB of the gain computer for a detector level (amplitude, or power with RMS).
float comp_reduction(const CompCoefs& c, float level, float floor, bool rms) noexcept {
  const float w = c.knee_db;
  // Leaving here spares the logarithm and guarantees it a positive argument.
  if (!(level > floor)) return 0.0f;  // a NaN level too
  const float l = (rms ? kPowerDbPerOctave : kDbPerOctave) * fast_log2(level);
  const float o = l - c.threshold_db;
  if (2.0f * o <= -w) return 0.0f;
  // The parabola meets both straight parts. With w = 6 and a slope of 0.75, o = -3 gives 0, o = 0
  // gives 0.5625 and o = 3 gives 2.25, which is 0.75 x 3. A knee of 0 never reaches this division,
  // since the two tests then leave no range between them.
  if (2.0f * o < w) return c.slope * (o + 0.5f * w) * (o + 0.5f * w) / (2.0f * w);
  return c.slope * o;
}

// The same, four detector levels at a time.
V4 comp_reduction(const CompCoefs& c, V4 level, float floor, bool rms) noexcept {
  // There are no early returns here: all lanes compute all branches, even the logarithm of 0 or a
  // division by a zero knee, and the selections then discard what does not apply. The later
  // selections override the earlier ones, which matches the order of the returns above.
  const float w = c.knee_db;
  const V4 l = (rms ? kPowerDbPerOctave : kDbPerOctave) * fast_log2(level);
  const V4 o = l - c.threshold_db;
  const V4 knee = c.slope * (o + 0.5f * w) * (o + 0.5f * w) / (2.0f * w);
  V4 r = select4(2.0f * o < w, knee, c.slope * o);
  r = select4(2.0f * o <= -w, V4{}, r);
  return select4(level > floor, r, V4{});  // a NaN level gives none too
}

}  // namespace

// Detector levels become a reduction in dB, which is smoothed and turned into a gain per channel
// or one gain for both. The settings glide before the idle test, so they keep moving toward their
// targets while the stage is off.
CompMeters run_comp(CompRun& run, Channels io, float k, std::span<const float> key,
                    std::span<float> listen) noexcept {
  comp_take(run, k);
  const CompCoefs& c = run.current;
  const std::size_t frames = io.frames();
  const bool asked = run.watched || !listen.empty();

  const float on0 = run.fade;
  const float on1 = approach(on0, c.on ? 1.0f : 0.0f, k);
  if (!asked && !c.on && on0 == 0.0f) {
    run.fade = on1;
    run.channels = {};
    run.key_hp_state = {};
    run.key_lp_state = {};
    run.level = 0.0f;
    std::fill(listen.begin(), listen.end(), 0.0f);
    return {};
  }

  const bool has_key = key.size() >= frames && !key.empty();
  // An external key is one signal, so it uses the first channel's detector and filter states
  // alone.
  const std::size_t detect = has_key ? 1 : io.count();
  // A link this close to 1 is treated as complete: one gain is computed and used for both
  // channels, though two detectors may still run.
  const bool single = c.link >= 0.999f || has_key || io.count() == 1;
  const bool rms = c.detector == Detector::Rms;
  const bool to_listen = listen.size() >= frames;
  const MixWeights w = mix_weights(c.mix);
  const float floor = comp_floor(c, rms);

  float level_peak = 0.0f;
  float largest = 0.0f;
  const float on_steady = at_frame(on0, on1, 0, frames);  // every frame's when on0 == on1
  const std::size_t gains = single ? 1 : 2;
  // Passes over slices of the block: the detectors (key filters and mean squares feed
  // back), the gain computer (no feedback: four frames at a time), the release and attack
  // stages (feed back), then the gains (four at a time) and the output. Each value is
  // computed as in a frame-by-frame loop.
  constexpr std::size_t kSlice = 256;
  // Reused through the passes of a slice: detector level, reduction in dB, smoothed reduction, and
  // finally the linear gain.
  alignas(16) float lv[2][kSlice];
  for (std::size_t start = 0; start < frames; start += kSlice) {
    const std::size_t n = std::min(kSlice, frames - start);
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t i = start + j;
      std::array<float, 2> d{0.0f, 0.0f};
      float mean = 0.0f;
      for (std::size_t ch = 0; ch < detect; ++ch) {
        float x = has_key ? key[i] : io.channel(ch)[i];
        x = filtered(c.key_lp, filtered(c.key_hp, x, run.key_hp_state[ch]), run.key_lp_state[ch]);
        mean += x;
        if (rms) {
          float& ms = run.channels[ch].mean_square;
          // A running mean of the power. It is kept per channel across blocks.
          ms = c.rms * ms + (1.0f - c.rms) * x * x;
          d[ch] = ms;
        } else {
          d[ch] = std::fabs(x);
        }
        level_peak = max_of(level_peak, d[ch]);
      }
      if (to_listen) listen[i] = mean / static_cast<float>(detect);
      const float loudest = detect == 2 ? max_of(d[0], d[1]) : d[0];
      for (std::size_t ch = 0; ch < gains; ++ch)
        lv[ch][j] = single ? loudest : c.link * loudest + (1.0f - c.link) * d[ch];
    }
    for (std::size_t ch = 0; ch < gains; ++ch) {
      std::size_t j = 0;
      // Whole groups of four here, the remainder one by one below: 10 frames make two groups and
      // two single ones.
      for (; j + 4 <= n; j += 4) {
        V4 v;
        std::memcpy(&v, &lv[ch][j], sizeof v);
        v = comp_reduction(c, v, floor, rms);
        std::memcpy(&lv[ch][j], &v, sizeof v);
      }
      for (; j < n; ++j) lv[ch][j] = comp_reduction(c, lv[ch][j], floor, rms);
    }
    for (std::size_t ch = 0; ch < gains; ++ch) {
      strip_dsp::comp::CompChannel& s = run.channels[ch];
      for (std::size_t j = 0; j < n; ++j) {
        const float r = lv[ch][j];
        // A growing reduction passes at once, a shrinking one decays: from 6 dB with a coefficient
        // of 0.9 and no new reduction it goes to 5.4. The attack stage then smooths this value, so
        // it must come second.
        s.release_stage = max_of(r, c.release * s.release_stage + (1.0f - c.release) * r);
        s.attack_stage = c.attack * s.attack_stage + (1.0f - c.attack) * s.release_stage;
        float used = s.attack_stage;
        if (c.auto_release) {
          // A second follower of the release stage with its own rise and fall. As the larger of
          // the two values is used, it can prolong a reduction but not lessen one.
          const float a = s.release_stage > s.envelope ? c.auto_rise : c.auto_fall;
          s.envelope = s.envelope * a + s.release_stage * (1.0f - a);
          used = max_of(used, s.envelope);
        }
        lv[ch][j] = used;
      }
    }
    for (std::size_t j = 0; j < n; ++j)  // in frame order, as a NaN or a signed zero may tie
      for (std::size_t ch = 0; ch < gains; ++ch) largest = max_of(largest, lv[ch][j]);
    for (std::size_t ch = 0; ch < gains; ++ch) {
      std::size_t j = 0;
      for (; j + 4 <= n; j += 4) {
        V4 used;
        std::memcpy(&used, &lv[ch][j], sizeof used);
        // Negligible reductions give exactly 1, so a resting compressor does not colour the audio
        // by the error of the fast exponential.
        used = select4(used < 0.001f, V4{} + 1.0f, fast_exp2(-used / kDbPerOctave));
        std::memcpy(&lv[ch][j], &used, sizeof used);
      }
      for (; j < n; ++j) {
        const float used = lv[ch][j];
        lv[ch][j] = used < 0.001f ? 1.0f : fast_exp2(-used / kDbPerOctave);
      }
    }
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t i = start + j;
      const float on = on0 == on1 ? on_steady : at_frame(on0, on1, i, frames);
      // The share of the input that bypasses the gain: the part not yet faded in plus the dry
      // weight of the mix.
      const float dry = (1.0f - on) + on * w.dry;
      for (std::size_t ch = 0; ch < io.count(); ++ch) {
        float& x = io.channel(ch)[i];
        x = x * dry + x * lv[single ? 0 : ch][j] * on * w.wet;
      }
    }
  }

  // One gain for both: the right channel's gain states follow the left, so that unlinking
  // starts from where the pair stands. Its own detector (mean square) keeps its history.
  if (single && io.count() == 2) {
    run.channels[1].release_stage = run.channels[0].release_stage;
    run.channels[1].attack_stage = run.channels[0].attack_stage;
    run.channels[1].envelope = run.channels[0].envelope;
  }
  run.fade = on1;
  for (strip_dsp::comp::CompChannel& s : run.channels) {
    clear_bad(s.mean_square);
    clear_bad(s.release_stage);
    clear_bad(s.attack_stage);
    clear_bad(s.envelope);
  }
  for (State& s : run.key_hp_state) clear_bad(s);
  for (State& s : run.key_lp_state) clear_bad(s);

  CompMeters m;
  // The RMS detector collected power; the root makes both detectors report an amplitude.
  m.level = rms ? std::sqrt(level_peak) : level_peak;
  m.reduction_db = largest * std::max(on0, on1);
  run.level = m.level;
  return m;
}

// ----- de-esser -----

float run_deess(DeessRun& run, Channels io, float k, std::span<float> listen) noexcept {
  // Lowers the high part of the signal when it is strong compared with the whole. One filter
  // section splits a channel into high, band and low parts, and these are added back with
  // different weights, so no second filter is needed.
  const std::size_t frames = io.frames();
  const bool asked = run.listen || !listen.empty();
  const float on0 = run.fade;
  const float on1 = approach(on0, run.on ? 1.0f : 0.0f, k);
  if (!asked && !run.on && on0 == 0.0f) {
    run.fade = on1;
    run.env_fast = 0.0f;
    run.env_slow = 0.0f;
    run.reduction_db = 0.0f;
    run.gain = 1.0f;
    run.filter_state = {};
    run.mix_now = run.mix;
    std::fill(listen.begin(), listen.end(), 0.0f);
    return 0.0f;
  }
  const float mix0 = run.mix_now;
  const float mix1 = approach(mix0, run.mix, k);
  const SvfCoefs& f = run.filter;
  // The threshold as a ratio of powers, hence the factor 2. It lets the comparison be made without
  // a logarithm.
  const float tau = fast_exp2(2.0f * run.threshold_db / kDbPerOctave);
  const std::size_t channels = io.count();
  const bool to_listen = listen.size() >= frames;

  float largest = 0.0f;
  float red = run.reduction_db;
  float g = run.gain;
  const bool steady = on0 == on1 && mix0 == mix1;  // the same values at every frame
  const float o_steady = at_frame(on0, on1, 0, frames);
  const MixWeights w_steady = mix_weights(at_frame(mix0, mix1, 0, frames));
  // Passes over slices of the block: the filters and power envelopes (feedback), the target
  // reduction (none: four frames at a time), the reduction's smoothing (feedback), the gain
  // (four at a time) and the output. Each value is computed as in a frame-by-frame loop.
  constexpr std::size_t kSlice = 256;
  alignas(16) float hp[2][kSlice];
  alignas(16) float bp[2][kSlice];
  alignas(16) float lp[2][kSlice];
  alignas(16) float fast[kSlice];
  alignas(16) float slow[kSlice];  // then the target, the reduction and the gain
  for (std::size_t start = 0; start < frames; start += kSlice) {
    const std::size_t n = std::min(kSlice, frames - start);
    for (std::size_t j = 0; j < n; ++j) {
      // The detector is the channels' own high-pass on their mean: the section is linear and
      // shares the channels' coefficients, so its band signal is the mean of theirs.
      float u = 0.0f;
      for (std::size_t ch = 0; ch < channels; ++ch) {
        const float x = io.channel(ch)[start + j];
        State& s = run.filter_state[ch];
        // Band and low are both computed from the old state before either cell is overwritten;
        // changing the order would change the filter. The high part is what remains, so hp + k x
        // bp + lp gives x again.
        const float v3 = x - s[1];
        const float band = f.a1 * s[0] + f.a2 * v3;
        const float low = s[1] + f.a2 * s[0] + f.a3 * v3;
        s[0] = 2.0f * band - s[0];
        s[1] = 2.0f * low - s[1];
        hp[ch][j] = x - f.k * band - low;
        bp[ch][j] = band;
        lp[ch][j] = low;
        u += x;
      }
      const float side = channels == 2 ? 0.5f * (hp[0][j] + hp[1][j]) : hp[0][j];
      if (channels == 2) u *= 0.5f;
      if (to_listen) listen[start + j] = side;
      // Both envelopes use the same coefficient. They differ in what they measure, the power of
      // the high part and that of the full signal, so their ratio does not depend on the overall
      // loudness.
      run.env_fast = run.k5 * run.env_fast + (1.0f - run.k5) * side * side;
      run.env_slow = run.k5 * run.env_slow + (1.0f - run.k5) * u * u;
      fast[j] = run.env_fast;
      slow[j] = run.env_slow;
    }
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      V4 ef, es;
      std::memcpy(&ef, &fast[j], sizeof ef);
      std::memcpy(&es, &slow[j], sizeof es);
      // Lanes with a silent slow envelope may divide by zero here; the selection below replaces
      // them with 0.
      const V4 t = kPowerDbPerOctave * fast_log2(ef / es) - run.threshold_db;
      const V4 limited = select4(run.depth_db < t, V4{} + run.depth_db, t);  // std::min
      // Needs a signal above a small power and a ratio above the threshold. With a threshold of
      // -12 dB and a high part at -4 dB, the excess is 8 dB, held to a depth of, say, 6.
      const V4 target = select4((es > 0.000001f) & (ef > tau * es), limited, V4{});
      std::memcpy(&slow[j], &target, sizeof target);
    }
    for (; j < n; ++j) {
      float target = 0.0f;
      if (slow[j] > 0.000001f && fast[j] > tau * slow[j])
        target = std::min(kPowerDbPerOctave * fast_log2(fast[j] / slow[j]) - run.threshold_db,
                          run.depth_db);
      slow[j] = target;
    }
    for (j = 0; j < n; ++j) {
      const float target = slow[j];
      // k1 is used while the reduction grows and k40 while it recedes.
      const float coef = target > red ? run.k1 : run.k40;
      red = red * coef + target * (1.0f - coef);
      largest = max_of(largest, red);
      slow[j] = red;
    }
    for (j = 0; j + 4 <= n; j += 4) {
      V4 r;
      std::memcpy(&r, &slow[j], sizeof r);
      // g takes half the reduction in dB: for 8 dB it is the gain of -4 dB, and g x g below makes
      // up the full -8.
      r = select4(r > 0.001f, fast_exp2(-0.5f * r / kDbPerOctave), V4{} + 1.0f);
      std::memcpy(&slow[j], &r, sizeof r);
    }
    for (; j < n; ++j)
      slow[j] = slow[j] > 0.001f ? fast_exp2(-0.5f * slow[j] / kDbPerOctave) : 1.0f;
    for (j = 0; j < n; ++j) {
      const std::size_t i = start + j;
      // The last frame's gain remains in g and is stored for the record.
      g = slow[j];
      const float o = steady ? o_steady : at_frame(on0, on1, i, frames);
      const MixWeights w = steady ? w_steady : mix_weights(at_frame(mix0, mix1, i, frames));
      const float a = (1.0f - o) + o * (w.dry + w.wet);
      // The weights are corrections to x. Fully on and fully wet, the high part ends up scaled by
      // g x g, the band part by g and the low part by 1, which makes a high shelf. With g = 1 and
      // a = 1 the three are 0 and the sample is unchanged.
      const float c_hp = a - 1.0f + o * w.wet * (g * g - 1.0f);
      const float c_bp = f.k * (a - 1.0f + o * w.wet * (g - 1.0f));
      const float c_lp = a - 1.0f;
      for (std::size_t ch = 0; ch < channels; ++ch) {
        float& x = io.channel(ch)[i];
        x = x + c_hp * hp[ch][j] + c_bp * bp[ch][j] + c_lp * lp[ch][j];
      }
    }
  }
  run.fade = on1;
  run.mix_now = mix1;
  run.reduction_db = red;
  run.gain = g;
  for (State& s : run.filter_state) clear_bad(s);
  // One bad value resets all four, so that the envelopes, the reduction and the gain agree with
  // one another again.
  if (!std::isfinite(run.env_fast) || !std::isfinite(run.env_slow) || !std::isfinite(red)) {
    run.env_fast = 0.0f;
    run.env_slow = 0.0f;
    run.reduction_db = 0.0f;
    run.gain = 1.0f;
  }
  return largest * std::max(on0, on1);
}

}  // namespace engine::dsp
