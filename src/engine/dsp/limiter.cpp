#include "src/engine/dsp/limiter.hpp"

#include <algorithm>
#include <cmath>

namespace engine::dsp {

Limiter::Limiter() : history(kHistory, 0.0f), needs(kQueue, Need{0, 1.0f}), avg(kHistory, 1.0f) {}

float Limiter::need(float x, float ceiling) noexcept {
  const float ax = std::fabs(x);
  return ax > ceiling ? (ceiling / ax) * kNeedScale : 1.0f;
}

float Limiter::push_need(std::uint64_t index, float n) noexcept {
  while (len > 0 && needs[(head + len - 1) % kQueue].need >= n) --len;
  // Only needs that compare as no smaller (NaN) could outgrow the window; the oldest goes.
  if (len == kQueue) {
    head = (head + 1) % kQueue;
    --len;
  }
  needs[(head + len) % kQueue] = Need{index, n};
  ++len;
  const std::uint64_t cutoff = index >= look ? index - look : 0;
  while (len >= 2 && needs[head].index < cutoff) {
    head = (head + 1) % kQueue;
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

}  // namespace engine::dsp
