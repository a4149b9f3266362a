#pragma once
// Trials on copies of the state and the fan-out of ganged edits: whether a delta can move
// some path's latency, whether fixes make a command pass, and how an edit of a shared stage
// or insert slot reaches the other members of its control strips.

#include <span>
#include <vector>

#include "src/proto/command.hpp"
#include "src/proto/delta.hpp"
#include "src/proto/ids.hpp"
#include "src/proto/state.hpp"
#include "src/proto/strip.hpp"

namespace proto {

// Whether the delta may make some path later, so the budgets must be tested again.
bool moves_latency(const MixerState& state, const Delta& delta);

// Tries the fixes in order on a copy of the state, then the command: true unless a fix or
// the command is refused.
bool passes_after(const MixerState& state, std::span<const Command> fixes, const Command& command);

// The deltas that carry an edit of a shared stock stage or insert slot from `before` to
// `after` onto the other members of the control strips that share it.
std::vector<Delta> fan_stages(const MixerState& state, const Strip& before, const Strip& after);

// A delta that changes strip `strip`, together with the gang join and fan-out it causes.
Delta with_fan(const MixerState& state, StripId strip, const Delta& delta);

}  // namespace proto
