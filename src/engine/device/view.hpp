#pragma once
// The manager's view of the console state: the clock device id (the acting master first), the
// devices present, the block size asked for it and the engine thread setting.

#include <cstddef>

#include "src/engine/device/device.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::device {

// `threads`: the worker count for the next open.
View view_of(const proto::MixerState& state, std::size_t threads);

}  // namespace engine::device
