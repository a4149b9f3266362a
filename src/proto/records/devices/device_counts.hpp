#pragma once
// One device's event counters in the engine's performance counters. Wire only.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/proto/records/devices/counter.hpp"
#include "src/proto/records/devices/device.hpp"
#include "src/proto/records/devices/network_meter.hpp"
#include "src/proto/records/devices/secondary.hpp"
#include "src/serde/codec.hpp"

namespace proto {

struct DeviceCounts {
  std::string id;
  std::string name;
  Count overloads;  // driver overloads
  Count underruns;  // input underruns
  Count slips;      // a follower's ring re-centrings
  Count lost;
  Count back;
  std::optional<NetCounters> net;  // network endpoints only
  bool operator==(const DeviceCounts&) const = default;
};
CV_RECORD(DeviceCounts, id, name, overloads, underruns, slips, lost, back, net)

// The name a counter row shows: the master's or a follower's name for that id, else the id.
std::string counts_name(std::string_view id, const DeviceInfo* master,
                        std::span<const Secondary> secondaries);

}  // namespace proto

CV_SERDE_EXTERN(proto::DeviceCounts)
