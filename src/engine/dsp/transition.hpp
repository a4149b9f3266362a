#pragma once
// What every stock section shares on the audio side: the channels it works on in place, the
// block's transition fraction and the dry/wet crossfade law of its on and mix values.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace engine::dsp {

// The strip channels of one section call, processed in place. `right` is empty for a mono
// strip, else exactly as long as `left`; the block's frame count is left.size() (<= 1024).
struct Channels {
  std::span<float> left;
  std::span<float> right;

  std::size_t frames() const noexcept { return left.size(); }
  std::size_t count() const noexcept { return right.empty() ? 1 : 2; }
  std::span<float> channel(std::size_t c) const noexcept { return c == 0 ? left : right; }
};

// The fraction of a transition done in one block: min(frames / max(fade, 1), 1), where fade
// is the node's fade override when set, else the block's fade length.
inline float transition_k(std::uint32_t frames, std::uint32_t fade) noexcept {
  return std::min(static_cast<float>(frames) / static_cast<float>(std::max<std::uint32_t>(fade, 1)),
                  1.0f);
}

// One block of a transition: v + (target - v) * k, snapped to the target within 0.0001.
inline float approach(float v, float target, float k) noexcept {
  const float next = v + (target - v) * k;
  return std::fabs(next - target) < 0.0001f ? target : next;
}

// The value of a transition at frame i (from 0) of a block from `from` to `to`.
inline float at_frame(float from, float to, std::size_t i, std::size_t frames) noexcept {
  return from + (to - from) * static_cast<float>(i + 1) / static_cast<float>(frames);
}

// Crossfade weights of a mix value m: dry P = min(2(1 - m), 1)^2, wet Q = min(2m, 1)^2;
// m is clamped to 0..1 and a NaN counts as 1. Both are 1 at m = 0.5.
struct MixWeights {
  float dry = 0.0f;
  float wet = 1.0f;
};
inline MixWeights mix_weights(float m) noexcept {
  if (!(m >= 0.0f)) m = std::isnan(m) ? 1.0f : 0.0f;
  if (m > 1.0f) m = 1.0f;
  const float p = std::min(2.0f * (1.0f - m), 1.0f);
  const float q = std::min(2.0f * m, 1.0f);
  return {p * p, q * q};
}

}  // namespace engine::dsp
