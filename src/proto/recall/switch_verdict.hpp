#pragma once
// Before opening another session while the console runs: whether the device setup stays
// the same (so the engine can switch without stopping), and one line that tells the user
// what the switch will sound like.

#include <string>
#include <vector>

#include "src/proto/records/sessions/state.hpp"

namespace proto {

// Every difference of clock device, followers, network streams, links and block sizes
// between the current state and the new one, in words; empty: the same setup.
std::vector<std::string> same_setup(const MixerState& current, const MixerState& next);

// "A brief silence: ..." when the setup differs, else "Switches seamlessly: ..." with what
// changes for how many channels.
std::string switch_verdict(const MixerState& current, const MixerState& next);

}  // namespace proto
