#pragma once
// Turning console state into strip files: the file of one strip as it is now, a file adapted
// for pasting onto another strip, the default file of a strip, and a file made into a
// template. Pure: nothing here changes the state.

#include <array>
#include <functional>
#include <optional>

#include "src/proto/connection.hpp"
#include "src/proto/ids.hpp"
#include "src/proto/plugin_state.hpp"
#include "src/proto/state.hpp"
#include "src/proto/strip.hpp"
#include "src/proto/strip_file.hpp"

namespace proto {

// The saved plug-in settings of a strip, as whoever builds the file knows them: the engine
// its hosts' current settings, scene loads a state's saved list, previews nothing.
using StatesOf = std::function<SlotStates(StripId)>;

// A StatesOf that always gives an empty list.
SlotStates no_states(StripId);

// The strip with its four listen switches off (EQ band, compressor, gate key, de-esser).
Strip listen_off(Strip strip);
// Whether any of the four listen switches is on.
bool listens(const Strip& strip);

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

// Clears what ties a file to one place in one console; true when anything changed.
bool make_template(StripFile& file);

}  // namespace proto
