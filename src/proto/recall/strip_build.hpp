#pragma once
// Turning console state into strip files: the file of one strip as it is now, a file adapted
// for pasting onto another strip, the default file of a strip, and a file made into a
// template. Pure: nothing here changes the state.

#include <array>
#include <functional>
#include <optional>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/proto/records/strip/plugin_state.hpp"
#include "src/proto/records/strip/strip.hpp"

namespace proto {

// The saved plug-in settings of a strip, as whoever builds the file knows them: the engine
// its hosts' current settings, scene loads a state's saved list, previews nothing.
using StatesOf = std::function<SlotStates(StripId)>;

// A StatesOf that always gives an empty list.
SlotStates no_states(StripId);

// The file of strip `id`: the strip without its listen switches, its connections, its send
// strips with their feeds and outputs, and the names of the strips it refers to.
std::optional<StripFile> strip_file(const MixerState& state, StripId id, const StatesOf& states_of);

// The file adapted for pasting onto `target`: routes to strips kept, the target's own
// hardware outputs in place of the source's.
StripFile copy_file(const Connections& connections, StripFile file, StripId target);

// The default file of strip `id`: a fresh strip of its kind keeping its id and, except in
// the slots flagged in `clear`, its plug-ins at unity.
std::optional<StripFile> reset_file(const MixerState& state, StripId id,
                                    const std::array<bool, 5>& clear);

}  // namespace proto
