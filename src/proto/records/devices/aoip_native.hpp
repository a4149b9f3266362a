#pragma once
// What a controller of the native network-audio protocol sets on an endpoint: multicast
// flows of its transmit channels and subscriptions of its receive channels. Lists are only
// ever replaced whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/devices/network_addr.hpp"
#include "src/serde/serde.hpp"

namespace proto {

// One multicast flow the endpoint sends (always to UDP port 4321).
struct NativeMcast {
  std::uint16_t id = 0;                 // 1-32
  std::vector<std::uint16_t> channels;  // 1-based native transmit channels, in slot order
  Ipv4 group;                           // 239.255.x.y, x and y 1-254
  bool operator==(const NativeMcast&) const = default;
};
CV_RECORD(NativeMcast, id, channels, group)

// The subscription of one native receive channel to another device's transmit channel.
struct NativeSub {
  std::uint16_t rx = 0;  // 1-based receive channel
  std::string device;
  std::string channel;  // resolved only when it reads as a number 1-65535
  bool operator==(const NativeSub&) const = default;
};
CV_RECORD(NativeSub, rx, device, channel)

// The transmit channel a subscription's `channel` names: ASCII digits with one optional
// leading "+", leading zeros allowed, 1-65535; anything else names none.
std::optional<std::uint16_t> native_channel(std::string_view text);

}  // namespace proto

CV_SERDE_EXTERN(proto::NativeMcast)
CV_SERDE_EXTERN(proto::NativeSub)
