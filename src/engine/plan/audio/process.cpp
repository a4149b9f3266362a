// The block cycle: one block of the whole plan, on the thread that drives the audio.

#include <time.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>

#include "platform/rt/role.hpp"
#include "src/engine/plan/audio/exchange.hpp"
#include "src/engine/plan/audio/osc.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/engine/plan/audio/protect.hpp"
#include "src/engine/section/shared.hpp"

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

// Edge unit u: its edges' shares, each as if added to zeros, for a level whose first `finished`
// nodes are done.
void run_edge_unit(const void* c, std::uint64_t u, void* s) {
  Scratch& scratch = *static_cast<Scratch*>(s);
  const auto& ctx = *static_cast<const RunCtx*>(c);
  Plan& p = *ctx.plan;
  const EdgeUnit& eu = p.edge_units[u];
  Node& node = p.nodes[eu.node];
  const BlockInfo& b = p.ctx.info;
  const std::uint64_t chans = std::min<std::uint64_t>(node.channels, 2);
  const std::uint32_t ff = std::max<std::uint32_t>(b.fade_frames, 1);
  for (std::uint32_t k = eu.first; k < eu.end && k < node.in_edges.size(); ++k) {
    float* dest[2] = {node.staged[k][0].data(), node.staged[k][1].data()};
    run_edge(node.in_edges[k], p.hw_ins, std::span<const Node>(p.nodes.data(), ctx.finished),
             scratch, scratch.spare, b.dt, std::span<float* const>(dest, chans), b.frames, ff,
             b.pan_law_was, b.pan_law, true, b.rest_nodes);
  }
}

