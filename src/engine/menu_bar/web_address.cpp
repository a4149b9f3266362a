/*
 * Chooses the host for the web remote's URL by taking the first usable interface address, from the
 * live list or a given one.
 */
#include "src/engine/menu_bar/web_address.hpp"

namespace web {

std::optional<std::string> address_from(const std::vector<engine::menu_bar::IpAddr>& addrs) {
  for (const auto& a : addrs)
    if (!a.v6 && !a.loopback() && !a.link_local())
      return "http://" + a.text() + ":" + std::to_string(kPort);
  return std::nullopt;
}

std::optional<std::string> address() {
  auto addrs = engine::menu_bar::interface_addresses();
  if (!addrs) return std::nullopt;
  return address_from(*addrs);
}

}  // namespace web
