/*
 * Turns a graph description into a plan by running the assembly steps in a fixed order over one
 * Plan, and holds the small helpers those steps share. Ordering comes first, then nodes, then
 * edges that point into those nodes, then output limiters, and last the parts that read the
 * finished node and edge lists. The Assembly record carries positions from one plan to the next:
 * each step looks up the previous plan's index before replacing it with its own. Ghosts, meaning
 * nodes and edges still fading out, are gathered separately before they reach assembly as input.
 */
#include "src/engine/plan/make/assemble.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "src/engine/dsp/convert.hpp"
#include "src/engine/plan/make/assemble_steps.hpp"
#include "src/engine/plan/make/log.hpp"

namespace engine::plan {

namespace assembling {

std::vector<Ring> rings(std::uint64_t count, std::uint64_t length) {
  std::vector<Ring> out;
  out.reserve(count);
  for (std::uint64_t c = 0; c < count; ++c) out.emplace_back(length);
  return out;
}

// A duplicate key keeps its first position, since emplace never overwrites.
KeyIndex index_of(const std::vector<NodeEntry>& nodes) {
  KeyIndex ix;
  for (std::size_t i = 0; i < nodes.size(); ++i) ix.emplace(nodes[i].d->key, i);
  return ix;
}

bool node_to_node(const EdgeEntry& e) {
  return e.d->key.from_node && e.d->key.to_key() != nullptr;
}

std::size_t must_find(const KeyIndex& ix, const NodeKey& k) {
  const auto it = ix.find(k);
  if (it == ix.end()) throw std::logic_error("edge between known nodes");
  return it->second;
}

}  // namespace assembling

std::uint64_t tap_ring_len(std::uint64_t m) {
  return ring_length_for(m + 1024);
}

// For example, a delay of 0 needs 1024 frames but gets the 2048 floor, and a delay of 1500 needs
// 2524 and gets 4096, unless longest is smaller.
std::uint64_t delay_ring_len(std::uint64_t delay, std::uint64_t longest) {
  return std::min(longest, std::max<std::uint64_t>(2048, tap_ring_len(delay)));
}

std::uint32_t budget_max(const proto::MixerState& state, std::uint32_t rate) {
  const auto frames = [&](float ms) {
    return dsp::saturating_round<std::uint32_t>(double(rate) * double(ms) / 1000.0);
  };
  std::uint32_t m = frames(state.budget.ms);
  for (const auto& g : state.groups) m = std::max(m, frames(g.budget.ms));
  return m;
}

void carry_ghosts(Desc& ghosts, const Desc& previous, const Desc& next) {
  const DescKeys n = next.keys();
  // Inserting into this set while appending keeps a key that is already a ghost from being added
  // twice; the older description of it stays.
  DescKeys g = ghosts.keys();
  for (const auto& node : previous.nodes)
    if (!n.nodes.contains(node.key) && g.nodes.insert(node.key).second)
      ghosts.nodes.push_back(node);
  for (const auto& edge : previous.edges)
    if (!n.edges.contains(edge.key) && g.edges.insert(edge.key).second)
      ghosts.edges.push_back(edge);
  std::erase_if(ghosts.edges, [&](const EdgeDesc& e) { return n.edges.contains(e.key); });
  std::erase_if(ghosts.nodes, [&](const NodeDesc& d) { return n.nodes.contains(d.key); });
  // Runs after returning edges have been erased, so a node held only by such an edge loses its
  // place too.
  std::unordered_set<NodeKey, NodeKeyHash> ends;
  for (const auto& e : ghosts.edges) {
    if (const auto* k = e.key.from_key()) ends.insert(*k);
    if (const auto* k = e.key.to_key()) ends.insert(*k);
  }
  std::erase_if(ghosts.nodes, [&](const NodeDesc& d) { return !ends.contains(d.key); });
}

std::unique_ptr<Plan> assemble(Assembly& assembly, const AssemblyInput& in, const Desc& desc,
                               const Desc& old) {
  using namespace assembling;
  const std::uint32_t generation = ++assembly.generation;
  auto plan = std::make_unique<Plan>();
  Plan& p = *plan;

  const Ordered o = order(desc, in.ghosts, p);
  // Must run before place_edges, which overwrites the node index that build_nodes reads for old
  // positions.
  const Placed placed = build_nodes(assembly, in, old, o, p);
  const std::uint64_t edge_count = place_edges(assembly, in, o, placed, p);
  place_limits(assembly, in.layout, p);
  finish(in, o, generation, p);
  pair_with_handed(assembly.handed, p);

  std::size_t ghost_nodes = 0;
  for (const auto& n : o.nodes) ghost_nodes += n.ghost;
  plan_log().info("plan assembled generation={} nodes={} ghost_nodes={} edges={} has_ghosts={}",
                  generation, o.nodes.size(), ghost_nodes, edge_count, p.has_ghosts);
  return plan;
}

Buf buffer() {
  return Buf(kBlock, 0.0f);
}

}  // namespace engine::plan
