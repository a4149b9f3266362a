// Adoption: a new plan takes over the running state of the current one at a block boundary,
// so that it sounds like a continuation. The owner prepared the pairing at assembly against the
// plan it handed over before (`Plan::pairing`); applied to that plan, a node whose rings kept
// their lengths takes its carried state by one swap, and nothing is searched or compared by
// key. Records the pairing does not cover, or a pairing made against another plan, are matched
// the old way: by their hints, with a small shared budget of linear searches for wrong ones.
// Nothing is allocated or freed: state moves by swaps and by copies into buffers that exist.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>

#include "src/engine/plan/audio/process.hpp"

namespace engine::plan {

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) noexcept {
  return a > kU32Max - b ? kU32Max : a + b;
}

struct Budget {
  std::uint32_t left = 32;
  // A missed hint: true when a linear search may follow.
  bool miss() noexcept {
    if (left == 0) return false;
    --left;
    return true;
  }
};

template <class T, class Same>
T* find(std::vector<T>& old, const std::optional<std::uint64_t>& hint, Budget& budget,
        Same same) noexcept {
  if (hint && *hint < old.size() && same(old[*hint])) return &old[*hint];
  if (!budget.miss()) return nullptr;
  for (T& o : old)
    if (same(o)) return &o;
  return nullptr;
}

void take_pairwise(std::vector<Ring>& to, std::vector<Ring>& from) noexcept {
  for (std::size_t i = 0; i < std::min(to.size(), from.size()); ++i) to[i].take_from(from[i]);
}

void take_entries(std::vector<std::pair<Stage, std::vector<Ring>>>& to,
                  std::vector<std::pair<Stage, std::vector<Ring>>>& from) noexcept {
  for (auto& [s, rings] : to)
    for (auto& [os, orings] : from)
      if (os == s) {
        take_pairwise(rings, orings);
        break;
      }
}

// The delay lines: a shorter new line takes the newest samples only when the delays the old
// node still reads (the one it fades from included) fit it; otherwise the node keeps its line.
void take_delay(NodeRun& n, NodeRun& o, std::uint32_t fade_frames) noexcept {
  const std::uint64_t reads =
      std::max<std::uint64_t>(o.delay, o.since_delay_change < fade_frames ? o.delay_was : 0);
  for (std::size_t c = 0; c < std::min(n.delay_rings.size(), o.delay_rings.size()); ++c) {
    Ring& to = n.delay_rings[c];
    Ring& from = o.delay_rings[c];
    if (to.length() < from.length() && reads + kBlock > to.length())
      std::swap(to, from);
    else
      to.take_from(from);
  }
}

// The order cross-fade and the fader's move across the inserts.
void carry_order(Node& n, Node& o, std::uint32_t fade_frames) noexcept {
  if (n.old_order) {
    // The order changed: the old run states fade out beside the new order.
    OldOrder& oo = *n.old_order;
    *oo.run = *n.run;
    oo.section_gains = n.carried->section_gains;
    oo.count = fade_frames;
  } else if (!n.quiet && o.old_order && o.old_order->count != 0) {
    std::swap(n.old_order, o.old_order);
  }
  if (!n.split && o.split && o.split->active) {
    std::swap(n.split, o.split);
  } else if (n.split && o.split && o.split->active) {
    n.split->share = o.split->share;
    n.split->ring.take_from(o.split->ring);
  }
}

void take_after_taps(Node& n, Node& o) noexcept {
  for (auto& t : n.after_taps)
    for (auto& ot : o.after_taps)
      if (ot.point == t.point) {
        take_pairwise(t.rings, ot.rings);
        t.ratio = ot.ratio;
        t.stand_ratio = ot.stand_ratio;
        t.stand_offset = ot.stand_offset;
        break;
      }
}

// Same channels and every ring at the same length: the carried state swaps whole, by its box.
void take_whole(Node& n, Node& o, std::uint32_t fade_frames) noexcept {
  std::swap(n.carried, o.carried);
  std::swap(n.run, o.run);
  if (!n.after_taps.empty()) take_after_taps(n, o);
  if (n.old_order || o.old_order || n.split || o.split) carry_order(n, o, fade_frames);
}

// The node's fade, section and listen state that a plan hands on with its counters.
void take_counters(NodeRun& to, const NodeRun& from) noexcept {
  to.fade_override = from.fade_override;
  to.fade_override_left = from.fade_override_left;
  to.section_seq = from.section_seq;
  to.listen_state = from.listen_state;
  to.listen_filter = from.listen_filter;
  to.section_gains = from.section_gains;
  to.section_gains_to = from.section_gains_to;
}

