#pragma once
// Where the engine serves its lines (127.0.0.1 only), beside the protocol number in hello.hpp.

#include <cstdint>

namespace proto {

inline constexpr std::uint16_t kEnginePort = 27420;

}  // namespace proto
