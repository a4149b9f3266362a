/*
 * Runs a per-block loop through the strip record: the gain step glides a stored dB value toward a
 * target taken from the group's levels, and the level step then refreshes the member's own level
 * for the next block. Two parity slots keep the levels being read apart from those being written.
 * A live flag marks whether the strip has measured a level since it joined, and a quiet node
 * changes none of this state.
 */
#include "src/engine/plan/audio/automix.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/engine/dsp/fast_math.hpp"

namespace engine::plan {

namespace {

constexpr float kFloorDb = -40.0f;

// Squares c once per bit of n, so n = 5 multiplies c by c^4; n = 0 gives 1.
float power(float c, std::uint32_t n) noexcept {
  float r = 1.0f;
  for (; n != 0; n >>= 1, c *= c)
    if (n & 1) r *= c;
  return r;
}

// The member's level slot of a block parity. The record keeps one slot per parity, so that
// members on other threads never read a slot being written in the same block; a record with
// a single cell serves both parities.
template <class S>
auto& level_slot(S& s, std::uint32_t parity) noexcept {
  if constexpr (requires { s.automix_levels[parity]; })
    return s.automix_levels[parity];
  else
    return s.automix_levels;
}

template <class C>
void raise_reduction(C& cell, float v) noexcept {
  // The cap keeps an infinite reduction out of the cell.
  v = std::min(v, std::numeric_limits<float>::max());
  if constexpr (requires { cell.raise(v); }) {
    cell.raise(v);
  } else if (cell.load() < v) {
    cell.store(v);
  }
}

}  // namespace

float automix_gain_of(float db) noexcept {
  return dsp::fast_exp2(db / dsp::kDbPerOctave);
}

float automix_share_db(float share) noexcept {
  // Written negated so that a NaN share also lands on the floor. A share of 0.5 gives about -3.01
  // dB.
  if (!(share > 0.0f)) return kFloorDb;
  return std::max(0.5f * dsp::kDbPerOctave * dsp::fast_log2(share), kFloorDb);
}

void automix_gain(Node& node, const BlockInfo& block) noexcept {
  if (!node.strip) {
    node.automix_gain = {1.0f, 1.0f};
    return;
  }
  StripRt& s = *node.strip;
  const float cur = s.automix_db.load();
  if (!node.automix && cur == 0.0f) {
    node.automix_gain = {1.0f, 1.0f};
    // Clearing the flag makes a later join hold its gain until a fresh level exists.
    if (!node.quiet) s.automix_live.store(false, std::memory_order_relaxed);
    return;
  }
  if (node.quiet) {
    // Repeats the last stored ramp without advancing it.
    node.automix_gain = {automix_gain_of(s.automix_db_was.load()), automix_gain_of(cur)};
    return;
  }

  float target = 0.0f;
  if (node.automix) {
    s.automix_weight.advance(block.dt);
    const AutomixGroupRt& group = *node.automix;
    if (!s.automix_live.load(std::memory_order_relaxed)) {
      target = cur;  // holds until the member has a level
    } else if (!group.on.load(std::memory_order_relaxed)) {
      target = 0.0f;
    } else {
      // The parity of the previous block: block 7 reads slot 0, which block 6 wrote.
      const std::uint32_t p = (block.blocks % 2) ^ 1u;
      float total = 0.0f;
      for (const auto& m : group.members)
        if (m) total += level_slot(*m, p).load();
      const float own = level_slot(s, p).load();
      const float n = static_cast<float>(std::max<std::size_t>(group.members.size(), 1));
      // A silent group splits evenly, which also avoids dividing by zero: four members get 0.25
      // each.
      const float share = total < 1e-20f ? 1.0f / n : std::min(own / total, 1.0f);
      target = automix_share_db(share);
    }
  }

  const float pole = target > cur ? block.pole_5ms : block.pole_50ms;
  float next = target + (cur - target) * power(pole, block.frames);
  // Landing exactly on the target matters: after a member leaves its group, only an exact 0 dB
  // reaches the early unity return above.
  if (std::fabs(next - target) < 0.0001f || next == cur || !std::isfinite(next)) next = target;
  s.automix_db_was.store(cur);
  s.automix_db.store(next);
  if (next < 0.0f) raise_reduction(s.automix_reduction, -next);
  node.automix_gain = {automix_gain_of(cur), automix_gain_of(next)};
}

void automix_level(Node& node, const BlockInfo& block, float fader_end, float open_end) noexcept {
  if (!node.automix || node.quiet || !node.strip) return;
  StripRt& s = *node.strip;
  float env = s.automix_env.load();
  const std::uint32_t frames = block.frames;
  const std::size_t channels =
      std::min<std::size_t>({node.channels, node.carried->prefader_rings.size(), 2});
  if (node.channels == 0 || channels == 0) {
    env *= power(block.pole_150ms, frames);
  } else {
    const Ring& l = node.carried->prefader_rings[0];
    const Ring* r = channels == 2 ? &node.carried->prefader_rings[1] : nullptr;
    const std::uint64_t from = l.pos - frames;
    for (std::uint32_t i = 0; i < frames; ++i) {
      float x = std::fabs(l.at(from + i));
      if (r) x = std::fmax(x, std::fabs(r->at(r->pos - frames + i)));
      env = std::fmax(x, env * block.pole_150ms);  // a NaN sample is passed over
    }
  }
  if (!std::isfinite(env)) env = 0.0f;
  s.automix_env.store(env);
  const float weighted = env * fader_end * open_end * s.automix_weight.value();
  // Squared to a power: amplitudes 1 and 0.5 give shares 0.8 and 0.2.
  const float level = weighted * weighted;
  const std::uint32_t p = block.blocks % 2;
  if (s.automix_live.load(std::memory_order_relaxed)) {
    level_slot(s, p).store(level);
  } else {
    // The first level fills both slots, so neither parity offers one from before the join.
    level_slot(s, 0).store(level);
    level_slot(s, 1).store(level);
    s.automix_live.store(true, std::memory_order_relaxed);
  }
}

}  // namespace engine::plan
