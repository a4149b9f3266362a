#include "src/engine/dsp/limiter.hpp"

#include <algorithm>
#include <cmath>

namespace engine::dsp {

Limiter::Limiter() : history(kHistory, 0.0f), needs(kQueue, Need{0, 1.0f}), avg(kHistory, 1.0f) {}

namespace {

// A gain rounded toward zero: rounding to nearest could land a limited sample one step above
// the ceiling.
float down(double v) noexcept {
  const float f = static_cast<float>(v);
  return static_cast<double>(f) > v ? std::nextafter(f, 0.0f) : f;
}

}  // namespace

float Limiter::need(float x, float ceiling) noexcept {
  const float ax = std::fabs(x);
  if (!(ax > ceiling)) return 1.0f;
  return down(static_cast<double>(ceiling) / static_cast<double>(ax) *
              static_cast<double>(kNeedScale));
}

namespace {

// x mod kQueue for x below twice kQueue (head and len stay below it): a compare, where the
// remainder was a multiply on every sample's dependency chain.
std::uint64_t wrap(std::uint64_t x) noexcept {
  return x >= Limiter::kQueue ? x - Limiter::kQueue : x;
}

}  // namespace

float Limiter::push_need(std::uint64_t index, float n) noexcept {
  while (len > 0 && needs[wrap(head + len - 1)].need >= n) --len;
  // Only needs that compare as no smaller (NaN) could outgrow the window; the oldest goes.
  if (len == kQueue) {
    head = wrap(head + 1);
    --len;
  }
  needs[wrap(head + len)] = Need{index, n};
  ++len;
  const std::uint64_t cutoff = index >= look ? index - look : 0;
  while (len >= 2 && needs[head].index < cutoff) {
    head = wrap(head + 1);
    --len;
  }
  return needs[head].need;
}

void Limiter::set_look(std::uint64_t new_look, float ceiling) noexcept {
  const std::uint64_t n = std::min(new_look, kMaxLook);
  float g = 1.0f;
  for (std::uint64_t k = 1; k <= n; ++k) {
    const float nd = need(history[(pos - k) & (kHistory - 1)], ceiling);
    if (nd < g) g = nd;  // a NaN need is passed over
  }
  look = n;
  head = 0;
  len = 0;
  push_need(count == 0 ? 0 : count - 1, g);
  std::fill_n(avg.begin(), n, g);
  ones = g == 1.0f ? n : 0;
  avg_pos = 0;
  sum = static_cast<double>(n) * static_cast<double>(g);
  gain = std::min(gain, static_cast<double>(g));
}

void Limiter::reset() noexcept {
  gain = 1.0;
  pending.reset();
  fade = 1.0f;
  look = 0;
  head = 0;
  len = 0;
  push_need(count == 0 ? 0 : count - 1, 1.0f);
  avg_pos = 0;
  sum = 0.0;
}

namespace {

// Where sample i of a block of `frames` lies along a block value's move (its last sample at 1).
float along(std::size_t i, float frames) noexcept {
  return static_cast<float>(i + 1) / frames;
}
float ramp(float from, float to, float t) noexcept {
  return from + (to - from) * t;
}

// The limited sample: in double, rounded once, so it stays within its need of the ceiling;
// where the mix is above 0, clamped to kClipCeiling with a NaN made 0.
float limited(float m, double gain, float d, float f) noexcept {
  float y = static_cast<float>((static_cast<double>(m) * gain + static_cast<double>(1.0f - m)) *
                               static_cast<double>(d) * static_cast<double>(f));
  if (m > 0.0f && !(std::fabs(y) <= kClipCeiling))
    y = std::isnan(y) ? 0.0f : std::copysign(kClipCeiling, y);
  return y;
}

// A quiet block: no change pending or fading, a sliding minimum of one need of exactly 1, a box
// filter of needs of exactly 1 with no re-summing due within the block, the gain at the box's
// value, and no sample (nor the partner's) above its ceiling. Every need of the block is then 1.
bool quiet(const Limiter& l, std::span<const float> samples, std::span<const float> key,
           float ceiling_from, float ceiling_to) noexcept {
  const std::size_t n = samples.size();
  if (n == 0 || l.pending || l.fade != 1.0f || l.len != 1 || l.needs[l.head].need != 1.0f ||
      (l.look != 0 && (l.ones < l.look || l.resum + n >= 65536)))
    return false;
  const float g = l.look == 0 ? 1.0f : down(l.sum / static_cast<double>(l.look));
  if (l.gain != static_cast<double>(g)) return false;
  const bool keyed = key.size() >= n;
  const float frames = static_cast<float>(n);
  bool loud = false;
  for (std::size_t i = 0; i < n; ++i) {
    const float c = ramp(ceiling_from, ceiling_to, along(i, frames));
    loud |= std::fabs(samples[i]) > c;
    if (keyed) loud |= std::fabs(key[i]) > c;
  }
  return !loud;
}

}  // namespace

float Limiter::process(std::span<float> samples, std::span<const float> key, float ceiling_from,
                       float ceiling_to, float mix_from, float mix_to, float link_from,
                       float link_to, float release) noexcept {
  // Most outputs are quiet most of the time: the sliding minimum and the box filter then stay
  // where they are and the gain at its last value, so only the delay line, the counters and the
  // samples move, as `process_each` moves them, without its per-sample queue, average and
  // division.
  if (!quiet(*this, samples, key, ceiling_from, ceiling_to))
    return process_each(samples, key, ceiling_from, ceiling_to, mix_from, mix_to, link_from,
                        link_to, release);
  const std::size_t n = samples.size();
  const float frames = static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = samples[i];
    history[pos] = x;
    const float d = history[(pos - look) & (kHistory - 1)];
    pos = (pos + 1) & (kHistory - 1);
    samples[i] = limited(ramp(mix_from, mix_to, along(i, frames)), gain, d, fade);
  }
  count += n;
  needs[head].index = count - 1;
  if (look != 0) {
    avg_pos = (avg_pos + n) % look;
    resum += static_cast<std::uint32_t>(n);
    ones += n;
  }
  return std::max(0.0f, 1.0f - static_cast<float>(gain));
}

