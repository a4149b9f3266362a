#pragma once
// One console's announcement: a UDP datagram holding one compact JSON object, broadcast by
// each web remote server and heard by the menu-bar helpers of the other consoles.

#include <cstdint>
#include <string>
#include <string_view>

#include "src/serde/api.hpp"
#include "src/serde/serde.hpp"

namespace discovery {

inline constexpr std::uint16_t kPort = 27414;        // where pings are broadcast and heard
inline constexpr std::string_view kVersion = "223";  // the protocol number, as text

struct Ping {
  std::string name;        // the announcing computer's network node name
  std::uint16_t port = 0;  // its web remote's TCP port
  std::string version{kVersion};
  bool operator==(const Ping&) const = default;
};
CV_RECORD(Ping, name, port, version)

// The bytes of one received datagram: one object (or array of the three fields), white
// space around it and nothing else.
serde::Result<Ping> read_ping(std::string_view datagram);

// The datagram's bytes.
std::string write_ping(const Ping& ping);

}  // namespace discovery

CV_SERDE_EXTERN(discovery::Ping)
