#pragma once
// Which strips feed which: the console's loop guards. A route from strip S to strip T is an
// edge whatever its send and whether it is on; so is a side chain that strip S keys. Routes
// from ports, buses and oscillators are no edges, and routes to ports end the path.

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace proto {

using StripSet = std::unordered_set<StripId>;

// Every strip reachable from the start ids, the start ids included (an id that names no
// strip is still in the set).
StripSet downstream(const MixerState& state, std::span<const StripId> start);

// Whether b is downstream of a; a strip reaches itself.
bool reaches(const MixerState& state, StripId a, StripId b);

// The strips any solo bus feeds, directly or further down.
StripSet fed_by_solo(const MixerState& state);

// Every route that leaves the strip, to strips and ports alike, on or off, in list order.
// The pointers are into the state's connections.
std::vector<const Connection*> sends_via(const MixerState& state, StripId strip);

}  // namespace proto