float Limiter::process_each(std::span<float> samples, std::span<const float> key,
                            float ceiling_from, float ceiling_to, float mix_from, float mix_to,
                            float link_from, float link_to, float release) noexcept {
  const std::size_t n = samples.size();
  const bool keyed = key.size() >= n && n > 0;
  const float frames = static_cast<float>(std::max<std::size_t>(n, 1));
  constexpr float kFadeStep = 1.0f / 48.0f;
  float result = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float t = along(i, frames);
    const float c = ramp(ceiling_from, ceiling_to, t);
    const float m = ramp(mix_from, mix_to, t);
    const float l = ramp(link_from, link_to, t);
    const float x = samples[i];
    float nd = need(x, c);
    if (keyed) {
      const float k = need(key[i], c);
      const float contribution = l < 1.0f ? l * (k - 1.0f) + 1.0f : k;
      if (contribution < nd) nd = contribution;
    }
    const float w = push_need(count, nd);
    float g = w;
    if (look != 0) {
      sum += static_cast<double>(w) - static_cast<double>(avg[avg_pos]);
      avg[avg_pos] = w;
      ones = w == 1.0f ? ones + 1 : 0;
      // avg_pos < look always (set_look starts it at 0): a compare, not a division by a
      // variable on the sample loop's dependency chain.
      if (++avg_pos == look) avg_pos = 0;
      if (++resum == 65536) {
        // The running sum drifts by rounding; start it again from the exact one.
        resum = 0;
        double exact = 0.0;
        for (std::uint64_t k = 0; k < look; ++k) exact += static_cast<double>(avg[k]);
        sum = exact;
      }
      g = down(sum / static_cast<double>(look));
    }
    // Reductions at once, recovery by the one-pole release; a NaN recovery keeps the new gain.
    const double gd = static_cast<double>(g);
    const double recovered = gain + (gd - gain) * static_cast<double>(release);
    gain = recovered < gd ? recovered : gd;

    history[pos] = x;
    const float d = history[(pos - look) & (kHistory - 1)];
    pos = (pos + 1) & (kHistory - 1);
    ++count;

    const float f = fade;
    if (pending) {
      fade = std::max(fade - kFadeStep, 0.0f);
      if (fade == 0.0f) {
        const Pending p = *pending;
        pending.reset();
        set_look(p.look, p.ceiling);
      }
    } else if (fade < 1.0f) {
      fade = std::min(fade + kFadeStep, 1.0f);
    }

    samples[i] = limited(m, gain, d, f);
    result = std::max(result, 1.0f - static_cast<float>(gain));
  }
  return result;
}

float Limiter::process(std::span<float> samples, std::span<const float> key,
                       const std::array<float, 7>& e) noexcept {
  return process(samples, key, e[2], e[3], e[0], e[1], e[4], e[5], e[6]);
}

void Limiter::record(std::span<const float> samples) noexcept {
  for (const float x : samples) {
    history[pos] = x;
    pos = (pos + 1) & (kHistory - 1);
  }
  count += samples.size();
}

bool soft_clip(std::span<float> samples) noexcept {
  bool changed = false;
  for (float& x : samples) {
    const float ax = std::fabs(x);
    if (!(ax > kClipKnee)) continue;
    const float y =
        std::min(kClipKnee + kClipSpan * std::tanh((ax - kClipKnee) / kClipSpan), kClipCeiling);
    const float out = std::copysign(y, x);
    changed = changed || out != x;
    x = out;
  }
  return changed;
}

}  // namespace engine::dsp
