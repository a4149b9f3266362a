// The block cycle: one block of the whole plan, on the thread that drives the audio.

#include <time.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>

#include "platform/rt/role.hpp"
#include "src/engine/plan/exchange.hpp"
#include "src/engine/plan/osc.hpp"
#include "src/engine/plan/process.hpp"
#include "src/engine/plan/protect.hpp"

namespace engine::plan {

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) noexcept {
  return a > kU32Max - b ? kU32Max : a + b;
}

std::uint64_t now_ns() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint8_t law_of(std::uint32_t v) noexcept {
  return v > 3 ? std::uint8_t{1} : static_cast<std::uint8_t>(v);
}

float peak_of(const float* x, std::uint64_t n) noexcept {
  float p = 0.0f;
  for (std::uint64_t i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

void clear_non_finite(float* x, std::uint64_t n) noexcept {
  for (std::uint64_t i = 0; i < n; ++i)
    if ((std::bit_cast<std::uint32_t>(x[i]) & 0x7F800000u) == 0x7F800000u) x[i] = 0.0f;
}

// What a unit needs while its level runs; the pool keeps its own copy, which units of a level
// abandoned at its deadline go on reading after the block cycle has returned.
struct RunCtx {
  Plan* plan = nullptr;
  std::uint64_t finished = 0;
};

// Node i, with the first `finished` nodes done this block; its live twin counts when it ran
// earlier on this thread (from node `own` on).
void run_node(Plan& p, std::uint64_t i, std::uint64_t finished, std::uint64_t own,
              Scratch& scratch) noexcept {
  Node& node = p.nodes[i];
  const Node* twin = nullptr;
  if (node.live_twin && *node.live_twin < i && *node.live_twin >= own)
    twin = &p.nodes[*node.live_twin];
  process_node(node, std::span<const Node>(p.nodes.data(), finished), twin, p.hw_ins, scratch,
               p.ctx.info);
}

void run_unit(const void* c, std::uint64_t u, void* s) {
  Scratch& scratch = *static_cast<Scratch*>(s);
  const auto& ctx = *static_cast<const RunCtx*>(c);
  Plan& p = *ctx.plan;
  const auto [a, b] = p.units[u];
  for (std::uint64_t i = a; i < b && i < p.nodes.size(); ++i)
    run_node(p, i, ctx.finished, a, scratch);
}

// Where an out edge writes: the outputs, the recorder's taps, or nowhere (a node edge).
std::uint64_t dest_channels(const EdgeKey& k, bool& to_rec, bool& to_node) noexcept {
  to_rec = false;
  to_node = false;
  if (const auto* hw = std::get_if<edge_end::HwOut>(&k.to)) return hw->channels;
  if (const auto* r = std::get_if<edge_end::RecTrack>(&k.to)) {
    to_rec = true;
    return r->channels;
  }
  to_node = true;
  return 0;
}

}  // namespace

std::atomic<std::uint32_t>& block_tick() noexcept {
  static std::atomic<std::uint32_t> tick{0};
  return tick;
}

bool process_with(Plan& p, pool::Pool* pool, std::uint64_t deadline_ns, Chans ins, Chans outs,
                  std::uint64_t frames, float dt) noexcept {
  CV_EXPECT_ROLE(rt::Role::Audio, "plan::process_with");
  const std::uint64_t n = std::min<std::uint64_t>(frames, kBlock);

  // 1-2. Clock, tick, pan law.
  const std::uint64_t t0 = now_ns();
  block_tick().fetch_add(1, std::memory_order_relaxed);
  const std::uint8_t law = p.pan_law ? law_of(p.pan_law->load(std::memory_order_relaxed)) : 1;
  const std::uint8_t law_was = law_of(p.pan_law_seen);
  p.pan_law_seen = law;

  // 3. Outputs and recorder taps start silent.
  for (auto& o : outs) std::fill_n(o.data(), std::min<std::uint64_t>(n, o.size()), 0.0f);
  if (p.rec)
    for (Buf& t : p.rec->taps) std::fill_n(t.data(), n, 0.0f);

  // 4. Oscillators.
  generate_oscs(p, static_cast<std::uint32_t>(n), dt);

  // 5. Hardware input rings.
  for (HwIn& h : p.hw_ins) {
    if (h.ring.buf.empty()) continue;
    const float* src = nullptr;
    if (h.osc && *h.osc < p.osc_taps.size())
      src = p.osc_taps[*h.osc].buf.data();
    else if (h.flat < ins.size())
      src = ins[h.flat].data();
    const std::uint64_t m = h.ring.mask();
    for (std::uint64_t i = 0; i < n; ++i) h.ring.buf[(h.ring.pos + i) & m] = src ? src[i] : 0.0f;
    h.ring.pos += n;
  }

  // 6. Input meters.
  if (p.in_meters.window && p.in_meters.peaks) {
    const std::uint64_t w = p.in_meters.window->load(std::memory_order_relaxed);
    if (w != 0) {
      const std::uint64_t first = w >> 32, end = w & 0xFFFFFFFFu;
      for (std::uint64_t i = first; i < end && i < ins.size(); ++i) {
        if (i - first >= p.in_meters.peaks->size()) break;
        (*p.in_meters.peaks)[i - first].raise(peak_of(ins[i].data(), n));
      }
    }
  }

  // 7. Plug-in host returns.
  read_returns(p, n);

  // 8.
  p.prep_ns = now_ns() - t0;
  p.blocks += 1;
  BlockInfo& info = p.ctx.info;
  info.frames = static_cast<std::uint32_t>(n);
  info.dt = dt;
  info.fade_frames = std::max<std::uint32_t>(p.fade_frames, 1);
  info.ramp_frames = p.ramp_frames;
  info.blocks = p.blocks;
  info.pole_150ms = p.pole_150ms;
  info.pole_5ms = p.pole_5ms;
  info.pole_50ms = p.pole_50ms;
  info.pan_law_was = law_was;
  info.pan_law = law;

  // 9. Nodes: by levels through the pool, else one after the other.
  if (pool && pool->scratch() && !p.levels.empty()) {
    for (std::uint64_t L = 0; L < p.levels.size(); ++L) {
      const auto [first, end] = p.levels[L];
      const RunCtx ctx{&p, first < p.units.size() ? p.units[first].first : p.nodes.size()};
      const std::uint64_t t = now_ns();
      bool ok = true;
      if (end == first + 1)
        pool->run_inline(ctx, &run_unit, first);
      else if (end > first + 1)
        ok = pool->run_level(ctx, &run_unit, first, end, deadline_ns);
      if (L < p.level_ns.size()) p.level_ns[L] = now_ns() - t;
      if (!ok) {
        p.late_level = L;
        record_outputs(p, outs, true);
        wake_deferred(p);
        return false;
      }
    }
  } else {
    for (std::uint64_t i = 0; i < p.nodes.size(); ++i) run_node(p, i, i, 0, p.scratch);
  }

  // 10. Hosts whose wake waited for the whole block.
  wake_deferred(p);

  // 11. Output edges.
  const std::uint32_t ff = info.fade_frames;
  for (PEdge& e : p.out_edges) {
    bool to_rec = false, to_node = false;
    const std::uint64_t c = dest_channels(e.key, to_rec, to_node);
    if (to_node) continue;
    float* dest[2] = {nullptr, nullptr};
    std::uint64_t count = 0;
    if (to_rec) {
      count = p.rec ? p.rec->taps.size() : 0;
      if (e.dest != kNone && c <= 2 && e.dest <= count && c <= count - e.dest)
        for (std::uint64_t k = 0; k < c; ++k) dest[k] = p.rec->taps[e.dest + k].data();
    } else {
      count = outs.size();
      if (e.dest != kNone && c <= 2 && e.dest <= count && c <= count - e.dest)
        for (std::uint64_t k = 0; k < c; ++k) dest[k] = outs[e.dest + k].data();
    }
    if (c > 0 && dest[c - 1] != nullptr) {
      run_edge(e, p.hw_ins, p.nodes, p.scratch, p.scratch.spare, dt,
               std::span<float* const>(dest, c), static_cast<std::uint32_t>(n), ff, law_was, law);
    } else if (e.fade != 0) {
      const std::uint32_t lim = sat_add(e.fade_at, ff);
      if (e.progress < lim)
        e.progress = std::min(sat_add(e.progress, static_cast<std::uint32_t>(n)), lim);
    }
  }

  // 12. Nothing that is not a number reaches the limiters, meters or the device.
  for (auto& o : outs) clear_non_finite(o.data(), std::min<std::uint64_t>(n, o.size()));
  if (p.rec)
    for (Buf& t : p.rec->taps) clear_non_finite(t.data(), n);

  // 13. Output protection.
  protect_outputs(p, outs, static_cast<std::uint32_t>(n), dt);

  // 14. Output meters.
  if (p.out_meters.window && p.out_meters.peaks &&
      p.out_meters.window->load(std::memory_order_relaxed) != 0)
    for (std::uint64_t j = 0; j < outs.size() && j < p.out_meters.peaks->size(); ++j)
      (*p.out_meters.peaks)[j].raise(peak_of(outs[j].data(), n));

  // 15. Recorder.
  record_outputs(p, outs, false);

  // 16. Settle once every leaving edge has faded.
  if (p.has_ghosts && p.settled) {
    bool fading = false;
    const auto check = [&](const PEdge& e) {
      if (e.ghost && e.fade != 0 && e.progress < sat_add(e.fade_at, ff)) fading = true;
    };
    for (const Node& node : p.nodes)
      for (const PEdge& e : node.in_edges) check(e);
    for (const PEdge& e : p.out_edges) check(e);
    if (!fading) p.settled->store(p.generation, std::memory_order_relaxed);
  }
  return true;
}

}  // namespace engine::plan
