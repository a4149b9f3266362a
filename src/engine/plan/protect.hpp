#pragma once
// Output protection as the block cycle calls it: limiters, linked pairs and the soft clipper.

#include <cstdint>
#include <span>

#include "src/engine/plan/plan.hpp"

namespace engine::plan {

// Limiters, linked pairs and the soft clipper over the first `frames` samples of the outputs.
void protect_outputs(Plan& plan, std::span<Buf> outs, std::uint32_t frames, float dt) noexcept;

}  // namespace engine::plan
