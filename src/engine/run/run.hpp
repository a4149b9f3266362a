#pragma once
// The engine role: from the command line's flags to the process exit status.

#include <cstdint>

#include "src/proto/wire/engine_port.hpp"

namespace engine {

using proto::kEnginePort;

// Exit statuses: 0 after a normal shut-down, 1 when the runtime cannot be built or the port
// cannot be bound, 3 when another engine holds the port.
int run(bool safe, bool respawn);

}  // namespace engine
