#pragma once
// For the block cycle's tests: plans built from hand-made descriptions on one device "C",
// block buffers, and a runner that plays blocks.

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "src/engine/plan/make/assemble.hpp"
#include "src/engine/plan/hw_key.hpp"
#include "src/engine/plan/audio/process.hpp"

namespace engine::plan::test {

// Descriptions by strip and version, with edges between nodes and device "C".
struct Graph {
  Desc live;
  Desc ghosts;
  std::map<std::uint32_t, std::shared_ptr<StripRt>> rts;
  std::map<std::uint32_t, std::shared_ptr<EdgeRt>> edge_rts;

  std::shared_ptr<EdgeRt> edge_rt(std::uint32_t id) {
    auto& rt = edge_rts[id];
    if (!rt) rt = std::make_shared<EdgeRt>();
    return rt;
  }
  NodeDesc& node(std::uint32_t strip, std::uint64_t channels = 1, std::uint32_t version = 1) {
    NodeDesc n;
    n.key = {strip, version};
    n.channels = channels;
    auto& rt = rts[strip];
    if (!rt) rt = new_strip_rt(48000);
    n.strip_rt = rt;
    return live.nodes.emplace_back(std::move(n));
  }
  // Hardware input `first` (channels of it) into a node.
  EdgeDesc& from_input(std::uint16_t first, std::uint64_t channels, NodeKey to, std::uint32_t id) {
    EdgeKey k;
    k.from = hw_key("C", first);
    k.channels = channels;
    k.to = to;
    k.kind = edge_kind::Conn{id};
    return live.edges.emplace_back(EdgeDesc{k, edge_rt(id)});
  }
  // A node's tap into another node.
  EdgeDesc& between(NodeKey from, NodeKey to, std::uint64_t channels, std::uint32_t id,
                    std::uint8_t tap = 2) {
    EdgeKey k;
    k.from_node = true;
    k.from = from;
    k.tap = tap;
    k.channels = channels;
    k.to = to;
    k.kind = edge_kind::Conn{id};
    return live.edges.emplace_back(EdgeDesc{k, edge_rt(id)});
  }
  // A node's tap into outputs first.. (dest_channels of them).
  EdgeDesc& to_output(NodeKey from, std::uint64_t channels, std::uint16_t first,
                      std::uint64_t dest_channels, std::uint32_t id, std::uint8_t tap = 2) {
    EdgeKey k;
    k.from_node = true;
    k.from = from;
    k.tap = tap;
    k.channels = channels;
    k.to = edge_end::HwOut{hw_key("C", first), dest_channels};
    k.kind = edge_kind::Conn{id};
    return live.edges.emplace_back(EdgeDesc{k, edge_rt(id)});
  }
};

inline void set_now(Ramp& r, float v) {
  r.target.store(v);
  r.current.store(v);
  r.step.store(0.0f);
}

// A rig of `ins` inputs and `outs` outputs on device "C" at 48 kHz.
struct Rig {
  Records records;
  Layout layout;
  Assembly assembly;
  Desc old;
  std::unique_ptr<Plan> plan;
  std::vector<Buf> ins, outs;
  pool::Pool* pool = nullptr;
  // Given a pool, every plan takes it however small (`alone_below` 0), unless this is false.
  bool always_pool = true;
  // Every plan skips its nodes at rest (`Plan::rest_nodes`), unless this is false.
  bool rest_nodes = true;

  Rig(std::uint64_t n_ins, std::uint64_t n_outs) {
    layout.hw_at.single = hw_key("C", 0);
    layout.total_inputs = n_ins;
    layout.total_outputs = n_outs;
    for (std::uint64_t i = 0; i < n_outs; ++i)
      layout.output_limits.push_back({hw_key("C", static_cast<std::uint16_t>(i)), 0, -1, 0});
    ins.assign(n_ins, buffer());
    outs.assign(n_outs, buffer());
  }

  // Assembles the graph; the previous description is the one handed over last.
  std::unique_ptr<Plan> build(const Graph& g) {
    auto p = assemble(assembly, AssemblyInput{records, layout, g.ghosts, 48000, 0}, g.live, old);
    old = g.live;
    return p;
  }
  void start(const Graph& g) { plan = build(g); }
  // Adopts (or, with `carry` false, only swaps in) a plan of the graph.
  std::unique_ptr<Plan> change(const Graph& g, bool carry = true) {
    auto next = build(g);
    if (carry) adopt(*next, *plan);
    std::swap(next, plan);
    return next;  // the retired plan
  }
  bool block(std::uint64_t frames) {
    if (pool && always_pool) plan->alone_below = 0;
    plan->rest_nodes = rest_nodes;
    take_inputs(*plan, ins, frames);
    return process_with(*plan, pool, ~std::uint64_t{0}, ins, outs, frames,
                        static_cast<float>(frames) / 240.0f);
  }
};

// Sample k of a sine of `hz` at 48 kHz.
inline float sine(double hz, double amp, std::uint64_t k) {
  return static_cast<float>(
      amp * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(k) / 48000.0));
}

}  // namespace engine::plan::test
