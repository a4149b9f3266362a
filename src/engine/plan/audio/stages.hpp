#pragma once
// The node's stock sections: adopting what the owner published and running one section.

#include <cstdint>

#include "src/engine/plan/audio/process.hpp"
#include "src/engine/section/shared.hpp"

namespace engine::plan {

// Adopts a newly published section block (sequence-locked read; a torn or odd one adopts
// nothing), then takes this block's fade override. `fade_frames` is the block's default fade.
void adopt_sections(Node& node, std::uint32_t fade_frames) noexcept;

// The gate, compressor, de-esser and saturation targets of a published block.
void set_dynamics(Node& node, const section::SectionWords& block, bool first) noexcept;

// One stock section over the node's output, in place; `k` is the block's transition
// fraction. With `signal` the section leaves its listen or detector signal in the first
// scratch buffer.
void run_section(Node& node, Stage s, const SideIo& io, std::uint32_t keys, Scratch& scratch,
                 float k, bool signal) noexcept;
// The meters section `s` raises in a block at rest (its held block's): what a node skipped at
// rest raises for each of its sections.
void raise_resting_meters(const Node& node, Stage s) noexcept;

}  // namespace engine::plan
