#pragma once
// One outside console found on the network, as its discovery reply describes it.

#include <string>

#include "src/proto/records/devices/network_addr.hpp"
#include "src/serde/codec.hpp"

namespace proto {

struct ConsoleInfo {
  std::string serial;
  std::string name;
  std::string model;
  std::string firmware;
  Ipv4 address;
  bool operator==(const ConsoleInfo&) const = default;
};
CV_RECORD(ConsoleInfo, serial, name, model, firmware, address)

}  // namespace proto

CV_SERDE_EXTERN(proto::ConsoleInfo)
