#pragma once
// The levels of one meter frame read from the plan runtime's records: each word taken so
// that it covers only the time since the frame before, for every record the state names.

#include "src/engine/plan/records.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/meters.hpp"

namespace engine {

// Strips and connections in state order (those without a record left out), the limiters
// that are on, with their gain reduction in dB (every reading taken, on or not), the clips
// counted, the automix reduction of each strip in a group that is on, and one level per
// oscillator of the state (0 when the plan has none for it).
void read_levels(plan::Records& records, const proto::MixerState& state, proto::Meters& frame);

// A limiter reading as a gain reduction: -20 log10(max(1 - v, 1e-6)), 0 to 120 dB.
float limiter_db(float v);

}  // namespace engine
