#pragma once
// How a port of a network endpoint device is labelled: the stream (or native block) that
// holds its channel, and the channel's own label.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/routing/port.hpp"

namespace proto {

// (stream label, channel label) of the port on the receive side (`receive` true) or the
// send side of its endpoint; none when no endpoint has the port's device name or the
// channel lies beyond the device.
std::optional<std::pair<std::string, std::string>> aoip_port(const std::vector<AoipConfig>& list,
                                                             const HwPort& port, bool receive);

}  // namespace proto