// Sum unit u: its frames of one channel of a staged node, the shares added in edge order. Each
// frame's sum starts at +0 and takes the shares one by one, as in place; 16 frames at a time
// are held in registers.
void run_sum_unit(const void* c, std::uint64_t u, void*) {
  const auto& ctx = *static_cast<const RunCtx*>(c);
  Plan& p = *ctx.plan;
  const SumUnit& su = p.sum_units[u];
  Node& node = p.nodes[su.node];
  const std::uint64_t n = p.ctx.info.frames;
  const auto cut = [n](std::uint64_t part) {
    return std::min<std::uint64_t>(n, (part * n / kSumParts + 15) & ~std::uint64_t{15});
  };
  const std::uint64_t a = cut(su.part);
  const std::uint64_t b = su.part + 1 == kSumParts ? n : cut(su.part + 1);
  float* out = node.output[su.channel].data();
  for (std::uint64_t f = a; f < b; f += 16) {
    float acc[16] = {};
    if (b - f >= 16) {
      for (const auto& share : node.staged) {
        const float* x = share[su.channel].data() + f;
        for (std::uint64_t i = 0; i < 16; ++i) acc[i] += x[i];
      }
      std::copy_n(acc, 16, out + f);
    } else {
      const std::uint64_t m = b - f;
      for (const auto& share : node.staged) {
        const float* x = share[su.channel].data() + f;
        for (std::uint64_t i = 0; i < m; ++i) acc[i] += x[i];
      }
      std::copy_n(acc, m, out + f);
    }
  }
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

// What the output stage's units read; the pool keeps its own copy.
struct OutCtx {
  Plan* plan = nullptr;
  Buf* outs = nullptr;
  std::uint64_t count = 0;
  std::uint32_t frames = 0;
  float dt = 0.0f;
  std::uint8_t law_was = 0;
  std::uint8_t law = 0;
  bool meters = false;
};

// One out edge into the outputs or the recorder's taps; without a valid destination only its
// fade advances.
void run_out_edge(const OutCtx& c, PEdge& e, Scratch& scratch) noexcept {
  Plan& p = *c.plan;
  bool to_rec = false, to_node = false;
  const std::uint64_t ch = dest_channels(e.key, to_rec, to_node);
  if (to_node) return;
  const std::uint32_t ff = p.ctx.info.fade_frames;
  float* dest[2] = {nullptr, nullptr};
  const std::uint64_t count = to_rec ? (p.rec ? p.rec->taps.size() : 0) : c.count;
  if (e.dest != kNone && ch <= 2 && e.dest <= count && ch <= count - e.dest)
    for (std::uint64_t k = 0; k < ch; ++k)
      dest[k] = to_rec ? p.rec->taps[e.dest + k].data() : c.outs[e.dest + k].data();
  if (ch > 0 && dest[ch - 1] != nullptr) {
    run_edge(e, p.hw_ins, p.nodes, scratch, scratch.spare, c.dt, std::span<float* const>(dest, ch),
             c.frames, ff, c.law_was, c.law, false, p.rest_nodes);
  } else if (e.fade != 0) {
    const std::uint32_t lim = sat_add(e.fade_at, ff);
    if (e.progress < lim) e.progress = std::min(sat_add(e.progress, c.frames), lim);
  }
}

void raise_out_meter(const OutCtx& c, std::uint64_t j) noexcept {
  if (j < c.plan->out_meters.peaks->size())
    (*c.plan->out_meters.peaks)[j].raise(
        peak_of(c.outs[j].data(), std::min<std::uint64_t>(c.frames, c.outs[j].size())));
}

// One output group: its edges, then nothing that is not a number reaches its limiters, meters
// or the device, then its protection and meters.
void run_out_group(const void* ctx, std::uint64_t g, void* s) {
  const OutCtx& c = *static_cast<const OutCtx*>(ctx);
  Scratch& scratch = *static_cast<Scratch*>(s);
  Plan& p = *c.plan;
  const OutGroup& G = p.out_groups[g];
  const std::uint32_t* items = p.out_group_items.data();
  for (std::uint32_t i = G.edges; i < G.edges_end; ++i)
    run_out_edge(c, p.out_edges[items[i]], scratch);
  for (std::uint32_t i = G.outs; i < G.outs_end; ++i)
    clear_non_finite(c.outs[items[i]].data(), std::min<std::uint64_t>(c.frames, c.outs[items[i]].size()));
  for (std::uint32_t i = G.taps; i < G.taps_end; ++i)
    clear_non_finite(p.rec->taps[items[i]].data(), c.frames);
  const std::span<const std::uint32_t> outs(items + G.outs, G.outs_end - G.outs);
  // Meters are kept for the block's end: a block that misses its deadline meters nothing.
  const bool keep = p.out_block_peak.size() >= c.count && p.out_block_reduction.size() >= c.count;
  if (keep)
    for (const std::uint32_t j : outs) p.out_block_reduction[j] = 0.0f;
  p.out_group_clipped[g] =
      protect_group(p, std::span<Buf>(c.outs, c.count), outs, c.frames, scratch) ? 1 : 0;
  if (!c.meters) return;
  for (const std::uint32_t j : outs) {
    if (!keep) {
      raise_out_meter(c, j);
      continue;
    }
    const float* x = c.outs[j].data();
    p.out_block_peak[j] = peak_of(x, std::min<std::uint64_t>(c.frames, c.outs[j].size()));
  }
}

// A level's node units [first, node_end) and after them the output groups that join it: unit
// node_end + k is group `out_group_order[groups + k]`.
struct LevelCtx {
  OutCtx out;
  std::uint64_t finished = 0;
  std::uint64_t node_end = 0;
  std::uint32_t groups = 0;
};
static_assert(sizeof(LevelCtx) <= pool::kContextBytes);

void run_level_unit(const void* c, std::uint64_t u, void* s) {
  const LevelCtx& l = *static_cast<const LevelCtx*>(c);
  if (u < l.node_end) {
    const RunCtx ctx{l.out.plan, l.finished};
    run_unit(&ctx, u, s);
  } else {
    run_out_group(&l.out, l.out.plan->out_group_order[l.groups + (u - l.node_end)], s);
  }
}

}  // namespace

std::atomic<std::uint32_t>& block_tick() noexcept {
  static std::atomic<std::uint32_t> tick{0};
  return tick;
}

bool runs_alone(const Plan& p, std::uint64_t frames) noexcept {
  return p.block_cost * std::min<std::uint64_t>(frames, kBlock) <= p.alone_below;
}

