#pragma once
// The steps of `assemble`, in the order it takes them: the node and edge lists ordered into
// units and levels, the nodes built with their rings, then edges, limiters, the plug-in hosts
// to wake and the rest of the plan. Only the assembly files include this.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "src/engine/plan/make/assemble.hpp"
#include "src/engine/plan/desc.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/plan.hpp"

namespace engine::plan::assembling {

inline constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

inline std::uint32_t sat32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, kU32Max));
}
inline std::uint32_t sat_add(std::uint64_t a, std::uint64_t b) {
  return sat32(a + b);
}

std::vector<Ring> rings(std::uint64_t count, std::uint64_t length);

struct NodeEntry {
  const NodeDesc* d;
  bool ghost;
};
struct EdgeEntry {
  const EdgeDesc* d;
  bool ghost;
};

using KeyIndex = std::unordered_map<NodeKey, std::size_t, NodeKeyHash>;

KeyIndex index_of(const std::vector<NodeEntry>& nodes);
bool node_to_node(const EdgeEntry& e);
std::size_t must_find(const KeyIndex& ix, const NodeKey& k);

// The live and ghost lists in the order the plan runs them, with each strip's level.
struct Ordered {
  std::vector<NodeEntry> nodes;
  std::vector<EdgeEntry> edges;
  std::unordered_map<std::uint32_t, std::uint32_t> level;
  bool has_levels = true;
};

// Order and units: the lists, their topological order, strip levels, the sort, and the
// plan's units and levels.
Ordered order(const Desc& desc, const Desc& ghosts, Plan& p);

// What the edges read of the nodes step.
struct Placed {
  KeyIndex at;  // node key → index in the plan
  DescKeys old_keys;
  DescKeys ghost_keys;
  std::uint64_t ring_len = 0;
  std::vector<std::uint32_t> start;  // start delays
  std::unordered_map<std::uint32_t, std::size_t> live_index;
  std::unordered_set<std::uint32_t> has_ghost;

  bool is_new(const NodeKey& k) const {
    return !old_keys.nodes.contains(k) && !ghost_keys.nodes.contains(k);
  }
};

// The nodes: ring length, taps, replace pairs, start delays, sandbox modes, then each node.
Placed build_nodes(const Assembly& assembly, const AssemblyInput& in, const Desc& old,
                   const Ordered& o, Plan& p);

// Flat indexes within the plan's hardware buffers. A single device's ports resolve to their
// channel numbers unchecked, so a port past its channels must not reach a buffer the plan
// lacks: it is not placed.
std::uint64_t flat_in(const Layout& layout, std::uint64_t key);
std::uint64_t flat_out(const Layout& layout, std::uint64_t key);

// Hardware input channels and edges; gives the count of edges placed and replaces the
// assembly's node and edge indexes.
std::uint64_t place_edges(Assembly& assembly, const AssemblyInput& in, const Ordered& o,
                          const Placed& placed, Plan& p);

// Output limiters, replacing the assembly's limiter index.
void place_limits(Assembly& assembly, const Layout& layout, Plan& p);

// The plug-in hosts the block cycle wakes, and the rest: records, taps, poles, the output
// groups and each level's cost.
void finish(const AssemblyInput& in, const Ordered& o, std::uint32_t generation, Plan& p);

// The plan's id and its pairing against the plan handed over last, whose record it then
// replaces with this plan's.
void pair_with_handed(Handed& handed, Plan& p);

}  // namespace engine::plan::assembling
