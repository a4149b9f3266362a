#pragma once
// Trials on copies of the state and the fan-out of ganged edits: whether fixes make a
// command pass, and how an edit of a shared stage
// or insert slot reaches the other members of its control strips.

#include <span>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/proto/rules/latency_moves.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {

// Tries the fixes in order on a copy of the state, then the command: true unless a fix or
// the command is refused.
bool passes_after(const MixerState& state, std::span<const Command> fixes, const Command& command);

// The deltas that carry an edit of a shared stock stage or insert slot from `before` to
// `after` onto the other members of the control strips that share it.
std::vector<Delta> fan_stages(const MixerState& state, const Strip& before, const Strip& after);

// A delta that changes strip `strip`, together with the gang join and fan-out it causes.
Delta with_fan(const MixerState& state, StripId strip, const Delta& delta);

}  // namespace proto
