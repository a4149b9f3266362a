#pragma once
// IPv4 addresses of adapters, stream groups and announcing hosts, written as dotted-decimal
// text ("239.69.0.1") in both notations.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/serde/serde.hpp"

namespace proto {

struct Ipv4 {
  std::array<std::uint8_t, 4> octets{};

  // Numeric order, first octet most significant. Written out: the browser build's standard
  // library has no <=> for std::array.
  constexpr std::strong_ordering operator<=>(const Ipv4& o) const {
    for (std::size_t i = 0; i < octets.size(); ++i)
      if (const auto c = octets[i] <=> o.octets[i]; c != 0) return c;
    return std::strong_ordering::equal;
  }
  constexpr bool operator==(const Ipv4&) const = default;

  static constexpr Ipv4 of(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return Ipv4{{a, b, c, d}};
  }
  // Four decimal octets of 0-255 joined by dots; no signs, spaces or leading zeros.
  static std::optional<Ipv4> parse(std::string_view text);

  std::uint32_t value() const;
  std::string text() const;
  bool multicast() const { return octets[0] >= 224 && octets[0] <= 239; }
};

bool serde_read(serde::Reader& r, Ipv4& v);
void serde_write(serde::Writer& w, const Ipv4& v);

}  // namespace proto
