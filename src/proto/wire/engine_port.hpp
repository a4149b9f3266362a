#pragma once
// Where the engine serves its lines (127.0.0.1 only), beside the protocol number in hello.hpp,
// and the web remote's TCP port, which the web role serves and the screens link to.

#include <cstdint>

namespace proto {

inline constexpr std::uint16_t kEnginePort = 27420;
inline constexpr std::uint16_t kWebPort = 27421;

}  // namespace proto
