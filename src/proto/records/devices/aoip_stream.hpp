#pragma once
// The AES67 streams a network endpoint sends and the multicast streams it receives. The
// order of each list is part of the data: it numbers the endpoint's channels.

#include <cstdint>
#include <string>
#include <vector>

#include "src/proto/records/devices/network_addr.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct AoipTx {
  std::string name;
  Ipv4 group;
  std::uint16_t port = 0;
  std::uint16_t channels = 0;
  bool operator==(const AoipTx&) const = default;
};
CV_RECORD(AoipTx, name, group, port, channels)

struct AoipRx {
  Ipv4 group;
  std::uint16_t port = 0;
  std::uint16_t channels = 0;
  std::string label;
  std::vector<std::string> channel_names;  // may be shorter than channels
  bool operator==(const AoipRx&) const = default;
};
CV_RECORD(AoipRx, group, port, channels, label, channel_names)
CV_DEFAULT_FIELDS(AoipRx, label, channel_names)

}  // namespace proto

CV_SERDE_EXTERN(proto::AoipTx)
CV_SERDE_EXTERN(proto::AoipRx)
