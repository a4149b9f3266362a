#pragma once
// The audio side of the plan: one block per call, on whatever thread drives the audio. The
// block cycle runs the nodes (each in place on its output pair), the edges between them and
// to the outputs, output protection, and the taps to the recorder and from the player.
// Nothing here allocates, locks or waits; every buffer was sized at assembly.

#include <atomic>
#include <cstdint>
#include <span>

#include "src/engine/plan/plan.hpp"
#include "src/engine/pool/pool.hpp"

namespace engine::plan {

// Channel buffers handed to the block, each of 1024 samples (the plan's own `hw_bufs`, or the
// caller's of the same size).
using Chans = std::span<Buf>;

// The process-wide block tick, raised once per block.
std::atomic<std::uint32_t>& block_tick() noexcept;

// Left and right gain of a position p (-1 ... 1) under pan law `law` (0 ZeroDb, 1 Minus3,
// 2 Minus4_5, 3 Minus6).
std::pair<float, float> pan_gains(std::uint8_t law, float p) noexcept;

// The ring list of `node` that tap `kind` at `point` reads.
const std::vector<Ring>& tap_rings(const Node& node, std::uint8_t kind,
                                   std::uint8_t point) noexcept;

// One edge for one block: its ramps, fade envelope, delayed source read and meters, added
// into `dest` (`dest.size()` channels, 1 or 2, or none). `nodes` are the nodes finished this
// block; a node source past them reads silence. `dest_zeros`: `dest` is not read but written
// as if it held zeros (a staged share). With `rests` an edge at rest (`edge_rests`) is not run.
void run_edge(PEdge& edge, std::span<const HwIn> hw_ins, std::span<const Node> nodes,
              Scratch& scratch, std::span<float> spare, float dt, std::span<float* const> dest,
              std::uint32_t frames, std::uint32_t fade_frames, std::uint8_t pan_law_was,
              std::uint8_t pan_law, bool dest_zeros = false, bool rests = true) noexcept;

// Whether a ramp stands still: its value is its target, bit for bit, and a number (its
// advance then leaves it as it is).
bool steady(const Ramp& ramp) noexcept;
// Every sample +0.0, by its bits (a -0.0 or a non-number is not silence).
bool plus_zeros(const float* x, std::uint64_t n) noexcept;
// Whether a block of `edge` would change nothing but add +0.0 or -0.0 into its destination: it
// is not fading, its ramps stand still and its source is silent (a node at rest or not finished
// this block, an input that has held only +0.0). Such a block is not run.
bool edge_rests(const PEdge& edge, std::span<const HwIn> hw_ins, std::span<const Node> nodes,
                std::uint32_t fade_frames) noexcept;
// One node for one block. `done` are the nodes that finished this block, `twin` the node's
// live twin when it already ran.
void process_node(Node& node, std::span<const Node> done, const Node* twin,
                  std::span<const HwIn> hw_ins, Scratch& scratch, const BlockInfo& block) noexcept;

struct SideIo {
  std::uint64_t channels = 0;
  std::uint64_t frames = 0;
  std::uint32_t fade_frames = 1;
};

// fader start, fader end, open start, open end.
using SideRamps = std::array<float, 4>;

// One half of the stage processing (before or after the inserts), with the order
// cross-fade while a previous order is fading out.
void walk(Node& node, bool after, const SideIo& io, std::uint32_t keys, Scratch& scratch,
          const SideRamps& ramps) noexcept;
// One half of the stage processing in the node's current order.
void side(Node& node, bool after, const SideIo& io, std::uint32_t keys, Scratch& scratch,
          const SideRamps& ramps) noexcept;
// Multiplies buffer[i] by (A(i) × B(i))^s(i), s the share (or 1 − share with `invert`).
void split_gain(std::span<float> buffer, std::uint64_t frames, const SideRamps& ramps,
                std::span<const float> shares, bool invert) noexcept;

// One block: true when it completed, false when a level missed the deadline (the outputs
// stay silent). `frames` above 1024 are processed as 1024. The pool (none: every node on this
// thread) must give each participant a `Scratch` (`pool::scratch_of<Scratch>()`); one without
// scratches is not used.
bool process_with(Plan& plan, pool::Pool* pool, std::uint64_t deadline_ns, Chans ins, Chans outs,
                  std::uint64_t frames, float dt) noexcept;
// Whether a block of `frames` runs on the calling thread alone, pool or not (`alone_below`).
bool runs_alone(const Plan& plan, std::uint64_t frames) noexcept;

// The input side of the taps before a block: recorder input tracks, take playback into the
// inputs, benchmark noise.
void take_inputs(Plan& plan, Chans ins, std::uint64_t frames) noexcept;

// The recorder's output side after a block; `silent` for a stalled block.
void record_outputs(Plan& plan, Chans outs, bool silent) noexcept;

// Moves the running state of `old` into `next` at a block boundary; `old` keeps the fresh
// state and goes back to the owner. `next`'s pairing is applied when it was made against `old`;
// otherwise, and for what it leaves out, records are matched by key. Returns the search budget
// left (32 at most).
std::uint32_t adopt(Plan& next, Plan& old) noexcept;
// The same matched by key alone, every record by its hint or a budgeted search, the pairing
// unused: what a pairing made against another plan falls back to.
std::uint32_t adopt_by_key(Plan& next, Plan& old) noexcept;

}  // namespace engine::plan
