#pragma once
// Reports of a network-audio run, for whichever manager holds it (a follower endpoint, or the
// clock device when it is an endpoint): the periodic log lines with their deltas, extremes and
// percentiles, the stall and hiccup lines, and the network fields of a meter.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "src/engine/device/secondaries.hpp"

namespace engine::device {

// The thirteen cumulative counters as they stood at the previous report, per device id.
using NetLogState = std::map<std::string, std::array<std::uint64_t, 13>>;

std::array<std::uint64_t, 13> net_counters(const audio::NetCounts& run);
// The endpoint's cumulative counters and PTP state for the performance records, each poll.
SecEvent counters_event(const std::string& id, const audio::NetCounts& run);
// The run's late and skipped mixer blocks, summed.
SecEvent totals_event(const std::string& id, const audio::NetCounts& run);

// The 10 s "network audio" report; pushes the timing and totals events and takes the stalls.
void log_net(const std::string& id, audio::NetCounts& run, NetLogState& state,
             std::vector<SecEvent>& events, std::uint64_t now_ms);
void take_stalls(const std::string& id, audio::NetCounts& run, std::vector<SecEvent>& events,
                 std::uint64_t now_ms);
proto::DeviceMeter net_meter(const std::string& id, const audio::NetCounts& run);

}  // namespace engine::device
