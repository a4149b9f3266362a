#include "src/engine/dsp/dynamics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "src/engine/dsp/fast_math.hpp"

namespace engine::dsp {

namespace {

using strip_dsp::params::Detector;
using strip_dsp::params::GateMode;
using State = std::array<float, 2>;

float filtered(const std::optional<SvfCoefs>& c, float x, State& s) noexcept {
  return c ? strip_dsp::svf::step(*c, x, s[0], s[1]) : x;
}

bool finite(const State& s) noexcept {
  return std::isfinite(s[0]) && std::isfinite(s[1]);
}

void clear_bad(State& s) noexcept {
  if (!finite(s)) s = {0.0f, 0.0f};
}

void clear_bad(float& v) noexcept {
  if (!std::isfinite(v)) v = 0.0f;
}

float abs_max(float a, float b) noexcept {
  return std::fmax(std::fabs(a), std::fabs(b));  // a NaN side is passed over
}

}  // namespace

void adopt_gate(GateRun& run, const GateCoefs& coefs, bool watched, bool first) noexcept {
  run.coefs = coefs;
  run.watched = watched;
  if (first) {
    run.fade = coefs.on ? 1.0f : 0.0f;
    run.mix_now = coefs.mix;
  }
}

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

GateMeters run_gate(GateRun& run, Channels io, float k, std::span<const float> key,
                    std::span<float> listen) noexcept {
  const GateCoefs& c = run.coefs;
  const std::size_t frames = io.frames();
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
    if (to_listen) listen[i] = stereo_key ? 0.5f * (k0 + k1) : k0;

    const float peak = abs_max(k0, k1);
    key_peak = std::fmax(key_peak, peak);
    envelope = std::fmax(peak, c.peak_decay * envelope);

    if (envelope >= c.open) {
      open = true;
      hold_left = c.hold;
    } else if (envelope < c.close && open) {
      if (hold_left > 0.0f)
        hold_left -= 1.0f;
      else
        open = false;
    } else if (open) {
      hold_left = c.hold;
    }

    float target = 0.0f;
    switch (c.mode) {
      case GateMode::Gate:
        target = open ? 0.0f : c.range_db;
        break;
      case GateMode::Ducker:
        target = open ? c.range_db : 0.0f;
        break;
      case GateMode::Expander:
        if (!open) {
          const float level = kDbPerOctave * fast_log2(std::fmax(envelope, 0.000000001f));
          target = std::min(std::max((level - c.threshold_db) * c.slope, c.range_db), 0.0f);
        }
        break;
    }
    const bool rising = target > gain_db;
    const float coef = (rising != ducker) ? c.attack : c.release;
    gain_db = gain_db * coef + target * (1.0f - coef);
    if (std::fabs(gain_db - target) < 0.0001f) gain_db = target;
    if (gain_db != g_db) {
      g_db = gain_db;
      g = gain_db > -0.001f ? 1.0f : fast_exp2(gain_db / kDbPerOctave);
    }
    largest = std::fmax(largest, -gain_db);

    const float on = at_frame(on0, on1, i, frames);
    const MixWeights w = mix_weights(at_frame(mix0, mix1, i, frames));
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
  m.reduction_db = asked ? largest : largest * std::max(on0, on1);
  run.reduction = m.reduction_db;
  return m;
}

// ----- compressor -----

namespace {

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
  const float floor = fast_exp2((c.threshold_db - 0.5f * c.knee_db) / kDbPerOctave);
  return rms ? floor * floor : floor;
}

// Reduction in dB of the gain computer for a detector level (amplitude, or power with RMS).
float comp_reduction(const CompCoefs& c, float level, float floor, bool rms) noexcept {
  const float w = c.knee_db;
  if (!(level > floor)) return 0.0f;  // a NaN level too
  const float l = (rms ? kPowerDbPerOctave : kDbPerOctave) * fast_log2(level);
  const float o = l - c.threshold_db;
  if (2.0f * o <= -w) return 0.0f;
  if (2.0f * o < w) return c.slope * (o + 0.5f * w) * (o + 0.5f * w) / (2.0f * w);
  return c.slope * o;
}

}  // namespace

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
  const std::size_t detect = has_key ? 1 : io.count();
  const bool single = c.link >= 0.999f || has_key || io.count() == 1;
  const bool rms = c.detector == Detector::Rms;
  const bool to_listen = listen.size() >= frames;
  const MixWeights w = mix_weights(c.mix);
  const float floor = comp_floor(c, rms);

  float level_peak = 0.0f;
  float largest = 0.0f;
  for (std::size_t i = 0; i < frames; ++i) {
    std::array<float, 2> d{0.0f, 0.0f};
    float mean = 0.0f;
    for (std::size_t ch = 0; ch < detect; ++ch) {
      float x = has_key ? key[i] : io.channel(ch)[i];
      x = filtered(c.key_lp, filtered(c.key_hp, x, run.key_hp_state[ch]), run.key_lp_state[ch]);
      mean += x;
      if (rms) {
        float& ms = run.channels[ch].mean_square;
        ms = c.rms * ms + (1.0f - c.rms) * x * x;
        d[ch] = ms;
      } else {
        d[ch] = std::fabs(x);
      }
      level_peak = std::fmax(level_peak, d[ch]);
    }
    if (to_listen) listen[i] = mean / static_cast<float>(detect);

    const float loudest = detect == 2 ? std::fmax(d[0], d[1]) : d[0];
    const std::size_t gains = single ? 1 : 2;
    std::array<float, 2> g{1.0f, 1.0f};
    for (std::size_t ch = 0; ch < gains; ++ch) {
      const float level = single ? loudest : c.link * loudest + (1.0f - c.link) * d[ch];
      const float r = comp_reduction(c, level, floor, rms);
      strip_dsp::comp::CompChannel& s = run.channels[ch];
      s.release_stage = std::fmax(r, c.release * s.release_stage + (1.0f - c.release) * r);
      s.attack_stage = c.attack * s.attack_stage + (1.0f - c.attack) * s.release_stage;
      float used = s.attack_stage;
      if (c.auto_release) {
        const float a = s.release_stage > s.envelope ? c.auto_rise : c.auto_fall;
        s.envelope = s.envelope * a + s.release_stage * (1.0f - a);
        used = std::fmax(used, s.envelope);
      }
      largest = std::fmax(largest, used);
      g[ch] = used < 0.001f ? 1.0f : fast_exp2(-used / kDbPerOctave);
    }

    const float on = at_frame(on0, on1, i, frames);
    const float dry = (1.0f - on) + on * w.dry;
    for (std::size_t ch = 0; ch < io.count(); ++ch) {
      float& x = io.channel(ch)[i];
      x = x * dry + x * g[single ? 0 : ch] * on * w.wet;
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
  m.level = rms ? std::sqrt(level_peak) : level_peak;
  m.reduction_db = asked ? largest : largest * std::max(on0, on1);
  run.level = m.level;
  return m;
}

// ----- de-esser -----

float run_deess(DeessRun& run, Channels io, float k, std::span<float> listen) noexcept {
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
  const float tau = fast_exp2(2.0f * run.threshold_db / kDbPerOctave);
  const std::size_t channels = io.count();
  const bool to_listen = listen.size() >= frames;

  float largest = 0.0f;
  float red = run.reduction_db;
  float g = run.gain;
  for (std::size_t i = 0; i < frames; ++i) {
    // The detector is the channels' own high-pass on their mean: the section is linear and
    // shares the channels' coefficients, so its band signal is the mean of theirs.
    std::array<float, 2> hp{};
    std::array<float, 2> bp{};
    std::array<float, 2> lp{};
    float u = 0.0f;
    for (std::size_t ch = 0; ch < channels; ++ch) {
      const float x = io.channel(ch)[i];
      State& s = run.filter_state[ch];
      const float v3 = x - s[1];
      const float band = f.a1 * s[0] + f.a2 * v3;
      const float low = s[1] + f.a2 * s[0] + f.a3 * v3;
      s[0] = 2.0f * band - s[0];
      s[1] = 2.0f * low - s[1];
      hp[ch] = x - f.k * band - low;
      bp[ch] = band;
      lp[ch] = low;
      u += x;
    }
    const float side = channels == 2 ? 0.5f * (hp[0] + hp[1]) : hp[0];
    if (channels == 2) u *= 0.5f;
    if (to_listen) listen[i] = side;

    run.env_fast = run.k5 * run.env_fast + (1.0f - run.k5) * side * side;
    run.env_slow = run.k5 * run.env_slow + (1.0f - run.k5) * u * u;
    float target = 0.0f;
    if (run.env_slow > 0.000001f && run.env_fast > tau * run.env_slow)
      target =
          std::min(kPowerDbPerOctave * fast_log2(run.env_fast / run.env_slow) - run.threshold_db,
                   run.depth_db);
    const float coef = target > red ? run.k1 : run.k40;
    red = red * coef + target * (1.0f - coef);
    g = red > 0.001f ? fast_exp2(-0.5f * red / kDbPerOctave) : 1.0f;
    largest = std::fmax(largest, red);

    const float o = at_frame(on0, on1, i, frames);
    const MixWeights w = mix_weights(at_frame(mix0, mix1, i, frames));
    const float a = (1.0f - o) + o * (w.dry + w.wet);
    const float c_hp = a - 1.0f + o * w.wet * (g * g - 1.0f);
    const float c_bp = f.k * (a - 1.0f + o * w.wet * (g - 1.0f));
    const float c_lp = a - 1.0f;
    for (std::size_t ch = 0; ch < channels; ++ch) {
      float& x = io.channel(ch)[i];
      x = x + c_hp * hp[ch] + c_bp * bp[ch] + c_lp * lp[ch];
    }
  }
  run.fade = on1;
  run.mix_now = mix1;
  run.reduction_db = red;
  run.gain = g;
  for (State& s : run.filter_state) clear_bad(s);
  if (!std::isfinite(run.env_fast) || !std::isfinite(run.env_slow) || !std::isfinite(red)) {
    run.env_fast = 0.0f;
    run.env_slow = 0.0f;
    run.reduction_db = 0.0f;
    run.gain = 1.0f;
  }
  return asked ? largest : largest * std::max(on0, on1);
}

}  // namespace engine::dsp
