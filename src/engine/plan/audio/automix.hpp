#pragma once
// Automix gain sharing on the audio side: each member's power gain is its share of its group's
// weighted level, computed once per block before the stages run (`automix_gain`) from the
// levels the members measured in the previous block (`automix_level`, after the stages).

#include <cstdint>

#include "src/engine/plan/plan.hpp"

namespace engine::plan {

// 10^(db / 20) as 2^(db / 6.0206) with the fast polynomial (exponent clamped to +-126).
float automix_gain_of(float db) noexcept;
// The target in dB of a member whose share of the group's power is `share` (0..1):
// max(10 log10(share), -40), -40 for a share of 0 or less.
float automix_share_db(float share) noexcept;

// Node step "automix gain": sets node.automix_gain to this block's start and end gain.
// Advances the strip's automix weight ramp when the node has a group. Uses block.frames,
// block.blocks (after this block's increment), block.dt, block.pole_5ms and block.pole_50ms.
void automix_gain(Node& node, const BlockInfo& block) noexcept;

// Node step "automix detector" (only with a group and not quiet; a no-op otherwise): follows
// the pre-fader peak with the 150 ms pole and stores the member's weighted post-fader power.
// `fader_end`, `open_end`: the strip's fader and open ramps after this block's advance.
void automix_level(Node& node, const BlockInfo& block, float fader_end, float open_end) noexcept;

}  // namespace engine::plan
