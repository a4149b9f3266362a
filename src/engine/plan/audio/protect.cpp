/*
 * Runs limiters over a block's outputs, soft-clips those no limiter engaged, and works out at
 * assembly which outputs must be handled together. `advance_limiters` copies each record's ramp
 * values into `limiter_state`; the shared loop `protect_each` only reads them there, so the
 * advance comes first, and `unadvance_limiters` restores the ramps from the same copy.
 * `protect_all` raises the reduction meters directly, while `protect_group` normally parks
 * reductions in the plan until `publish_out_meters` merges them. `group_outputs` builds the index
 * lists and sizes the per-block arrays that the group path depends on.
 */
#include "src/engine/plan/audio/protect.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <variant>

namespace engine::plan {

namespace {

// A NaN fails the `> 0` test and infinity is capped at the largest float, so the meter is only
// raised by a finite positive number.
void raise_reduction(Plan& plan, std::size_t s, float r) noexcept {
  if (r > 0.0f && s < plan.limiters.size() && plan.limiters[s])
    plan.limiters[s]->reduction.raise(std::min(r, std::numeric_limits<float>::max()));
}

// Outputs `js` in ascending order, limiters first, then the soft clipper. With `held`, output
// j's reduction goes into held[j] for `publish_out_meters` rather than into the meter.
template <class Indexes>
bool protect_each(Plan& plan, std::span<Buf> outs, const Indexes& js, std::uint32_t frames,
                  Scratch& scratch, float* held = nullptr) noexcept {
  const auto meter = [&](std::size_t j, std::size_t s, float r) {
    if (held)
      held[j] = std::max(held[j], r);
    else
      raise_reduction(plan, s, r);
  };
  const std::size_t count = outs.size();
  // Outputs past the end of `out_limits` have no limiter and are left to the soft clipper below.
  const std::size_t limited = std::min(plan.out_limits.size(), count);
  auto samples = [&](std::size_t j) {
    return std::span<float>(outs[j].data(), std::min<std::size_t>(frames, outs[j].size()));
  };

  for (const std::size_t j : js) {
    if (j >= limited) continue;
    OutLimit& l = plan.out_limits[j];
    const std::size_t s = l.limiter_index;
    if (s >= plan.limiter_state.size()) {
      l.engaged = false;  // no limiter record: the soft clipper protects it
      continue;
    }
    const std::array<float, 7>& v = plan.limiter_state[s];
    const std::uint64_t p = l.partner;
    // An index out of range or the output's own counts as no partner, so such an output is limited
    // alone.
    const bool paired = p < count && p < plan.out_limits.size() && p != j;
    // A partner before this output processed it already, when it ran at all this block.
    if (paired && p < j && plan.out_limits[p].running && plan.out_limits[p].partner == j) continue;

    // `v[0]` and `v[1]` are the on ramp before and after this block. Testing both keeps a limiter
    // engaged through the block that fades it out: 1 to 0 is still engaged, 0 to 0 is not.
    l.engaged = v[0] > 0.0f || v[1] > 0.0f;
    // An off limiter is bypassed only with no look-ahead. With a look-ahead it goes on processing,
    // because its delay has to stay in the signal.
    if (!l.engaged && l.look == 0 && l.limiter->look_after() == 0) {
      if (l.running) {
        // Reset once, on the first idle block after running, so the limiter later starts without
        // its old gain.
        l.limiter->reset();
        l.running = false;
      }
      // The samples pass unchanged but still enter the limiter's history, which is therefore
      // current when it is turned on again.
      l.limiter->record(samples(j));
      continue;
    }
    l.running = true;
    // Also taken when the partner comes earlier but did not process this output; the empty span
    // means no partner signal.
    if (!paired || p < j) {
      meter(j, s, l.limiter->process(samples(j), {}, v));
      continue;
    }
    OutLimit& partner = plan.out_limits[p];
    const std::span<float> a = samples(j);
    const std::span<float> b = samples(p);
    // The first `process` call rewrites `a` in place, and the partner must still see `a` as it
    // was. The copies live in `scratch`, which is why groups running at once cannot share one.
    Buf& copy_a = scratch.work[0];
    Buf& copy_b = scratch.work[1];
    std::copy(a.begin(), a.end(), copy_a.begin());
    std::copy(b.begin(), b.end(), copy_b.begin());
    meter(j, s, l.limiter->process(a, std::span<const float>(copy_b.data(), b.size()), v));
    // The loop skips the partner when it reaches it, so its flags are set here; the clipper pass
    // below reads `engaged`.
    partner.engaged = l.engaged;
    partner.running = true;
    meter(p, s, partner.limiter->process(b, std::span<const float>(copy_a.data(), a.size()), v));
  }

  bool clipped = false;
  for (const std::size_t j : js) {
    // The test is on `engaged`, not `running`: an output that is only being delayed by an off
    // limiter is still clipped.
    if (j >= count || (j < plan.out_limits.size() && plan.out_limits[j].engaged)) continue;
    // The call stands left of `||`, so an earlier clipped output never short-circuits the clipping
    // of a later one.
    clipped = dsp::soft_clip(samples(j)) || clipped;
  }
  return clipped;
}

// Union-find over the output stage's slots.
std::uint32_t root(std::vector<std::uint32_t>& up, std::uint32_t x) noexcept {
  while (up[x] != x) x = up[x] = up[up[x]];
  return x;
}

}  // namespace

void advance_limiters(Plan& plan, float dt) noexcept {
  const std::size_t n = std::min(plan.limiters.size(), plan.limiter_state.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::array<float, 7>& v = plan.limiter_state[i];
    if (!plan.limiters[i]) {
      // A missing record reads as off, with ceiling 1, so outputs that name it go to the soft
      // clipper.
      v = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
      continue;
    }
    LimiterRt& rt = *plan.limiters[i];
    // Each `value()` is read before its `advance()`: even slots hold the start of the block, odd
    // slots its end. `unadvance_limiters` relies on that order.
    v[0] = rt.on.value();
    v[1] = rt.on.advance(dt);
    v[2] = rt.ceiling.value();
    v[3] = rt.ceiling.advance(dt);
    v[4] = rt.pairs.value();
    v[5] = rt.pairs.advance(dt);
    v[6] = rt.release_coef.load();
  }
}

void unadvance_limiters(Plan& plan) noexcept {
  const std::size_t n = std::min(plan.limiters.size(), plan.limiter_state.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!plan.limiters[i]) continue;
    // Only the audio side writes `current`; the values before the advance are kept in the
    // block's state (what the output groups still running beside the tail read).
    const std::array<float, 7>& v = plan.limiter_state[i];
    LimiterRt& rt = *plan.limiters[i];
    rt.on.current.store(v[0]);
    rt.ceiling.current.store(v[2]);
    rt.pairs.current.store(v[4]);
  }
}

