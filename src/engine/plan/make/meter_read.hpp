#pragma once
// What the owner's meter tick reads from the strip records: each strip's section meters,
// taken so that every frame covers only the time since the one before, and the gain
// reductions among them that the history keeps.

#include <vector>

#include "src/engine/plan/records.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/keyed.hpp"

namespace engine::plan {

// One entry per strip of the state, in state order, that has a record and shows something:
// active dynamics, a listen switch, a watched stage or a running match. The readings of every
// other strip are taken and dropped, so none shows later as if it were new.
proto::SectionMeters section_meters(const Records& records, const proto::MixerState& state);

// The de-esser, compressor and gate reductions of each entry, in that order.
std::vector<Reduction> reductions_of(const proto::SectionMeters& meters);

}  // namespace engine::plan