bool process_with(Plan& p, pool::Pool* pool, std::uint64_t deadline_ns, Chans ins, Chans outs,
                  std::uint64_t frames, float dt) noexcept {
  CV_EXPECT_ROLE(rt::Role::Audio, "plan::process_with");
  const std::uint64_t n = std::min<std::uint64_t>(frames, kBlock);
  // A small plan runs on this thread alone: the same outputs, without the pool's wake.
  if (runs_alone(p, n)) pool = nullptr;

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
    if (src) {
      h.ring.write(std::span<const float>(src, n));
    } else {
      const std::uint64_t m = h.ring.mask();
      for (std::uint64_t i = 0; i < n; ++i) h.ring.buf[(h.ring.pos + i) & m] = 0.0f;
      h.ring.pos += n;
    }
    // Edges from an input that has held only +0.0 for its whole ring read silence (`silent`).
    h.zero_frames = !src || plus_zeros(src, n) ? h.zero_frames + n : 0;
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
  // Read before any node reads its block: a publish after this is seen next block.
  const std::uint64_t published = section::published();
  info.sections_new = published != p.sections_seen;
  p.sections_seen = published;
  info.rest_nodes = p.rest_nodes;

  // 9. Nodes: by levels through the pool, else one after the other. An output group runs in
  // the pool run of the first level after the nodes it reads (its limiter records advanced
  // before any), or after the last level; the block's last pool run lets the workers sleep.
  const bool groups_fit =
      outs.size() == p.out_group_outs && (p.rec ? p.rec->taps.size() : 0) == p.out_group_taps;
  const bool by_levels = pool && pool->scratch() && groups_fit && p.out_groups.size() > 1 &&
                         p.out_cost > kInlineCost && p.level_groups.size() == p.levels.size() + 1;
  advance_limiters(p, dt);
  const OutCtx oc{&p,
                  outs.data(),
                  outs.size(),
                  static_cast<std::uint32_t>(n),
                  dt,
                  law_was,
                  law,
                  p.out_meters.window && p.out_meters.peaks &&
                      p.out_meters.window->load(std::memory_order_relaxed) != 0};
  if (groups_fit)
    for (const std::uint32_t i : p.out_loose) run_out_edge(oc, p.out_edges[i], p.scratch);
  const auto groups_at = [&](std::uint64_t L) -> std::pair<std::uint32_t, std::uint32_t> {
    if (!by_levels) return {0, 0};
    return p.level_groups[L];
  };
  const std::uint64_t final_stage = p.levels.size();
  const auto [final_from, final_end] = by_levels ? p.level_groups[final_stage]
                                                 : std::pair<std::uint32_t, std::uint32_t>{0, 0};
  const bool final_on_pool = by_levels && final_end > final_from + 1 &&
                             p.level_group_cost[final_stage] > kInlineCost;
  // Stage L's summed unit costs, when assembly made them for this run's units.
  const auto cost_of = [&](std::uint64_t L, std::uint64_t units,
                           bool staged = false) -> const std::uint64_t* {
    const std::vector<std::uint64_t>& c = staged ? p.stage_cost_staged : p.stage_cost;
    if (L >= p.stage_cost_at.size() || p.stage_cost_at[L] + units >= c.size()) return nullptr;
    return c.data() + p.stage_cost_at[L];
  };
  // Level L stages its many-edge nodes when one of them, in place, would cost more than
  // `stage_above` participants' shares of the level's pool run.
  const std::uint64_t participants = pool ? pool->workers() + 1 : 1;
  const auto stages_edges = [&](std::uint64_t L, std::uint64_t units) {
    if (L >= p.level_heaviest.size() || p.level_heaviest[L] == 0 ||
        L >= p.edge_levels.size() || p.edge_levels[L].second == p.edge_levels[L].first)
      return false;
    const std::uint64_t* c = cost_of(L, units);
    const std::uint64_t whole = c ? c[units] - c[0] : 0;
    return p.level_heaviest[L] * participants > p.stage_above * whole;
  };
  info.edges_staged = false;
  if (pool && pool->scratch() && !p.levels.empty()) {
    const auto on_pool = [&](std::uint64_t L) {
      const auto [first, end] = p.levels[L];
      const auto [g0, g1] = groups_at(L);
      const std::uint64_t cost = (L < p.level_cost.size() ? p.level_cost[L] : kInlineCost + 1) +
                                 (by_levels ? p.level_group_cost[L] : 0);
      return end - first + (g1 - g0) > 1 && cost > kInlineCost;
    };
    std::uint64_t last = final_on_pool ? p.levels.size() : 0;
    for (std::uint64_t L = p.levels.size(); last == 0 && L-- > 0;)
      if (on_pool(L)) last = L;
    for (std::uint64_t L = 0; L < p.levels.size(); ++L) {
      const auto [first, end] = p.levels[L];
      const auto [g0, g1] = groups_at(L);
      const LevelCtx ctx{oc, first < p.units.size() ? p.units[first].first : p.nodes.size(), end,
                         g0};
      const RunCtx edges{&p, ctx.finished};
      const std::uint64_t t = now_ns();
      bool ok = true;
      const std::uint64_t units = end - first + (g1 - g0);
      info.edges_staged = stages_edges(L, units);
      if (info.edges_staged) {
        ok = pool->run_level(edges, &run_edge_unit, p.edge_levels[L].first,
                             p.edge_levels[L].second, deadline_ns);
        if (ok && L < p.sum_levels.size() && p.sum_levels[L].second > p.sum_levels[L].first)
          ok = pool->run_level(edges, &run_sum_unit, p.sum_levels[L].first,
                               p.sum_levels[L].second, deadline_ns, false,
                               p.sum_cost.size() > p.sum_levels[L].second
                                   ? p.sum_cost.data() + p.sum_levels[L].first
                                   : nullptr);
      }
      if (!ok) {
      } else if (on_pool(L))
        ok = pool->run_level(ctx, &run_level_unit, first, end + (g1 - g0), deadline_ns, L == last,
                             cost_of(L, units, info.edges_staged));
      else
        for (std::uint64_t u = first; u < end + (g1 - g0); ++u)
          pool->run_inline(ctx, &run_level_unit, u);
      if (L < p.level_ns.size()) p.level_ns[L] = now_ns() - t;
      if (!ok) {
        // Units of this level may still be running. What follows touches only the recorder's
        // slab and block state (no unit does; the outputs and taps are not read) and the
        // hosts' atomic words and fixed fields; a member whose commit comes later keeps its
        // wake due.
        p.late_level = L;
        p.sections_seen = ~std::uint64_t{0};  // later levels' nodes did not read theirs
        unadvance_limiters(p);
        record_outputs(p, {}, true);
        wake_deferred(p);
        return false;
      }
    }
  } else {
    for (std::uint64_t i = 0; i < p.nodes.size(); ++i) run_node(p, i, i, 0, p.scratch);
  }

  // 10. Hosts whose wake waited for the whole block.
  wake_deferred(p);

  // 11-14. The rest of the output stage: out edges, non-numbers cleared, protection, output
  // meters. By output groups when the plan's groups fit these outputs, else in one pass.
  bool clipped = false;
  if (by_levels) {
    const LevelCtx ctx{oc, p.nodes.size(), 0, final_from};
    if (final_on_pool) {
      if (!pool->run_level(ctx, &run_level_unit, 0, final_end - final_from, deadline_ns, true,
                           cost_of(final_stage, final_end - final_from))) {
        p.late_level = p.levels.size();
        unadvance_limiters(p);
        record_outputs(p, {}, true);  // as above: output groups may still be running
        return false;
      }
    } else {
      for (std::uint64_t u = 0; u < final_end - final_from; ++u)
        pool->run_inline(ctx, &run_level_unit, u);
    }
    for (const std::uint8_t c : p.out_group_clipped) clipped = clipped || c != 0;
    publish_out_meters(p, oc.meters);
  } else if (groups_fit) {
    for (std::uint64_t g = 0; g < p.out_groups.size(); ++g) run_out_group(&oc, g, &p.scratch);
    for (const std::uint8_t c : p.out_group_clipped) clipped = clipped || c != 0;
    publish_out_meters(p, oc.meters);
  } else {
    for (PEdge& e : p.out_edges) run_out_edge(oc, e, p.scratch);
    for (auto& o : outs) clear_non_finite(o.data(), std::min<std::uint64_t>(n, o.size()));
    if (p.rec)
      for (Buf& t : p.rec->taps) clear_non_finite(t.data(), n);
    clipped = protect_all(p, outs, static_cast<std::uint32_t>(n));
    if (oc.meters)
      for (std::uint64_t j = 0; j < outs.size(); ++j) raise_out_meter(oc, j);
  }
  if (clipped && p.clips) p.clips->fetch_add(1, std::memory_order_relaxed);

  // 15. Recorder.
  record_outputs(p, outs, false);

  // 16. Settle once every leaving edge has faded.
  const std::uint32_t ff = info.fade_frames;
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
