// The owner's half of adoption: which record of the plan handed over last each record of a new
// plan takes its state from, and whether a node's rings kept their lengths, worked out here so
// that the audio thread only follows the pairs.

#include <atomic>
#include <limits>

#include "src/engine/plan/make/assemble_steps.hpp"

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
  for (const auto* rings :
       {&n.carried->delay_rings, &n.carried->input_rings, &n.carried->latency_rings,
        &n.carried->prefader_rings, &n.carried->post_rings, &n.carried->automix_rings})
    set(*rings);
  for (const auto* entries : {&n.carried->stage_rings, &n.carried->listen_rings}) {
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
  constexpr std::uint32_t kNoEdge = std::numeric_limits<std::uint32_t>::max();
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
      pp.nodes.push_back(
          {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(*n.old_index), whole});
      // Carried ring by ring, the node may keep a longer delay line than it was built with:
      // the next plan carries it ring by ring too, which settles the length.
      if (!whole) shapes.back().push_back(~std::uint64_t{0});
    }
    if ((n.twin_a && *n.twin_a != i) || (n.twin_b && *n.twin_b != i))
      pp.twins.push_back(static_cast<std::uint32_t>(i));
  }

  // Edges by ordinal: the nodes' in edges in node order, then the out edges.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> firsts;  // per node: first, count
  for (Node& n : p.nodes) {
    firsts.emplace_back(static_cast<std::uint32_t>(p.edge_list.size()),
                        static_cast<std::uint32_t>(n.in_edges.size()));
    for (PEdge& e : n.in_edges) p.edge_list.push_back(&e);
  }
  const std::pair<std::uint32_t, std::uint32_t> outs{
      static_cast<std::uint32_t>(p.edge_list.size()),
      static_cast<std::uint32_t>(p.out_edges.size())};
  for (PEdge& e : p.out_edges) p.edge_list.push_back(&e);
  p.may_fade.reserve(p.edge_list.size());
  pp.edge_to.assign(handed.edges, kNoEdge);
  for (std::size_t k = 0; k < p.edge_list.size(); ++k) {
    const PEdge& e = *p.edge_list[k];
    if (e.fade != 0) p.may_fade.push_back(static_cast<std::uint32_t>(k));
    if (!e.old_at) continue;
    const auto [ni, ei] = *e.old_at;
    const auto [first, count] = ni == kNone ? handed.out_edges
                                : ni < handed.in_edges.size()
                                    ? handed.in_edges[ni]
                                    : std::pair<std::uint32_t, std::uint32_t>{0, 0};
    if (ei < count && first + ei < pp.edge_to.size())
      pp.edge_to[first + ei] = static_cast<std::uint32_t>(k);
  }

  for (std::size_t i = 0, j = 0; i < p.hw_ins.size(); ++i) {
    while (j < handed.hw_keys.size() && handed.hw_keys[j] < p.hw_ins[i].key) ++j;
    if (j < handed.hw_keys.size() && handed.hw_keys[j] == p.hw_ins[i].key)
      pp.hw_ins.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
  }

  handed.id = p.id;
  handed.shapes = std::move(shapes);
  handed.in_edges = std::move(firsts);
  handed.out_edges = outs;
  handed.edges = p.edge_list.size();
  handed.hw_keys.clear();
  for (const HwIn& h : p.hw_ins) handed.hw_keys.push_back(h.key);
}

}  // namespace engine::plan::assembling
