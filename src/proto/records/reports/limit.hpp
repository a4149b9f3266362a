#pragma once
// Which resource limits the engine's spare capacity; `Machine` names the computer itself when it
// held the engine's real-time threads up (a benchmark's probe saw it stall).

#include <cstdint>

#include "src/serde/serde.hpp"

namespace proto {

enum class Limit : std::uint8_t { Engine, Plugins, PerformanceCores, Memory, Machine };
CV_ENUM(Limit, Engine, Plugins, PerformanceCores, Memory, Machine)

}  // namespace proto

CV_SERDE_EXTERN(proto::Limit)