bool protect_group(Plan& plan, std::span<Buf> outs, std::span<const std::uint32_t> group,
                   std::uint32_t frames, Scratch& scratch) noexcept {
  // Reductions are parked only when there is an entry for every output; otherwise they go to the
  // meters directly.
  float* held =
      plan.out_block_reduction.size() >= outs.size() ? plan.out_block_reduction.data() : nullptr;
  return protect_each(plan, outs, group, frames, scratch, held);
}

void publish_out_meters(Plan& plan, bool meters) noexcept {
  const std::size_t n = std::min(plan.out_block_peak.size(), plan.out_block_reduction.size());
  for (std::size_t j = 0; j < n; ++j) {
    if (float& r = plan.out_block_reduction[j]; r > 0.0f) {
      if (j < plan.out_limits.size()) raise_reduction(plan, plan.out_limits[j].limiter_index, r);
      // Cleared even when no limiter record took it, since `protect_each` keeps the maximum and
      // would carry it into the next block.
      r = 0.0f;
    }
    if (float& v = plan.out_block_peak[j]; v > 0.0f) {
      if (meters && plan.out_meters.peaks && j < plan.out_meters.peaks->size())
        (*plan.out_meters.peaks)[j].raise(v);
      // Cleared whether or not meters are watched, so an old peak cannot surface once watching
      // starts.
      v = 0.0f;
    }
  }
}

namespace {
// The outputs 0 to n - 1 for protect_each's loop (clang 14 cannot instantiate libstdc++ 12's
// iota_view, and the fuzz build compiles this file with clang).
struct FirstN {
  std::size_t n;
  struct It {
    std::size_t i;
    std::size_t operator*() const noexcept { return i; }
    It& operator++() noexcept {
      ++i;
      return *this;
    }
    bool operator!=(const It& o) const noexcept { return i != o.i; }
  };
  It begin() const noexcept { return {0}; }
  It end() const noexcept { return {n}; }
};
}  // namespace

bool protect_all(Plan& plan, std::span<Buf> outs, std::uint32_t frames) noexcept {
  return protect_each(plan, outs, FirstN{outs.size()}, frames, plan.scratch);
}

void protect_outputs(Plan& plan, std::span<Buf> outs, std::uint32_t frames, float dt) noexcept {
  advance_limiters(plan, dt);
  // `protect_all` must stay the left operand: with `clips` tested first, a plan without a counter
  // would go unprotected.
  if (protect_all(plan, outs, frames) && plan.clips)
    plan.clips->fetch_add(1, std::memory_order_relaxed);
}

