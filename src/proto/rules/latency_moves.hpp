#pragma once
// Whether a change can move some path's latency, so the delay budgets must be tested again.

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {

// Whether the delta may make some path later, so the budgets must be tested again.
bool moves_latency(const MixerState& state, const Delta& delta);
// The same, given what a Strip delta's strip or a Connected delta's route is in the state
// now, found by the caller (the first with its id; none: not there).
bool moves_latency_at(const MixerState& state, const Delta& delta, const Strip* strip,
                      const Connection* route);

}  // namespace proto
