/*
 * Turns socket addresses and text into one plain value that can be compared and printed, so
 * senders and interface addresses can be matched directly. Bytes stay in network order and unused
 * ones stay zero, which the defaulted comparisons rely on.
 */
#include "src/engine/menu_bar/ip.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <cerrno>
#include <cstring>

namespace engine::menu_bar {

IpAddr IpAddr::v4_of(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddr r;
  r.bytes[0] = a;
  r.bytes[1] = b;
  r.bytes[2] = c;
  r.bytes[3] = d;
  return r;
}

// IPv4 is tried first and `v6` is set only for the second attempt; text that is neither, such as a
// host name, gives nothing.
std::optional<IpAddr> IpAddr::parse(const std::string& text) {
  IpAddr r;
  if (::inet_pton(AF_INET, text.c_str(), r.bytes.data()) == 1) return r;
  r.v6 = true;
  if (::inet_pton(AF_INET6, text.c_str(), r.bytes.data()) == 1) return r;
  return std::nullopt;
}

std::optional<IpAddr> IpAddr::from_sockaddr(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  IpAddr r;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(r.bytes.data(), &in->sin_addr, 4);
    return r;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    r.v6 = true;
    std::memcpy(r.bytes.data(), &in6->sin6_addr, 16);
    return r;
  }
  return std::nullopt;
}

std::string IpAddr::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

bool IpAddr::loopback() const {
  return !v6 && bytes[0] == 127;
}

bool IpAddr::link_local() const {
  return !v6 && bytes[0] == 169 && bytes[1] == 254;
}

tl::expected<std::vector<IpAddr>, std::string> interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return tl::make_unexpected(std::string(std::strerror(errno)));
  std::vector<IpAddr> out;
  // An interface entry may have a null address or another family; `from_sockaddr` turns both into
  // nothing, so they are left out rather than failing the call.
  for (const ifaddrs* i = list; i; i = i->ifa_next)
    if (auto a = IpAddr::from_sockaddr(i->ifa_addr)) out.push_back(*a);
  ::freeifaddrs(list);
  return out;
}

}  // namespace engine::menu_bar
