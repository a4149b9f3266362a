#pragma once
// Asking the engine to shut down over its line protocol, from outside the engine, and
// waiting (bounded) until it has.

#include <chrono>
#include <cstdint>

#include "src/proto/wire/engine_port.hpp"

namespace ui::connection {

// Connects to the engine on 127.0.0.1:27420, sends `Shutdown` and reads until the engine
// closes the connection, at most about 8 s in all. No engine: returns at once.
void shut_down_blocking();

struct ShutDownLimits {
  std::uint16_t port = proto::kEnginePort;
  std::chrono::milliseconds connect{4000};
  std::chrono::milliseconds per_read{250};
  std::chrono::milliseconds close{4000};
};

// The same, with the port and time limits given (tests).
void shut_down_blocking(const ShutDownLimits& limits);

}  // namespace ui::connection
