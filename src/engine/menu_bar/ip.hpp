#pragma once
// An IP address as the menu-bar helper keeps it: heard consoles' senders, this computer's
// own interface addresses. Ordered IPv4 before IPv6, then numerically.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace engine::menu_bar {

struct IpAddr {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  static IpAddr v4_of(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static std::optional<IpAddr> parse(const std::string& text);
  static std::optional<IpAddr> from_sockaddr(const sockaddr* sa);

  // Dotted decimal, or the usual IPv6 text.
  std::string text() const;
  bool loopback() const;    // 127.x.x.x
  bool link_local() const;  // 169.254.x.x

  auto operator<=>(const IpAddr&) const = default;
  bool operator==(const IpAddr&) const = default;
};

// Every IPv4 and IPv6 address of every network interface, in the system's order.
tl::expected<std::vector<IpAddr>, std::string> interface_addresses();

}  // namespace engine::menu_bar