void carry_node(Node& n, Node& o, std::uint32_t fade_frames) noexcept {
  NodeRun& to = *n.carried;
  NodeRun& from = *o.carried;
  take_delay(to, from, fade_frames);
  take_pairwise(to.input_rings, from.input_rings);
  take_pairwise(to.latency_rings, from.latency_rings);
  std::swap(n.run, o.run);
  take_counters(to, from);
  take_pairwise(to.prefader_rings, from.prefader_rings);
  take_pairwise(to.post_rings, from.post_rings);
  take_pairwise(to.automix_rings, from.automix_rings);
  take_after_taps(n, o);
  take_entries(to.stage_rings, from.stage_rings);
  take_entries(to.listen_rings, from.listen_rings);
  to.delay_was = from.delay_was;
  to.delay = from.delay;
  to.since_delay_change = from.since_delay_change;
  to.delay_age = from.delay_age;
  to.has_replaced = from.has_replaced;
  to.wet = from.wet;
  to.return_wait = from.return_wait;
  to.dry_gain = from.dry_gain;
  to.ratio = from.ratio;
  to.stand_ratio = from.stand_ratio;
  to.stand_offset = from.stand_offset;
  to.mixed_last = from.mixed_last;
  to.cut_left = from.cut_left;
  to.has_mixed = from.has_mixed;
  to.waited = from.waited;
  to.age = from.age;
  carry_order(n, o, fade_frames);
}

// The fade of the same edge in the old plan, carried into the new one.
void carry_fade(PEdge& n, const PEdge& o, std::uint32_t R) noexcept {
  if (o.fade == 0) return;
  const std::uint32_t rr = std::max<std::uint32_t>(R, 1);
  const double x =
      std::min(static_cast<double>(o.progress > o.fade_at ? o.progress - o.fade_at : 0) / rr, 1.0);
  const double u = o.fade == 1 ? x : 1.0 - x;
  const bool done = o.progress >= sat_add(o.fade_at, R);
  if (n.fade == 2) {
    if (o.fade == 1) {
      if (!done)
        n.progress = sat_add(n.fade_at, static_cast<std::uint32_t>(std::floor((1.0 - u) * rr)));
    } else {
      n.progress = o.progress;
      n.fade_at = o.fade_at;
      n.fade = o.fade;
    }
  } else if (n.fade == 0) {
    if (o.fade == 1 && !done) {
      n.progress = o.progress;
      n.fade_at = o.fade_at;
      n.fade = 1;
    }
  } else {
    if (o.fade == 1) {
      n.progress = o.progress;
      n.fade_at = o.fade_at;
    } else if (!done) {
      n.progress = sat_add(n.fade_at, static_cast<std::uint32_t>(std::floor(u * rr)));
      n.fade = 1;
    }
  }
}

// The fade carried into edge `at` of `next`; an edge that took a fade over is noted as one that
// may be fading, in the room assembly reserved (a plan built by hand has none).
void take_fade(Plan& next, PEdge& e, const PEdge& o, std::uint32_t at, std::uint32_t R) noexcept {
  const bool had = e.fade != 0;
  carry_fade(e, o, R);
  if (!had && e.fade != 0 && next.may_fade.size() < next.may_fade.capacity())
    next.may_fade.push_back(at);
}

PEdge* find_edge(Plan& old, const PEdge& e, Budget& budget) noexcept {
  const auto same = [&](const PEdge& o) { return o.key == e.key; };
  if (e.old_at) {
    const auto [ni, ei] = *e.old_at;
    if (ni == kNone) {
      if (ei < old.out_edges.size() && same(old.out_edges[ei])) return &old.out_edges[ei];
    } else if (ni < old.nodes.size() && ei < old.nodes[ni].in_edges.size() &&
               same(old.nodes[ni].in_edges[ei])) {
      return &old.nodes[ni].in_edges[ei];
    }
  }
  if (!budget.miss()) return nullptr;
  for (Node& on : old.nodes)
    for (PEdge& o : on.in_edges)
      if (same(o)) return &o;
  for (PEdge& o : old.out_edges)
    if (same(o)) return &o;
  return nullptr;
}