void group_outputs(Plan& p, std::uint64_t outputs) {
  const std::uint64_t taps = p.rec ? p.rec->taps.size() : 0;
  // Slots number the outputs first, then the taps: with 4 outputs, tap 1 is slot 5.
  std::vector<std::uint32_t> up(outputs + taps);
  std::iota(up.begin(), up.end(), 0u);
  const auto join = [&](std::uint64_t a, std::uint64_t b) { up[root(up, a)] = root(up, b); };
  // The first slot an out edge writes, or none (a node edge, or no valid destination).
  std::vector<std::uint64_t> slot_of(p.out_edges.size(), kNone);
  for (std::size_t i = 0; i < p.out_edges.size(); ++i) {
    const PEdge& e = p.out_edges[i];
    std::uint64_t c = 0, count = 0, base = 0;
    if (const auto* hw = std::get_if<edge_end::HwOut>(&e.key.to)) {
      c = hw->channels;
      count = outputs;
    } else if (const auto* r = std::get_if<edge_end::RecTrack>(&e.key.to)) {
      c = r->channels;
      count = taps;
      base = outputs;
    }
    // `dest > count` is tested before the subtraction, which could otherwise wrap. With 4 outputs,
    // a stereo edge at 2 fits (2 <= 2), while one at 3 does not (2 > 1) and goes to `out_loose`.
    if (c == 0 || c > 2 || e.dest == kNone || e.dest > count || c > count - e.dest) {
      if (c != 0) p.out_loose.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    slot_of[i] = base + e.dest;
    for (std::uint64_t k = 1; k < c; ++k) join(base + e.dest, base + e.dest + k);
  }
  // A link named by one side is enough to join both, so a pair is never split between groups.
  for (std::uint64_t j = 0; j < outputs && j < p.out_limits.size(); ++j)
    if (const std::uint64_t q = p.out_limits[j].partner; q < outputs && q < p.out_limits.size())
      join(j, q);

  // Groups in the order of their first slot; edges in plan order, slots ascending.
  std::vector<std::uint64_t> group_of(up.size(), kNone);
  // Every slot gets a group, even one without edges. With 4 outputs and only 0 and 2 joined, the
  // groups are {0, 2}, {1} and {3}.
  for (std::uint64_t x = 0; x < up.size(); ++x) {
    const std::uint32_t r = root(up, static_cast<std::uint32_t>(x));
    if (group_of[r] == kNone) {
      group_of[r] = p.out_groups.size();
      p.out_groups.emplace_back();
    }
  }
  // Appends one kind of list for all groups to the shared `out_group_items` and stores each
  // group's half-open range. Lists of 2 and 1 items added at size 5 get the ranges 5 to 7 and 7 to
  // 8.
  const auto fill = [&](auto&& each, std::uint32_t OutGroup::*at, std::uint32_t OutGroup::*end) {
    std::vector<std::vector<std::uint32_t>> items(p.out_groups.size());
    each(items);
    for (std::size_t g = 0; g < items.size(); ++g) {
      p.out_groups[g].*at = static_cast<std::uint32_t>(p.out_group_items.size());
      p.out_group_items.insert(p.out_group_items.end(), items[g].begin(), items[g].end());
      p.out_groups[g].*end = static_cast<std::uint32_t>(p.out_group_items.size());
    }
  };
  fill(
      [&](auto& items) {
        for (std::size_t i = 0; i < slot_of.size(); ++i)
          if (slot_of[i] != kNone)
            items[group_of[root(up, static_cast<std::uint32_t>(slot_of[i]))]].push_back(
                static_cast<std::uint32_t>(i));
      },
      &OutGroup::edges, &OutGroup::edges_end);
  // Visiting outputs in ascending order gives each group the ascending list `protect_group`
  // requires.
  fill(
      [&](auto& items) {
        for (std::uint64_t j = 0; j < outputs; ++j)
          items[group_of[root(up, static_cast<std::uint32_t>(j))]].push_back(
              static_cast<std::uint32_t>(j));
      },
      &OutGroup::outs, &OutGroup::outs_end);
  // The `outputs` offset serves only the slot lookup; the stored tap numbers start at 0.
  fill(
      [&](auto& items) {
        for (std::uint64_t t = 0; t < taps; ++t)
          items[group_of[root(up, static_cast<std::uint32_t>(outputs + t))]].push_back(
              static_cast<std::uint32_t>(t));
      },
      &OutGroup::taps, &OutGroup::taps_end);
  // Sized at assembly, so the block functions only write existing entries.
  p.out_group_clipped.assign(p.out_groups.size(), 0);
  p.out_block_peak.assign(outputs, 0.0f);
  p.out_block_reduction.assign(outputs, 0.0f);
  p.out_group_outs = outputs;
  p.out_group_taps = taps;
}

}  // namespace engine::plan
