#pragma once
// The protocol number and the engine's greeting, the first line of every engine connection.

#include <cstdint>
#include <string_view>

#include "src/serde/serde.hpp"

namespace proto {

// The version of what engine, clients, plug-in hosts and session files exchange.
inline constexpr std::uint32_t kProtocol = 223;
// The same number as plug-in hosts take it after "--proto" and discovery pings carry it.
inline constexpr std::string_view kProtocolText = "223";

struct Hello {
  std::uint32_t version = kProtocol;
  std::uint64_t exe_mtime = 0;  // the engine executable's time in seconds; 0 unknown
  std::uint32_t pid = 0;
  bool operator==(const Hello&) const = default;
};
CV_RECORD(Hello, version, exe_mtime, pid)

}  // namespace proto

CV_SERDE_EXTERN(proto::Hello)