void carry_limit(Plan& next, OutLimit& l, OutLimit& o) noexcept {
  std::swap(l.limiter, o.limiter);
  l.running = o.running;
  // A limiter's look-ahead after any pending change is always the look of the record that
  // holds it: assembly sets it, adoption asks for it below, a block only applies what is
  // pending. So the old record says it, without a read of the limiter's own cold line.
  assert(l.limiter->look_after() == o.look);
  if (l.look != o.look) {
    const float ceiling = l.limiter_index < next.limiters.size() && next.limiters[l.limiter_index]
                              ? next.limiters[l.limiter_index]->ceiling.current.load()
                              : 1.0f;
    l.limiter->pending = dsp::Limiter::Pending{l.look, ceiling};
  }
}

OutLimit* find_limit(Plan& old, const OutLimit& l, Budget& budget) noexcept {
  return find(old.out_limits, l.old_index, budget,
              [&](const OutLimit& c) { return c.key == l.key; });
}

Node* find_node(Plan& old, const Node& n, Budget& budget) noexcept {
  return find(old.nodes, n.old_index, budget, [&](const Node& c) { return c.key == n.key; });
}

// 5. Twins: a strip whose node identity changed takes its leaving node's state.
void take_twins(Plan& next, std::size_t i) noexcept {
  Node& n = next.nodes[i];
  NodeRun& to = *n.carried;
  if (n.twin_a && *n.twin_a != i && *n.twin_a < next.nodes.size()) {
    const Node& t = next.nodes[*n.twin_a];
    const NodeRun& from = *t.carried;
    if (t.channels == n.channels) {
      for (std::size_t c = 0; c < std::min(to.delay_rings.size(), from.delay_rings.size()); ++c)
        if (to.delay_rings[c].length() == from.delay_rings[c].length()) {
          std::copy(from.delay_rings[c].buf.begin(), from.delay_rings[c].buf.end(),
                    to.delay_rings[c].buf.begin());
          to.delay_rings[c].pos = from.delay_rings[c].pos;
        }
      to.delay_was = from.delay_was;
      to.delay = from.delay;
      to.since_delay_change = from.since_delay_change;
      to.delay_age = from.delay_age;
    }
  }
  if (n.twin_b && *n.twin_b != i && *n.twin_b < next.nodes.size()) {
    const Node& t = next.nodes[*n.twin_b];
    const NodeRun& from = *t.carried;
    if (t.channels == n.channels) {
      *n.run = *t.run;
      take_counters(to, from);
    }
  }
}

// 7. Oscillators keep their running position.
void take_oscs(Plan& next, Plan& old) noexcept {
  for (OscTap& t : next.osc_taps)
    for (OscTap& o : old.osc_taps)
      if (o.number == t.number && o.rate == t.rate) {
        std::swap(t.pending, o.pending);
        std::swap(t.sweep_count, o.sweep_count);
        std::swap(t.rate_f, o.rate_f);
        std::swap(t.level, o.level);
        std::swap(t.angle, o.angle);
        std::swap(t.noise, o.noise);
        std::swap(t.pink, o.pink);
        std::swap(t.hz, o.hz);
        std::swap(t.secs, o.secs);
        std::swap(t.level_db, o.level_db);
        std::swap(t.kind, o.kind);
        std::swap(t.switch_gain, o.switch_gain);
        std::swap(t.kind_seen, o.kind_seen);
        break;
      }
}

// The records a pairing visits are cold (the owner wrote the new plan on another core, the
// pool ran the old one): each pair's records are asked for this many pairs ahead, so that
// their misses overlap instead of following one another. A pair's own work is a few
// nanoseconds against a miss of a hundred or more, so the asks run well ahead: at 256 strips,
// 32 pairs ahead took a fifth off the median adoption of 8 ahead.
constexpr std::size_t kAhead = 32;
template <class T>
void ask(const std::vector<T>& records, std::size_t i) noexcept {
  if (i < records.size()) __builtin_prefetch(&records[i], 1);
}

