#pragma once
// The engine's real-time half of the plug-in host exchange: a node writes its signal as it
// enters the inserts into its member's chunk, the last node of the member commits the block
// (and wakes the host at a chunk's end), and the block cycle reads back the host's result for
// the block 2 × gather − 1 blocks earlier. The node then mixes the returned signal with its own
// dry signal delayed by the insert latency. The engine never waits for a host.

#include <cstdint>

#include "src/engine/plan/plan.hpp"

namespace engine::plan {

// The Inserts position of one node for one block: write, commit, return mix and after-insert
// taps. `twin` is the node's live twin when it already ran this block. Every node runs it:
// one without a member plays its dry path, delayed by the insert latency.
void run_inserts(Node& node, const Node* twin, const BlockInfo& block, std::uint64_t frames,
                 Scratch& scratch) noexcept;

// Before the nodes: every node's `returned` buffers and `returned_ok` from its host's chunk.
// Samples that are not numbers become 0 here, so no NaN passes the inserts.
void read_returns(Plan& plan, std::uint64_t frames) noexcept;

// After the nodes (also after a stall): the hosts whose wake was left to the block cycle.
void wake_deferred(Plan& plan) noexcept;

}  // namespace engine::plan
