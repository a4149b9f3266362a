#pragma once
// Output protection as the block cycle calls it: limiters, linked pairs and the soft clipper.

#include <cstdint>
#include <span>

#include "src/engine/plan/plan.hpp"

namespace engine::plan {

// The limiter records' ramps for this block; once, before any output is protected.
void advance_limiters(Plan& plan, float dt) noexcept;
// Puts the limiter records' ramps back where this block's advance found them: a block that
// missed its deadline protected no output, so its ramps do not move (the records outlive
// the plan, and the next stream's plans go on from them).
void unadvance_limiters(Plan& plan) noexcept;

// Limiters and linked pairs of the outputs `group` (ascending, with every limiter partner of
// one of them), then the soft clipper on those no limiter engaged, over the first `frames`
// samples; true when it clipped. Outputs of different groups share nothing (their reductions
// wait in the plan for `publish_out_meters`), so groups may run at once, each with its own
// scratch.
bool protect_group(Plan& plan, std::span<Buf> outs, std::span<const std::uint32_t> group,
                   std::uint32_t frames, Scratch& scratch) noexcept;

// Output groups keep their outputs' peaks and limiter reductions in the plan for this block
// (`out_block_peak`, `out_block_reduction`); once the block has completed, this merges them
// into the shared meters (the peaks only when `meters`, the watch flag) and clears them.
void publish_out_meters(Plan& plan, bool meters) noexcept;

// As `protect_group` over every output, with the plan's own scratch.
bool protect_all(Plan& plan, std::span<Buf> outs, std::uint32_t frames) noexcept;

// Limiters, linked pairs and the soft clipper over the first `frames` samples of the outputs,
// after advancing the limiter records; counts a block that clipped.
void protect_outputs(Plan& plan, std::span<Buf> outs, std::uint32_t frames, float dt) noexcept;

// The output stage's units: outputs and recorder taps joined by an out edge or a limiter pair
// form one group with their out edges (`Plan::out_groups`). Called at assembly.
void group_outputs(Plan& plan, std::uint64_t outputs);

}  // namespace engine::plan
