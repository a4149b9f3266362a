/*
 * Fills each oscillator tap's buffer with one block of test signal; process_with does this before
 * the hardware input rings, which may take that buffer as their source. generate_osc reads the
 * controls once per block and either applies a kind change at once or parks it in tap.pending.
 * Then switch_step runs before generate for every sample, so a parked change lands where the fade
 * gain is 0. Phase, noise, sweep position and fade gain live in the tap and carry over between
 * blocks.
 */
#include "src/engine/plan/audio/osc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/proto/records/level.hpp"

namespace engine::plan {

namespace {

// Marks an empty tap.pending; osc_kind yields only 1 to 4, so it cannot clash with a real kind.
constexpr std::uint8_t kNothing = 255;
constexpr float kTwoPi = 6.2831855f;
constexpr double kFortyPi = 125.66370614359172;
constexpr double kEdge = 0.004999999888241291;  // 5 ms as f32
constexpr double kEdgeFull = 0.9999999701976776;
constexpr double kPiF = 3.1415927410125732;  // pi as f32
constexpr double kChirpSecs = 0.10000000149011612;

// Exponential sweep from 20 Hz to f_end: the sine's argument is the integral of 20 * exp(t * l /
// secs), so it needs no running phase and depends on sweep_count alone. At 32 kHz f_end is 16000,
// at 48 kHz 20000.
float sweep_sample(OscTap& tap, double secs, std::uint64_t period) noexcept {
  const double rate = static_cast<double>(tap.rate_f);
  const double t = static_cast<double>(tap.sweep_count) / rate;
  tap.sweep_count = (tap.sweep_count + 1) % period;
  if (t >= secs) return 0.0f;
  const double f_end = static_cast<double>(std::min(tap.rate_f / 2.0f, 20000.0f));
  const double l = std::log(f_end / 20.0);
  const double e = std::expm1(t * l / secs);
  // Raised-cosine fade over 5 ms at both ends, so that neither the start nor the repeat clicks.
  const double edge = std::min(t, secs - t) / kEdge;
  const double w = edge < kEdgeFull ? 0.5 - 0.5 * std::cos(kPiF * edge) : 1.0;
  return static_cast<float>(static_cast<double>(tap.level) * w * std::sin(secs * kFortyPi / l * e));
}

std::uint64_t period_of(double samples) noexcept {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(samples));
}

float generate(OscTap& tap) noexcept {
  switch (tap.kind) {
    case 1: {
      tap.angle += tap.hz / tap.rate_f;
      // Keeps only the fraction of a turn; a growing angle would lose float precision.
      tap.angle -= std::trunc(tap.angle);
      return tap.level * std::sin(kTwoPi * tap.angle);
    }
    case 2: {
      // Xorshift state: zero would map to zero for good, so it must start nonzero.
      std::uint32_t n = tap.noise;
      n ^= n << 13;
      n ^= n >> 17;
      n ^= n << 5;
      tap.noise = n;
      const float white = static_cast<float>(n) / 4294967296.0f * 2.0f - 1.0f;
      auto& b = tap.pink;
      b[0] = 0.99765f * b[0] + 0.0990460f * white;
      b[1] = 0.96300f * b[1] + 0.2965164f * white;
      b[2] = 0.57000f * b[2] + 1.0526913f * white;
      const float pink = b[0] + b[1] + b[2] + 0.1848f * white;
      return std::clamp(tap.level * (pink / 1.71f) * 0.70710677f, -1.0f, 1.0f);
    }
    case 3: {
      const double secs = static_cast<double>(std::max(tap.secs, 0.1f));
      return sweep_sample(tap, secs, period_of(secs * static_cast<double>(tap.rate_f)));
    }
    case 4:
      // The period is half a second but the sound lasts 0.1 s: at 44.1 kHz, 4410 samples of sweep,
      // then silence up to 22050.
      return sweep_sample(tap, kChirpSecs, period_of(static_cast<double>(tap.rate_f) * 0.5));
    default:
      return 0.0f;
  }
}

// The switch fade of one sample; a waiting change is applied at silence.
void switch_step(OscTap& tap) noexcept {
  if (tap.pending.kind == kNothing) {
    tap.switch_gain = std::min(tap.switch_gain + tap.switch_step, 1.0f);
    return;
  }
  // At 48 kHz the step is 1/144, so a full fade takes about 144 samples before the change below is
  // applied.
  if (tap.switch_gain > tap.switch_step) {
    tap.switch_gain -= tap.switch_step;
    return;
  }
  const OscPending p = tap.pending;
  tap.switch_gain = 0.0f;
  if (std::isfinite(p.hz)) tap.hz = p.hz;
  if (p.kind != tap.kind) tap.sweep_count = 0;
  if (p.level_db != tap.level_db)
    tap.level = std::isfinite(p.level_db) ? proto::db_to_gain(p.level_db) : 0.0f;
  tap.secs = p.secs;
  tap.level_db = p.level_db;
  tap.kind = p.kind;
  tap.kind_seen = p.kind;
  tap.pending.kind = kNothing;
}

}  // namespace

std::uint8_t osc_kind(std::uint8_t signal) noexcept {
  return signal < 4 ? static_cast<std::uint8_t>(signal + 1) : 1;
}

float osc_switch_step(std::uint64_t rate) noexcept {
  return 1.0f / static_cast<float>(std::max<std::uint64_t>(1, rate * 3 / 1000));
}

void generate_osc(OscTap& tap, std::uint32_t frames, float dt) noexcept {
  frames = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(tap.buf.size()));
  if (!tap.rt) {
    std::fill_n(tap.buf.begin(), frames, 0.0f);
    return;
  }
  OscRt& rt = *tap.rt;
  // Read before advance, so the block ramps from the old level towards the new one.
  const float g0 = rt.level.current.load();
  const float g1 = rt.level.advance(dt);

  const float hz = rt.hz.load();
  const float secs = rt.secs.load();
  const std::uint8_t k = osc_kind(rt.signal.load(std::memory_order_relaxed));
  // kind_seen stays at the old kind until the change is applied, so each block of the fade comes
  // back here and refreshes pending with the latest controls.
  if (k != tap.kind_seen && g0 != 0.0f) {
    tap.pending = OscPending{hz, secs, -20.0f, k};
  } else {
    // Also reached when the signal returns to the playing kind in mid-fade: the change is dropped
    // and the gain climbs again from where it stands.
    tap.pending.kind = kNothing;
    tap.kind_seen = k;
    // A NaN here would enter the accumulated angle and never leave it.
    if (std::isfinite(hz)) tap.hz = hz;
    if (k != tap.kind) tap.sweep_count = 0;
    if (tap.level_db != -20.0f) tap.level = 0.1f;
    tap.secs = secs;
    tap.level_db = -20.0f;
    tap.kind = k;
  }

  float peak = 0.0f;
  const float n = static_cast<float>(std::max<std::uint32_t>(frames, 1));
  for (std::uint32_t i = 0; i < frames; ++i) {
    switch_step(tap);
    const float v = generate(tap);
    const float out = v * (g0 + (g1 - g0) * static_cast<float>(i) / n) * tap.switch_gain;
    tap.buf[i] = out;
    peak = std::fmax(peak, std::fabs(out));
  }
  if (peak > 0.0f) rt.meter.raise(peak);
}

void generate_oscs(Plan& plan, std::uint32_t frames, float dt) noexcept {
  for (OscTap& tap : plan.osc_taps) generate_osc(tap, frames, dt);
}

}  // namespace engine::plan
