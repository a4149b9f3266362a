#pragma once
// The live state of one running link that the follower manager touches: the link end's status,
// the cue its peer last reported, the cue presses waiting for the link's control thread and the
// notices it holds for the user. It is the link's own live handle.

#include <cstdint>

#include "src/engine/secondary/tess_live.hpp"

namespace engine::secondary {

using Live = engine::tess::Live;

// "Play", "Stop", "Stop All", "Next", "Previous", else "A command".
const char* press_name(std::uint8_t kind) noexcept;

}  // namespace engine::secondary
