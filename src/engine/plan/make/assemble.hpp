#pragma once
// Assembly: a graph description becomes a plan. Nodes are ordered and grouped into units
// (one thread each) and levels (units that may run in parallel), built with every ring and
// run state a block can need, then edges, taps, limiters and the plug-in host hand-over are
// placed. Runs on the owner's task and allocates freely; the audio side never does.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/engine/plan/desc.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/plan.hpp"
#include "src/engine/plan/records.hpp"

namespace engine::plan {

// The plan handed over last as its assembly left it, for the next plan's pairing: its id, each
// node's ring lengths, where its edges sit among its edge ordinals and its hardware input keys.
// The audio thread follows a pairing only while that plan is the one it runs.
struct Handed {
  std::uint64_t id = 0;
  std::vector<std::vector<std::uint64_t>> shapes;                 // per node
  std::vector<std::pair<std::uint32_t, std::uint32_t>> in_edges;  // per node: first, count
  std::pair<std::uint32_t, std::uint32_t> out_edges{0, 0};
  std::size_t edges = 0;
  std::vector<std::uint64_t> hw_keys;
};

// The assembly part of the runtime: the generation counter and where nodes, edges and
// limited outputs sat in the plan handed over last.
struct Assembly {
  std::uint32_t generation = 0;
  std::unordered_map<NodeKey, std::uint64_t, NodeKeyHash> node_index;
  std::unordered_map<EdgeKey, std::pair<std::uint64_t, std::uint64_t>, EdgeKeyHash> edge_index;
  std::unordered_map<std::uint64_t, std::uint64_t> limit_index;
  Handed handed;
};

// What assembly reads of the rest of the runtime.
struct AssemblyInput {
  const Records& records;
  const Layout& layout;
  const Desc& ghosts;  // nodes and edges still fading out
  std::uint32_t rate = 48000;
  std::uint32_t budget_max = 0;
};

// `desc` is the new description, `old` the one handed over before (empty after a rate
// change). Increments the generation, replaces the three index maps and logs "plan
// assembled".
std::unique_ptr<Plan> assemble(Assembly& assembly, const AssemblyInput& in, const Desc& desc,
                               const Desc& old);

// The largest latency budget in frames over the console and every delay group: rate × ms /
// 1000 formed in double precision, rounded half away from zero, held within u32 (negative
// and NaN give 0).
std::uint32_t budget_max(const proto::MixerState& state, std::uint32_t rate);

// Carries what `previous` has and `next` lacks into `ghosts` (same rate): new ghosts are
// appended, those whose keys came back leave, and ghost nodes stay only at the ends of ghost
// edges.
void carry_ghosts(Desc& ghosts, const Desc& previous, const Desc& next);

// The tap ring length for a largest delay or latency M: the smallest power of two above
// M + 1023.
std::uint64_t tap_ring_len(std::uint64_t m);

// The length of a node's delay lines for a strip delay of `delay` frames: room for it and at
// least 1024 frames more (a change within that room needs no new plan), at most `longest`.
std::uint64_t delay_ring_len(std::uint64_t delay, std::uint64_t longest);

}  // namespace engine::plan