// The pairing, applied to the plan it was made against. A pair is taken only while its
// record's hint still names the paired record; one that does not is matched by key.
std::uint32_t adopt_paired(Plan& next, Plan& old) noexcept {
  Budget budget;
  const Pairing& pp = next.pairing;
  next.pan_law_seen = old.pan_law_seen;
  next.blocks = old.blocks;

  for (std::size_t k = 0; k < pp.limits.size(); ++k) {
    if (k + kAhead < pp.limits.size()) {
      ask(next.out_limits, pp.limits[k + kAhead].first);
      ask(old.out_limits, pp.limits[k + kAhead].second);
    }
    const auto [to, from] = pp.limits[k];
    OutLimit& l = next.out_limits[to];
    OutLimit* o =
        l.old_index == from && from < old.out_limits.size() && old.out_limits[from].key == l.key
            ? &old.out_limits[from]
            : (l.old_index ? find_limit(old, l, budget) : nullptr);
    if (o) carry_limit(next, l, *o);
  }

  if (next.node_ring_len != old.node_ring_len) return budget.left;

  const std::uint32_t ff = next.fade_frames;
  for (std::size_t k = 0; k < pp.nodes.size(); ++k) {
    if (k + kAhead < pp.nodes.size()) {
      ask(next.nodes, pp.nodes[k + kAhead].to);
      ask(old.nodes, pp.nodes[k + kAhead].from);
    }
    const Pairing::NodePair& p = pp.nodes[k];
    Node& n = next.nodes[p.to];
    if (n.old_index == p.from && p.from < old.nodes.size()) {
      Node& o = old.nodes[p.from];
      if (p.whole)
        take_whole(n, o, ff);
      else if (o.channels == n.channels)
        carry_node(n, o, ff);
    } else if (n.old_index) {
      Node* o = find_node(old, n, budget);
      if (o && o->channels == n.channels) carry_node(n, *o, ff);
    }
  }
  for (const std::uint32_t i : pp.twins) take_twins(next, i);

  for (std::size_t k = 0; k < pp.hw_ins.size(); ++k) {
    if (k + kAhead < pp.hw_ins.size()) {
      ask(next.hw_ins, pp.hw_ins[k + kAhead].first);
      ask(old.hw_ins, pp.hw_ins[k + kAhead].second);
    }
    const auto [to, from] = pp.hw_ins[k];
    HwIn& h = next.hw_ins[to];
    if (from < old.hw_ins.size() && old.hw_ins[from].key == h.key)
      h.ring.take_from(old.hw_ins[from].ring);
  }
  take_oscs(next, old);

  // Only the edges of the old plan that may be fading can hand a fade over.
  const std::uint32_t R = next.fade_frames;
  for (const std::uint32_t k : old.may_fade) {
    if (k >= pp.edge_to.size() || k >= old.edge_list.size()) continue;
    const std::uint32_t to = pp.edge_to[k];
    if (to >= next.edge_list.size()) continue;
    const PEdge& o = *old.edge_list[k];
    PEdge& e = *next.edge_list[to];
    if (o.fade != 0 && e.old_at) take_fade(next, e, o, to, R);
  }
  return budget.left;
}

}  // namespace

std::uint32_t adopt(Plan& next, Plan& old) noexcept {
  if (next.pairing.base != 0 && next.pairing.base == old.id) return adopt_paired(next, old);
  return adopt_by_key(next, old);
}

std::uint32_t adopt_by_key(Plan& next, Plan& old) noexcept {
  Budget budget;
  // 1. Counters.
  next.pan_law_seen = old.pan_law_seen;
  next.blocks = old.blocks;

  // 2. Limiters.
  for (OutLimit& l : next.out_limits) {
    if (!l.old_index) continue;
    if (OutLimit* o = find_limit(old, l, budget)) carry_limit(next, l, *o);
  }

  // 3. A new rate carries nothing else.
  if (next.node_ring_len != old.node_ring_len) return budget.left;

  // 4. Nodes.
  for (Node& n : next.nodes) {
    if (!n.old_index) continue;
    Node* o = find_node(old, n, budget);
    if (o && o->channels == n.channels) carry_node(n, *o, next.fade_frames);
  }

  // 5. Twins.
  for (std::size_t i = 0; i < next.nodes.size(); ++i) take_twins(next, i);

  // 6. Hardware input rings, both lists sorted by key.
  {
    std::size_t j = 0;
    for (HwIn& h : next.hw_ins) {
      while (j < old.hw_ins.size() && old.hw_ins[j].key < h.key) ++j;
      if (j < old.hw_ins.size() && old.hw_ins[j].key == h.key) h.ring.take_from(old.hw_ins[j].ring);
    }
  }

  // 7. Oscillators.
  take_oscs(next, old);

  // 8. Edges: node inputs in node order, then the out edges.
  const std::uint32_t R = next.fade_frames;
  std::uint32_t k = 0;  // the edge's ordinal
  const auto edge = [&](PEdge& e) {
    const std::uint32_t at = k++;
    if (!e.old_at) return;
    if (const PEdge* o = find_edge(old, e, budget)) take_fade(next, e, *o, at, R);
  };
  for (Node& n : next.nodes)
    for (PEdge& e : n.in_edges) edge(e);
  for (PEdge& e : next.out_edges) edge(e);
  return budget.left;
}

}  // namespace engine::plan
