#pragma once
// The engine role: from the command line's flags to the process exit status.

#include <cstdint>

namespace engine {

inline constexpr std::uint16_t kEnginePort = 27420;

// Exit statuses: 0 after a normal shut-down, 1 when the runtime cannot be built or the port
// cannot be bound, 3 when another engine holds the port.
int run(bool safe, bool respawn);

}  // namespace engine
