/*
 * Flattens a finished plan into plain values and prints them as JSON. dump calls summarise, which
 * walks the plan's lists in order and copies each into summary records; edges, whether held by a
 * node or by the plan itself, share one path that turns their keys into readable text. Buffers,
 * rings and pointers leave only a count, a length or a flag. The plan itself is only read.
 */
#include "src/engine/plan/make/dump.hpp"

#include <variant>

#include "src/serde/api.hpp"

namespace engine::plan {

namespace {

// A position of kNone becomes an empty optional, so a reader can tell a missing link from a real
// index without knowing the marker.
std::optional<std::uint64_t> index(std::uint64_t i) {
  if (i == kNone) return std::nullopt;
  return i;
}

std::string node_text(const NodeKey& k) {
  return "node " + std::to_string(k.strip) + "/" + std::to_string(k.version);
}

std::string kind_text(const EdgeKind& kind) {
  return std::visit(
      [](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, edge_kind::Conn>) {
          return "route " + std::to_string(k.id);
        } else if constexpr (std::is_same_v<T, edge_kind::SoloSend>) {
          return "solo " + std::to_string(k.bus) + " from " + std::to_string(k.strip);
        } else if constexpr (std::is_same_v<T, edge_kind::Follow>) {
          return "follow " + std::to_string(k.bus);
        } else if constexpr (std::is_same_v<T, edge_kind::Listen>) {
          return "listen " + std::to_string(k.bus) + " " + serde::to_json(k.stage) + " " +
                 std::to_string(k.strip);
        } else {
          // The last branch takes whatever the tests above leave, so a new edge kind with a strip
          // would be printed as a record edge until it gets a branch of its own.
          return "record " + std::to_string(k.strip);
        }
      },
      kind);
}

// `p` is the plan the edge is in: an oscillator channel is named by its tap's id.
summary::Edge edge_of(const PEdge& e, const Plan& p) {
  summary::Edge s;
  s.kind = kind_text(e.key.kind);
  // A null from_key means the edge does not start at a node; from then has to hold the 64-bit
  // channel key, or std::get throws.
  if (const auto* k = e.key.from_key()) {
    s.from = node_text(*k);
  } else {
    const std::uint64_t key = std::get<std::uint64_t>(e.key.from);
    // For such an edge src is a position in p.hw_ins. When it is out of range, or the input is no
    // oscillator, the text falls back to the channel in the key. With in->osc at 0 and
    // osc_taps[0].number at 3 the edge reads "osc 3", not "osc 0".
    const HwIn* in = e.src < p.hw_ins.size() ? &p.hw_ins[e.src] : nullptr;
    if (in && in->osc && *in->osc < p.osc_taps.size()) {
      s.from = "osc " + std::to_string(p.osc_taps[*in->osc].number);
    } else {
      s.from = "hw " + std::to_string(hw_channel(key));
    }
  }
  std::visit(
      [&](const auto& to) {
        using T = std::decay_t<decltype(to)>;
        if constexpr (std::is_same_v<T, NodeKey>) {
          s.to = node_text(to);
        } else if constexpr (std::is_same_v<T, edge_end::HwOut>) {
          s.to = "out " + std::to_string(hw_channel(to.key)) + "+" + std::to_string(to.channels);
        } else {
          s.to = "track " + std::to_string(to.strip) + "+" + std::to_string(to.channels);
        }
      },
      e.key.to);
  s.delay = e.key.delay;
  s.src = e.src;
  s.src_end = e.src_end;
  s.tap = e.tap_kind;
  s.tap_point = e.tap_point;
  s.dest = index(e.dest);
  s.fade = e.fade;
  s.fade_at = e.fade_at;
  s.ghost = e.ghost;
  if (e.old_at) s.old_at = std::array<std::uint64_t, 2>{e.old_at->first, e.old_at->second};
  return s;
}

}  // namespace

summary::Plan summarise(const Plan& p) {
  summary::Plan s;
  s.generation = p.generation;
  s.has_ghosts = p.has_ghosts;
  s.ring_len = p.ring_len;
  s.node_ring_len = p.node_ring_len;
  s.fade_frames = p.fade_frames;
  s.ramp_frames = p.ramp_frames;
  for (const auto& [a, b] : p.units) s.units.push_back({a, b});
  for (const auto& [a, b] : p.levels) s.levels.push_back({a, b});
  for (const auto& n : p.nodes) {
    summary::Node x;
    x.strip = n.key.strip;
    x.version = n.key.version;
    x.ghost = n.quiet;
    x.channels = n.channels;
    x.latency = n.latency;
    // carried is followed without a check here and for the ring lists below, so each node must
    // have it set before its plan is summarised.
    x.delay = n.carried->delay;
    x.live_twin = n.live_twin;
    x.twin_a = n.twin_a;
    x.twin_b = n.twin_b;
    x.old_index = n.old_index;
    x.sandbox = n.sandbox != nullptr;
    x.sandbox_mode = n.sandbox_mode;
    x.sandbox_hold = n.sandbox_hold;
    x.sandbox_alone = n.sandbox_alone;
    x.sandbox_last = n.sandbox_last;
    // A kind of 255 leaves the key empty; otherwise node, kind and value go into the array in this
    // order.
    if (n.key1_kind != 255)
      x.key1 = std::array<std::uint64_t, 3>{n.key1_node, n.key1_kind, n.key1_value};
    if (n.key2_kind != 255)
      x.key2 = std::array<std::uint64_t, 3>{n.key2_node, n.key2_kind, n.key2_value};
    for (const auto& t : n.after_taps) x.after_taps.push_back(t.point);
    for (const auto& [stage, r] : n.carried->stage_rings)
      x.stage_rings.push_back(static_cast<std::uint8_t>(stage));
    for (const auto& [stage, r] : n.carried->listen_rings)
      x.listen_rings.push_back(static_cast<std::uint8_t>(stage));
    x.latency_rings = n.carried->latency_rings.size();
    x.automix_rings = n.carried->automix_rings.size();
    x.old_order = n.old_order != nullptr;
    if (n.split)
      x.split = summary::Split{n.split->share, n.split->share_to, n.split->ring.length(),
                               n.split->settle};
    for (const auto& e : n.in_edges) x.in_edges.push_back(edge_of(e, p));
    s.nodes.push_back(std::move(x));
  }
  for (const auto& h : p.hw_ins) s.hw_ins.push_back({hw_channel(h.key), h.osc, index(h.flat)});
  for (const auto& o : p.osc_taps) s.osc_taps.push_back(o.number);
  for (const auto& e : p.out_edges) s.out_edges.push_back(edge_of(e, p));
  for (const auto& l : p.out_limits)
    s.out_limits.push_back({l.limiter_index, index(l.partner), l.look, l.old_index});
  s.hw_inputs = p.hw_bufs.first.size();
  s.hw_outputs = p.hw_bufs.second.size();
  s.sandboxes = p.sandboxes.size();
  if (p.rec) s.rec_taps = p.rec->taps.size();
  // No player leaves the field empty, while a player without inputs gives an empty list. An input
  // of kNone keeps its place as an empty entry: 4, kNone, 6 stays three long.
  if (p.player) {
    std::vector<std::optional<std::uint64_t>> ins;
    for (const auto i : p.player->inputs) ins.push_back(index(i));
    s.player_inputs = std::move(ins);
  }
  return s;
}

std::string dump(const Plan& plan) {
  return serde::to_json(summarise(plan));
}

}  // namespace engine::plan
