// The owner's half of adoption: which record of the plan handed over last each record of a new
// plan takes its state from, and whether a node's rings kept their lengths, worked out here so
// that the audio thread only follows the pairs.

#include <atomic>

#include "src/engine/plan/assemble_steps.hpp"

namespace engine::plan::assembling {

namespace {

std::atomic<std::uint64_t> last_id{0};

// Channels, then each ring set's count and lengths: two nodes with the same shape can swap
// their carried state whole.
std::vector<std::uint64_t> shape_of(const Node& n) {
  std::vector<std::uint64_t> s{n.channels};
  const auto set = [&](const std::vector<Ring>& rings) {
    s.push_back(rings.size());
    for (const Ring& r : rings) s.push_back(r.length());
  };
  for (const auto* rings : {&n.delay_rings, &n.input_rings, &n.latency_rings, &n.prefader_rings,
                            &n.post_rings, &n.automix_rings})
    set(*rings);
  for (const auto* entries : {&n.stage_rings, &n.listen_rings}) {
    s.push_back(entries->size());
    for (const auto& [stage, rings] : *entries) {
      s.push_back(static_cast<std::uint64_t>(stage));
      set(rings);
    }
  }
  return s;
}

}  // namespace

void pair_with_handed(Handed& handed, Plan& p) {
  p.id = last_id.fetch_add(1, std::memory_order_relaxed) + 1;
  Pairing& pp = p.pairing;
  pp.base = handed.id;

  for (std::size_t i = 0; i < p.out_limits.size(); ++i)
    if (const auto& o = p.out_limits[i].old_index)
      pp.limits.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(*o));

  std::vector<std::vector<std::uint64_t>> shapes;
  shapes.reserve(p.nodes.size());
  for (std::size_t i = 0; i < p.nodes.size(); ++i) {
    const Node& n = p.nodes[i];
    shapes.push_back(shape_of(n));
    if (n.old_index && *n.old_index < handed.shapes.size()) {
      const bool whole = handed.shapes[*n.old_index] == shapes.back();
      pp.nodes.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(*n.old_index),
                          whole});
      // Carried ring by ring, the node may keep a longer delay line than it was built with:
      // the next plan carries it ring by ring too, which settles the length.
      if (!whole) shapes.back().push_back(~std::uint64_t{0});
    }
    if ((n.twin_a && *n.twin_a != i) || (n.twin_b && *n.twin_b != i))
      pp.twins.push_back(static_cast<std::uint32_t>(i));
  }

  const auto pair_edge = [&](PEdge& e) {
    if (!e.old_at) return;
    const auto [ni, ei] = *e.old_at;
    const auto& [first, count] = ni == kNone ? handed.out_edges
                                 : ni < handed.in_edges.size()
                                     ? handed.in_edges[ni]
                                     : std::pair<const PEdge*, std::size_t>{nullptr, 0};
    if (ei < count) pp.edges.push_back({&e, first + ei, *e.old_at});
  };
  for (Node& n : p.nodes)
    for (PEdge& e : n.in_edges) pair_edge(e);
  for (PEdge& e : p.out_edges) pair_edge(e);

  for (std::size_t i = 0, j = 0; i < p.hw_ins.size(); ++i) {
    while (j < handed.hw_keys.size() && handed.hw_keys[j] < p.hw_ins[i].key) ++j;
    if (j < handed.hw_keys.size() && handed.hw_keys[j] == p.hw_ins[i].key)
      pp.hw_ins.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
  }

  handed.id = p.id;
  handed.shapes = std::move(shapes);
  handed.in_edges.clear();
  for (const Node& n : p.nodes) handed.in_edges.emplace_back(n.in_edges.data(), n.in_edges.size());
  handed.out_edges = {p.out_edges.data(), p.out_edges.size()};
  handed.hw_keys.clear();
  for (const HwIn& h : p.hw_ins) handed.hw_keys.push_back(h.key);
}

}  // namespace engine::plan::assembling
