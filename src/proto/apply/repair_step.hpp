#pragma once
// The repairs that applying a delta makes to the rest of the state, so that every mirror
// repeats them: locked slots, stale solos and listens, the backup clock, routes that follow
// moved network or alias channels, device names, and preamp values kept for input slots.

#include <cstddef>
#include <vector>

#include "src/proto/records/devices/alias.hpp"
#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/strip.hpp"

namespace proto {

// Every layer shows layer 0's strip in each locked slot; returns how many entries changed.
std::size_t copy_locked(MixerState& state);

// Drops solos of strips that are gone or feed no solo bus, and listens that could not be
// heard (no solo bus, or fed by one).
void drop_stale_solos(MixerState& state);
// The same, told that no strip listens unless `maybe` does (none: no strip does).
void drop_stale_solos(MixerState& state, const Strip* maybe);

// Clears a backup clock that is a link or no longer a follower.
void drop_stale_backup(MixerState& state);

// Routes and stored preamp values on network endpoints follow their channels into the new
// endpoint list; what cannot be found there is dropped. A stream whose address alone changed
// in its place keeps its channels' routes.
void readdress(MixerState& state, const std::vector<AoipConfig>& endpoints);

// The clock device's and the followers' records take the names of the links and endpoints
// they are.
void rename_in_use(MixerState& state);

// Routes, delay-group outputs, recording ports and stored preamp values follow the channels
// of aliases that moved in the new list.
void move_aliases(MixerState& state, const std::vector<DeviceAlias>& aliases);

// Keeps the preamp values of the inputs behind a strip's input slot before its route goes.
void remember_slot_preamp(MixerState& state, ConnId conn);
// The same for the route itself, found by the caller (none: no such route).
void remember_slot_preamp(MixerState& state, const Connection* route);

}  // namespace proto
