#pragma once
// The web remote's TCP port, which the role serves and the menu-bar helper links to.

#include <cstdint>

#include "src/proto/wire/engine_port.hpp"

namespace web {

inline constexpr std::uint16_t kPort = proto::kWebPort;

}  // namespace web
