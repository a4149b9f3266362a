#pragma once
// Which resource limits the engine's spare capacity.

#include <cstdint>

#include "src/serde/serde.hpp"

namespace proto {

enum class Limit : std::uint8_t { Engine, Plugins, PerformanceCores, Memory };
CV_ENUM(Limit, Engine, Plugins, PerformanceCores, Memory)

}  // namespace proto

CV_SERDE_EXTERN(proto::Limit)
