#pragma once
// Builders of new strips, shared by every arm that adds one: plain channels, channels that
// start with their fader down, control strips and send strips.

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/proto/records/strip/strip.hpp"

namespace proto {

// A new plain channel with the next strip id and the next free "Ch N" name, every stock
// section off and at its defaults, fader at 0 dB and soloing to the first solo bus.
Strip new_strip(const MixerState& state, Width width);

// new_strip with the fader at its bottom (-90 dB): how channels added in a running show
// start, so they make no sound until someone raises them.
Strip added_strip(const MixerState& state, Width width);

// A new mono control strip named "Control N" that gangs fader and mute, shares no stage or
// slot and solos nowhere. With `rename`, N is counted for the existing control strip `keep`
// (only control strips before it count, and its own name does not block N).
Strip new_control(const MixerState& state, bool rename, StripId keep);

}  // namespace proto
