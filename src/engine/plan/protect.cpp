/*
 * Runs each block's outputs through their limiters in place, then soft-clips those whose limiter
 * is not engaged. The limiter ramps advance once per block, before any output is processed, so
 * outputs sharing a limiter index read the same values from `limiter_state`. The `engaged` flags
 * set in the limiter pass decide what the clipping pass skips, so their order matters.
 */
#include "src/engine/plan/protect.hpp"

#include <algorithm>
#include <limits>

namespace engine::plan {

namespace {

// The limiter runtime records' ramps for this block: their value before and after the advance.
void advance_limiters(Plan& plan, float dt) noexcept {
  const std::size_t n = std::min(plan.limiters.size(), plan.limiter_state.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::array<float, 7>& v = plan.limiter_state[i];
    // An empty slot gets an "on" of 0 before and after, so its outputs do not engage and reach the
    // soft clipper.
    if (!plan.limiters[i]) {
      v = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
      continue;
    }
    LimiterRt& rt = *plan.limiters[i];
    v[0] = rt.on.value();
    v[1] = rt.on.advance(dt);
    v[2] = rt.ceiling.value();
    v[3] = rt.ceiling.advance(dt);
    v[4] = rt.pairs.value();
    v[5] = rt.pairs.advance(dt);
    v[6] = rt.release_coef.load();
  }
}

// The comparison also drops a NaN, and the min turns infinity into the largest finite float.
void meter(Plan& plan, std::size_t s, float r) noexcept {
  if (r > 0.0f && s < plan.limiters.size() && plan.limiters[s])
    plan.limiters[s]->reduction.raise(std::min(r, std::numeric_limits<float>::max()));
}

}  // namespace

void protect_outputs(Plan& plan, std::span<Buf> outs, std::uint32_t frames, float dt) noexcept {
  advance_limiters(plan, dt);
  const std::size_t count = outs.size();
  const std::size_t limited = std::min(plan.out_limits.size(), count);
  auto samples = [&](std::size_t j) {
    return std::span<float>(outs[j].data(), std::min<std::size_t>(frames, outs[j].size()));
  };

  for (std::size_t j = 0; j < limited; ++j) {
    OutLimit& l = plan.out_limits[j];
    const std::size_t s = l.limiter_index;
    if (s >= plan.limiter_state.size()) {
      l.engaged = false;  // no limiter record: the soft clipper protects it
      continue;
    }
    const std::array<float, 7>& v = plan.limiter_state[s];
    const std::uint64_t p = l.partner;
    const bool paired = p < count && p < plan.out_limits.size() && p != j;
    // A partner before this output processed it already, when it ran at all this block.
    if (paired && p < j && plan.out_limits[p].running && plan.out_limits[p].partner == j) continue;

    // Testing both ends of the ramp keeps the block that fades from 1 to 0 engaged.
    l.engaged = v[0] > 0.0f || v[1] > 0.0f;
    if (!l.engaged && l.look == 0 && l.limiter.look_after() == 0) {
      if (l.running) {
        l.limiter.reset();
        l.running = false;
      }
      l.limiter.record(samples(j));
      continue;
    }
    l.running = true;
    if (!paired || p < j) {
      meter(plan, s, l.limiter.process(samples(j), {}, v));
      continue;
    }
    // With outputs 0 and 1 paired, j = 0 processes both and j = 1 is skipped; both use the first
    // output's ramp values and meter.
    OutLimit& partner = plan.out_limits[p];
    const std::span<float> a = samples(j);
    const std::span<float> b = samples(p);
    Buf& copy_a = plan.scratch.work[0];
    Buf& copy_b = plan.scratch.work[1];
    // The first limiter gets `a` writable, so the partner's must read this earlier copy.
    std::copy(a.begin(), a.end(), copy_a.begin());
    std::copy(b.begin(), b.end(), copy_b.begin());
    meter(plan, s, l.limiter.process(a, std::span<const float>(copy_b.data(), b.size()), v));
    partner.engaged = l.engaged;
    partner.running = true;
    meter(plan, s, partner.limiter.process(b, std::span<const float>(copy_a.data(), a.size()), v));
  }

  bool clipped = false;
  for (std::size_t j = 0; j < count; ++j) {
    if (j < plan.out_limits.size() && plan.out_limits[j].engaged) continue;
    // The call stands left of `||` so that later outputs are still clipped after one has reported
    // true.
    clipped = dsp::soft_clip(samples(j)) || clipped;
  }
  // Counts at most one per block, however many outputs clipped.
  if (clipped && plan.clips) plan.clips->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace engine::plan
