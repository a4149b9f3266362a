#pragma once
// This computer's web remote address as other devices on the network reach it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/engine/menu_bar/ip.hpp"
#include "src/web/port.hpp"

namespace web {

// "http://{address}:27421" from the first interface address that is IPv4 and neither
// loopback nor link-local; nothing when there is none or the interfaces cannot be read.
std::optional<std::string> address();

// The same from a given address list, in interface order.
std::optional<std::string> address_from(const std::vector<engine::menu_bar::IpAddr>& addrs);

}  // namespace web
