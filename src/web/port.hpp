#pragma once
// The web remote's TCP port, which the role serves and the menu-bar helper links to.

#include <cstdint>

namespace web {

inline constexpr std::uint16_t kPort = 27421;

}  // namespace web
