// Assembly's edges, limiters and the rest: hardware inputs and oscillators, each edge with its
// fade, output limiters, the plug-in hosts to wake, records, taps and each level's cost.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "src/engine/plan/audio/osc.hpp"
#include "src/engine/plan/audio/protect.hpp"
#include "src/engine/plan/make/assemble_steps.hpp"
#include "src/engine/plan/hw_key.hpp"
#include "src/engine/play/player.hpp"

namespace engine::plan::assembling {

namespace {

// 1. Hardware input channels: the sorted keys the edges read, and the oscillator taps.
std::vector<std::uint64_t> hw_inputs(const AssemblyInput& in, const Ordered& ordered, Plan& p) {
  const std::uint32_t rate = in.rate;
  std::vector<std::uint64_t> hw_keys;
  // Each channel's ring is sized for the longest delay an edge reads it at.
  std::unordered_map<std::uint64_t, std::uint64_t> reads;
  for (const auto& e : ordered.edges)
    if (!e.d->key.from_node)
      for (std::uint64_t c = 0; c < e.d->key.channels; ++c) {
        const std::uint64_t k = std::get<std::uint64_t>(e.d->key.from) + c;
        hw_keys.push_back(k);
        reads[k] = std::max<std::uint64_t>(reads[k], e.d->key.delay);
      }
  std::sort(hw_keys.begin(), hw_keys.end());
  hw_keys.erase(std::unique(hw_keys.begin(), hw_keys.end()), hw_keys.end());
  for (const auto& [number, rt] : in.records.oscs) {
    OscTap t;
    t.rt = rt;
    t.number = number;
    t.rate = rate;
    t.rate_f = static_cast<float>(rate);
    const float hz = rt->hz.load();
    t.hz = std::isfinite(hz) ? hz : 1000.0f;
    t.secs = rt->secs.load();
    const std::uint8_t signal = rt->signal.load(std::memory_order_relaxed);
    t.kind = t.kind_seen = signal < 4 ? std::uint8_t(signal + 1) : std::uint8_t{1};
    t.switch_step = osc_switch_step(rate);
    p.osc_taps.push_back(std::move(t));
  }
  std::vector<std::uint64_t> osc_keys;
  for (const auto& t : p.osc_taps) osc_keys.push_back(osc_key(t.number));
  for (const std::uint64_t k : hw_keys) {
    HwIn h;
    h.ring = Ring(tap_ring_len(reads[k]));
    h.key = k;
    h.flat = flat_in(in.layout, k);
    if (const auto o = std::find(osc_keys.begin(), osc_keys.end(), k); o != osc_keys.end())
      h.osc = static_cast<std::uint64_t>(o - osc_keys.begin());
    p.hw_ins.push_back(std::move(h));
  }
  return hw_keys;
}

// Where a record edge writes among the recorder's strip taps; none without a recorder tap (no
// wish, or one at another rate) or with another channel count.
std::uint64_t rec_dest(const AssemblyInput& in, const EdgeDesc& D, std::uint32_t strip) {
  const Records& records = in.records;
  if (!records.recorder || records.recorder->rate != in.rate) return kNone;
  std::uint64_t sum = 0;
  for (const auto& [sid, n] : records.recorder->strips) {
    if (sid.value == strip) return n == D.key.channels ? sum : kNone;
    sum += n;
  }
  return kNone;
}

// How an edge comes in: 0 at once, 1 fading in, 2 fading out (a ghost).
std::uint8_t fade_of(const EdgeEntry& e, const Placed& placed,
                     const std::unordered_set<std::uint32_t>& ghost_record_strips, bool to_node,
                     std::uint32_t start) {
  const EdgeDesc& D = *e.d;
  if (e.ghost) return to_node && placed.ghost_keys.nodes.contains(*D.key.to_key()) ? 0 : 2;
  if (placed.old_keys.edges.contains(D.key)) return 0;
  if (to_node && placed.is_new(*D.key.to_key()) &&
      (start == 0 || placed.has_ghost.contains(D.key.to_key()->strip)))
    return 0;
  if (const auto* r = std::get_if<edge_kind::Record>(&D.key.kind)) {
    const bool source_new = D.key.from_node && placed.is_new(*D.key.from_key());
    return ghost_record_strips.contains(r->strip) || source_new ? 1 : 0;
  }
  return 1;
}

// The first flat output of a hardware edge's channels when they lie in a row; else none.
std::uint64_t hw_dest(const Layout& layout, const edge_end::HwOut& hw) {
  const std::uint64_t first = flat_out(layout, hw.key);
  const std::uint64_t last = flat_out(layout, hw.key + hw.channels - 1);
  return first != kNone && last != kNone && last == first + hw.channels - 1 ? first : kNone;
}

// Each level's cost, and the staged units of nodes with many edges in.
void level_costs(Plan& p, const Layout& layout) {
  for (const auto& [first, end] : p.levels) {
    std::uint64_t cost = 0;
    const std::uint64_t staged_from = p.edge_units.size();
    for (std::uint64_t u = first; u < end; ++u)
      for (std::uint64_t i = p.units[u].first; i < p.units[u].second && i < p.nodes.size(); ++i) {
        Node& node = p.nodes[i];
        cost += node.channels + node.in_edges.size();
        // Not with a ghost among them: a ghost reads the ramps its live twin moves, so their
        // order in the list must hold.
        const bool ghost = std::any_of(node.in_edges.begin(), node.in_edges.end(),
                                       [](const PEdge& e) { return e.ghost; });
        if (node.in_edges.size() < kStagedEdges || ghost) continue;
        node.staged.resize(node.in_edges.size(), {buffer(), buffer()});
        for (std::size_t k = 0; k < node.in_edges.size(); k += kEdgesPerUnit)
          p.edge_units.push_back(
              {i, static_cast<std::uint32_t>(k),
               static_cast<std::uint32_t>(std::min(node.in_edges.size(), k + kEdgesPerUnit))});
      }
    p.level_cost.push_back(cost);
    p.edge_levels.emplace_back(staged_from, p.edge_units.size());
    // Each staged node's sum by channel and frames, so that one bus of many shares is summed
    // by several participants.
    const std::uint64_t sums_from = p.sum_units.size();
    for (std::uint64_t k = staged_from; k < p.edge_units.size(); ++k) {
      const std::uint64_t i = p.edge_units[k].node;
      if (k > staged_from && p.edge_units[k - 1].node == i) continue;
      for (std::uint32_t c = 0; c < std::min<std::uint64_t>(p.nodes[i].channels, 2); ++c)
        for (std::uint32_t part = 0; part < kSumParts; ++part) p.sum_units.push_back({i, c, part});
    }
    p.sum_levels.emplace_back(sums_from, p.sum_units.size());
  }
  p.sum_cost.assign(1, 0);
  for (const SumUnit& s : p.sum_units)
    p.sum_cost.push_back(p.sum_cost.back() + p.nodes[s.node].staged.size());
  p.out_cost = p.out_edges.size() + layout.total_outputs;

  // Each output group joins the first level on the pool after the levels of the nodes its
  // edges read.
  std::vector<std::uint32_t> node_level(p.nodes.size(), 0);
  for (std::size_t L = 0; L < p.levels.size(); ++L)
    for (std::uint64_t u = p.levels[L].first; u < p.levels[L].second && u < p.units.size(); ++u)
      for (std::uint64_t i = p.units[u].first; i < p.units[u].second && i < p.nodes.size(); ++i)
        node_level[i] = static_cast<std::uint32_t>(L);
  const std::size_t stages = p.levels.size() + 1;
  std::vector<std::vector<std::uint32_t>> by_level(stages);
  p.level_group_cost.assign(stages, 0);
  for (std::size_t g = 0; g < p.out_groups.size(); ++g) {
    const OutGroup& G = p.out_groups[g];
    // Without levels (a plan whose nodes run in one pass) every group waits for all of them.
    std::size_t at = p.levels.empty() ? stages - 1 : 0;
    for (std::uint32_t k = G.edges; k < G.edges_end && !p.levels.empty(); ++k) {
      const PEdge& e = p.out_edges[p.out_group_items[k]];
      if (e.from_node && e.src < p.nodes.size())
        at = std::max<std::size_t>(at, node_level[e.src] + 1);
    }
    // Only a level that runs on the pool by itself takes groups: one that would run on the
    // caller would wake the pool for them, a wake-up and a wait the output stage already has.
    while (at < p.levels.size() &&
           !(p.levels[at].second > p.levels[at].first + 1 && p.level_cost[at] > kInlineCost))
      ++at;
    by_level[at].push_back(static_cast<std::uint32_t>(g));
    p.level_group_cost[at] += (G.edges_end - G.edges) + (G.outs_end - G.outs);
  }
  for (const auto& groups : by_level) {
    const auto from = static_cast<std::uint32_t>(p.out_group_order.size());
    p.out_group_order.insert(p.out_group_order.end(), groups.begin(), groups.end());
    p.level_groups.emplace_back(from, static_cast<std::uint32_t>(p.out_group_order.size()));
  }

  // What each pool run's units cost, summed, for the pool to cut one slice per participant:
  // a node's sections and rings by channel, an edge it sums in place by channel (when staged,
  // none: the sum units took them), a group's edges and its outputs' limiters.
  for (std::size_t L = 0; L < stages; ++L) {
    p.stage_cost_at.push_back(p.stage_cost.size());
    std::uint64_t sum = 0, staged_sum = 0, heaviest = 0;
    p.stage_cost.push_back(sum);
    p.stage_cost_staged.push_back(staged_sum);
    if (L < p.levels.size())
      for (std::uint64_t u = p.levels[L].first; u < p.levels[L].second && u < p.units.size(); ++u) {
        for (std::uint64_t i = p.units[u].first; i < p.units[u].second && i < p.nodes.size(); ++i) {
          const Node& node = p.nodes[i];
          const std::uint64_t in_place = node.channels * (kNodeCost + node.in_edges.size());
          sum += in_place;
          staged_sum += node.staged.empty() ? in_place : node.channels * kNodeCost;
          if (!node.staged.empty()) heaviest = std::max(heaviest, in_place);
        }
        p.stage_cost.push_back(sum);
        p.stage_cost_staged.push_back(staged_sum);
      }
    for (const std::uint32_t g : by_level[L]) {
      const OutGroup& G = p.out_groups[g];
      const std::uint64_t cost = (G.edges_end - G.edges) + kLimiterCost * (G.outs_end - G.outs);
      sum += cost;
      staged_sum += cost;
      p.stage_cost.push_back(sum);
      p.stage_cost_staged.push_back(staged_sum);
    }
    if (L < p.levels.size()) p.level_heaviest.push_back(heaviest);
    p.block_cost += sum;
  }
}

// 6. Plug-in hosts the block cycle wakes.
void hosts_to_wake(const Ordered& o, Plan& p) {
  for (std::size_t i = 0; i < o.nodes.size(); ++i) {
    const auto& sb = o.nodes[i].d->sandbox;
    if (!p.nodes[i].sandbox_last || !sb || !sb->defer_wake) continue;
    if (std::find(p.sandboxes.begin(), p.sandboxes.end(), sb) == p.sandboxes.end())
      p.sandboxes.push_back(sb);
  }
}

}  // namespace

std::uint64_t flat_in(const Layout& layout, std::uint64_t key) {
  const auto f = layout.hw_at.input(key);
  return f && *f < layout.total_inputs ? *f : kNone;
}

std::uint64_t flat_out(const Layout& layout, std::uint64_t key) {
  const auto f = layout.hw_at.output(key);
  return f && *f < layout.total_outputs ? *f : kNone;
}

std::uint64_t place_edges(Assembly& assembly, const AssemblyInput& in, const Ordered& o,
                          const Placed& placed, Plan& p) {
  const auto& nodes = o.nodes;
  const KeyIndex& at = placed.at;
  const std::vector<std::uint64_t> hw_keys = hw_inputs(in, o, p);
  const auto hw_index = [&](std::uint64_t key) -> std::uint64_t {
    const auto it = std::lower_bound(hw_keys.begin(), hw_keys.end(), key);
    if (it == hw_keys.end() || *it != key) throw std::logic_error("collected");
    return static_cast<std::uint64_t>(it - hw_keys.begin());
  };

  // 4. Edges.
  std::unordered_set<std::uint32_t> ghost_record_strips;
  for (const auto& e : in.ghosts.edges)
    if (const auto* r = std::get_if<edge_kind::Record>(&e.key.kind))
      ghost_record_strips.insert(r->strip);
  std::uint64_t edge_count = 0;
  decltype(assembly.edge_index) edge_index;
  for (const auto& e : o.edges) {
    const EdgeDesc& D = *e.d;
    PEdge pe;
    std::uint32_t L = 0;
    std::uint32_t S = 0;
    std::uint32_t O = 0;
    if (!D.key.from_node) {
      const std::uint64_t first = std::get<std::uint64_t>(D.key.from);
      pe.src = hw_index(first);
      pe.src_end = hw_index(first + D.key.channels - 1);
    } else {
      const auto it = at.find(*D.key.from_key());
      if (it == at.end()) continue;
      pe.src = it->second;
      pe.from_node = true;
      pe.tap_kind = D.key.tap;
      pe.tap_point = D.key.tap_param;
      std::size_t lat_node = it->second;
      if (const auto l = placed.live_index.find(D.key.from_key()->strip);
          l != placed.live_index.end())
        lat_node = l->second;
      const NodeDesc& ld = *nodes[lat_node].d;
      L = sat_add(ld.tap_delay(D.key.tap, D.key.tap_param), ld.arrival);
      S = placed.start[lat_node];
      O = ld.late;
    }
    std::optional<std::size_t> dest_node;
    if (const auto* to = D.key.to_key()) {
      const auto it = at.find(*to);
      if (it == at.end()) continue;
      dest_node = it->second;
      L = std::max(L, sat_add(O, nodes[it->second].d->arrival));
      pe.dest = kNone;
    }
    pe.fade = fade_of(e, placed, ghost_record_strips, dest_node.has_value(), S);
    if (const auto* hw = std::get_if<edge_end::HwOut>(&D.key.to)) {
      pe.dest = hw_dest(in.layout, *hw);
    } else if (const auto* rec = std::get_if<edge_end::RecTrack>(&D.key.to)) {
      pe.dest = rec_dest(in, D, rec->strip);
    }
    pe.fade_at = sat_add(std::max(L, in.budget_max), S);
    if (const auto it = assembly.edge_index.find(D.key); it != assembly.edge_index.end())
      pe.old_at = it->second;
    pe.key = D.key;
    pe.rt = D.edge_rt;
    pe.ghost = e.ghost;
    ++edge_count;
    if (dest_node) {
      auto& list = p.nodes[*dest_node].in_edges;
      edge_index[D.key] = {*dest_node, list.size()};
      list.push_back(std::move(pe));
    } else {
      edge_index[D.key] = {kNone, p.out_edges.size()};
      p.out_edges.push_back(std::move(pe));
    }
  }
  assembly.node_index.clear();
  for (std::size_t i = 0; i < nodes.size(); ++i) assembly.node_index[nodes[i].d->key] = i;
  assembly.edge_index = std::move(edge_index);
  return edge_count;
}

// 5. Output limiters.
void place_limits(Assembly& assembly, const Layout& layout, Plan& p) {
  decltype(assembly.limit_index) limit_index;
  for (std::size_t i = 0; i < layout.output_limits.size(); ++i) {
    const OutputLimit& o = layout.output_limits[i];
    OutLimit l;
    l.key = o.key;
    l.limiter_index = o.group;
    l.partner = o.partner < 0 ? kNone : static_cast<std::uint64_t>(o.partner);
    l.look = o.look;
    l.limiter->set_look(o.look, 1.0f);
    if (const auto it = assembly.limit_index.find(o.key); it != assembly.limit_index.end())
      l.old_index = it->second;
    limit_index[o.key] = i;
    p.out_limits.push_back(std::move(l));
  }
  assembly.limit_index = std::move(limit_index);
}
// 7. The rest.
void finish(const AssemblyInput& in, const Ordered& o, std::uint32_t generation, Plan& p) {
  const Records& records = in.records;
  const Layout& layout = in.layout;
  const std::uint32_t rate = in.rate;
  hosts_to_wake(o, p);
  p.links = layout.links;
  p.limiters = records.limiters;
  p.limiter_state.assign(records.limiters.size(), std::array<float, 7>{});
  for (std::uint64_t i = 0; i < layout.total_inputs; ++i) p.hw_bufs.first.push_back(buffer());
  for (std::uint64_t i = 0; i < layout.total_outputs; ++i) p.hw_bufs.second.push_back(buffer());
  if (records.recorder && records.recorder->rate == rate) {
    RecTap r;
    for (const auto k : records.recorder->inputs) r.inputs.push_back(flat_in(layout, k));
    for (const auto k : records.recorder->outputs) r.outputs.push_back(flat_out(layout, k));
    for (const auto& [sid, n] : records.recorder->strips)
      for (std::uint64_t c = 0; c < n; ++c) r.taps.push_back(buffer());
    r.slabs = records.recorder->slabs;
    p.rec = std::move(r);
  }
  if (records.player && records.player->first && records.player->first->rate() == rate) {
    PlayerTap t;
    for (const auto k : records.player->second) t.inputs.push_back(flat_in(layout, k));
    t.player = records.player->first;
    p.player = std::move(t);
  }
  p.settled = records.settled;
  p.clips = records.clips;
  p.pan_law = records.pan_law;
  p.in_meters = records.input_meters;
  p.out_meters = records.output_meters;
  p.noise = records.noise;
  p.pan_law_seen = static_cast<std::uint8_t>(records.pan_law->load(std::memory_order_relaxed));
  p.generation = generation;
  p.has_ghosts = !in.ghosts.empty();
  p.pole_150ms = static_cast<float>(std::exp(-1.0 / (double(rate) * 0.15)));
  p.pole_5ms = static_cast<float>(std::exp(-1.0 / (double(rate) * 0.005)));
  p.pole_50ms = static_cast<float>(std::exp(-1.0 / (double(rate) * 0.05)));
  p.ctx.info.pan_law_was = 255;
  group_outputs(p, layout.total_outputs);
  level_costs(p, layout);
}

}  // namespace engine::plan::assembling
