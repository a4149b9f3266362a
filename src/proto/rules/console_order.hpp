#pragma once
// The console order: the ordinary strips (channels) in the order every view and every
// order-dependent rule walks them, derived from the template list and the user's channel
// list, never stored.

#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace proto {

// Grouped by template in the order of `templates` (strips of no known template last), then
// by first place in `channel_list` (unlisted strips last), then by place in `strips`. Holds
// every ordinary strip exactly once.
std::vector<StripId> channel_order(const MixerState& state);
// The same with `channel_list` in place of the state's own.
std::vector<StripId> channel_order(const MixerState& state,
                                   const std::vector<StripId>& channel_list);

// The members of a control strip: the strips of the console order that list it in their
// `groups`, in that order.
std::vector<StripId> members_of(const MixerState& state, StripId group);
// The same over an order already at hand.
std::vector<StripId> members_of(const MixerState& state, const std::vector<StripId>& order,
                                StripId group);

}  // namespace proto
