/*
 * Plain value records that mirror a plan closely enough to compare two of them or print one.
 * summarise fills them from a plan and dump serialises the result. Nothing here points back into
 * the plan: links between records are positions in lists or text built from keys, and an empty
 * optional stands for something the plan does not have.
 */
#pragma once
// A plan as a JSON summary: its shape (order, units, levels, taps, fades, hand-over modes,
// limiters) without its buffers, for fixtures and for reading a plan in a log.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/engine/plan/plan.hpp"
#include "src/serde/serde.hpp"

namespace engine::plan {

namespace summary {

// The three strings and delay come from the edge's key, the rest from the edge as placed in this
// plan, so two plans can show the same texts with different positions.
struct Edge {
  std::string kind;  // "route 3", "solo 0 from 2", "follow 0", "listen 0 Eq 2", "record 2"
  std::string from;  // "node 2/1" (strip/version), "hw 5" (channel), "osc 1"
  std::string to;    // "node 2/1", "out 3+2" (first channel and count), "track 2+1"
  std::uint32_t delay = 0;
  std::uint64_t src = 0;
  std::uint64_t src_end = 0;
  std::uint8_t tap = 0;
  std::uint8_t tap_point = 0;
  std::optional<std::uint64_t> dest;
  std::uint8_t fade = 0;
  std::uint32_t fade_at = 0;
  bool ghost = false;
  std::optional<std::array<std::uint64_t, 2>> old_at;
  bool operator==(const Edge&) const = default;
};
// Names the fields again in the order of the struct; a field added above belongs here too.
CV_RECORD(Edge, kind, from, to, delay, src, src_end, tap, tap_point, dest, fade, fade_at, ghost,
          old_at)

struct Split {
  float share = 0.0f;
  float share_to = 0.0f;
  // The ring's length, not its content.
  std::uint64_t ring = 0;
  std::uint32_t settle = 0;
  bool operator==(const Split&) const = default;
};
CV_RECORD(Split, share, share_to, ring, settle)

struct Node {
  std::uint32_t strip = 0;
  std::uint32_t version = 0;
  // Taken from the plan node's quiet flag.
  bool ghost = false;
  std::uint64_t channels = 0;
  std::uint32_t latency = 0;
  std::uint32_t delay = 0;
  std::optional<std::uint64_t> live_twin;
  std::optional<std::uint64_t> twin_a;
  std::optional<std::uint64_t> twin_b;
  std::optional<std::uint64_t> old_index;
  bool sandbox = false;
  std::uint32_t sandbox_mode = 0;
  std::uint32_t sandbox_hold = 0;
  bool sandbox_alone = true;
  bool sandbox_last = false;
  std::optional<std::array<std::uint64_t, 3>> key1;  // node, kind, delay
  std::optional<std::array<std::uint64_t, 3>> key2;
  std::vector<std::uint8_t> after_taps;
  // Stages as numbers, one per ring, in the order the plan holds them; of the ring itself nothing
  // is kept.
  std::vector<std::uint8_t> stage_rings;
  std::vector<std::uint8_t> listen_rings;
  std::uint64_t latency_rings = 0;
  std::uint64_t automix_rings = 0;
  bool old_order = false;
  std::optional<Split> split;
  std::vector<Edge> in_edges;
  bool operator==(const Node&) const = default;
};
CV_RECORD(Node, strip, version, ghost, channels, latency, delay, live_twin, twin_a, twin_b,
          old_index, sandbox, sandbox_mode, sandbox_hold, sandbox_alone, sandbox_last, key1, key2,
          after_taps, stage_rings, listen_rings, latency_rings, automix_rings, old_order, split,
          in_edges)

struct HwIn {
  std::uint16_t channel = 0;
  // A position in osc_taps, where the oscillator's number stands; it is not the number itself.
  std::optional<std::uint64_t> osc;
  std::optional<std::uint64_t> flat;
  bool operator==(const HwIn&) const = default;
};
CV_RECORD(HwIn, channel, osc, flat)

struct Limit {
  std::uint64_t limiter = 0;
  std::optional<std::uint64_t> partner;
  std::uint32_t look = 0;
  std::optional<std::uint64_t> old_index;
  bool operator==(const Limit&) const = default;
};
CV_RECORD(Limit, limiter, partner, look, old_index)

struct Plan {
  std::uint32_t generation = 0;
  bool has_ghosts = false;
  std::uint64_t ring_len = 0;
  std::uint64_t node_ring_len = 0;
  std::uint32_t fade_frames = 0;
  std::uint32_t ramp_frames = 0;
  std::vector<std::array<std::uint64_t, 2>> units;
  std::vector<std::array<std::uint64_t, 2>> levels;
  std::vector<Node> nodes;
  std::vector<HwIn> hw_ins;
  std::vector<std::uint32_t> osc_taps;  // oscillator numbers
  // Edges the plan holds itself; those a node holds are in its in_edges.
  std::vector<Edge> out_edges;
  std::vector<Limit> out_limits;
  std::uint64_t hw_inputs = 0;
  std::uint64_t hw_outputs = 0;
  std::uint64_t sandboxes = 0;
  // Empty without a recorder; 0 means a recorder with no taps.
  std::optional<std::uint64_t> rec_taps;
  // The outer optional is empty without a player, an inner one for an input that has no index.
  std::optional<std::vector<std::optional<std::uint64_t>>> player_inputs;
  bool operator==(const Plan&) const = default;
};
CV_RECORD(Plan, generation, has_ghosts, ring_len, node_ring_len, fade_frames, ramp_frames, units,
          levels, nodes, hw_ins, osc_taps, out_edges, out_limits, hw_inputs, hw_outputs, sandboxes,
          rec_taps, player_inputs)

}  // namespace summary

// Copies all it keeps, so the result may outlive the plan.
summary::Plan summarise(const Plan& plan);

// The summary as one line of compact JSON.
std::string dump(const Plan& plan);

}  // namespace engine::plan
