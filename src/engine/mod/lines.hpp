#pragma once
// The engine's outbound lines: each message written once as compact JSON with its line
// feed, and shared by every connection that sends it.

#include <memory>

#include "src/engine/mod/broadcast.hpp"

namespace proto {
struct Delta;
struct MixerState;
struct ToUi;
}  // namespace proto

namespace engine {

Line encode(const proto::ToUi& message);

// The Snapshot line of the state as it is now; the state is not copied.
Line snapshot_line(const proto::MixerState& state);

Line delta_line(std::shared_ptr<const proto::Delta> delta);

}  // namespace engine
