#pragma once
// The manager's view of the console state: the clock device id (the acting master first), the
// devices present, the block size asked for it and the engine thread setting.

#include <cstddef>
#include <string_view>

#include "src/engine/device/device.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::device {

// `threads`: the worker count for the next open.
View view_of(const proto::MixerState& state, std::size_t threads);

// Whether the console holds an endpoint or link whose device id is `id`. The owner joins them
// to the watcher's list on its tick, so one just set is missing from the state's `devices`
// until then: it is on its way in, not unplugged.
bool held_by_console(const proto::MixerState& state, std::string_view id);

}  // namespace engine::device
