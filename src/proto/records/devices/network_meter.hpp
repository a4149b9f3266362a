#pragma once
// The live health of network-audio endpoints as the clients see it: per-flow meters and the
// native presence (in a device's meter), event counters (in a device's counters) and one
// timing row per endpoint (in the performance report). Wire only; never stored.

#include <cstdint>
#include <optional>
#include <string>

#include "src/proto/records/devices/counter.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct FlowMeter {
  std::uint64_t packets = 0;
  std::uint32_t concealed = 0;
  std::int64_t margin_min_us = 0;
  bool operator==(const FlowMeter&) const = default;
};
CV_RECORD(FlowMeter, packets, concealed, margin_min_us)

// The endpoint's presence as a device of the native network-audio protocol.
enum class NativeState : std::uint8_t { Off, Listed, PortTaken, NameTaken };
CV_ENUM(NativeState, Off, Listed, PortTaken, NameTaken)

struct NetCounters {
  Count concealed;
  Count late;
  Count dup;
  Count restarts;
  Count rejoins;
  Count ptp_steps;
  Count ptp_outliers;
  Count leader_changes;
  Count holdovers;
  Count restamps;
  Count tx_late;
  Count tx_errs;
  Count stalls;
  Count missed;  // newer than the others: an older engine leaves it out
  bool operator==(const NetCounters&) const = default;
};
CV_RECORD(NetCounters, concealed, late, dup, restarts, rejoins, ptp_steps, ptp_outliers,
          leader_changes, holdovers, restamps, tx_late, tx_errs, stalls, missed)
CV_DEFAULT_FIELDS(NetCounters, missed)

struct NetTiming {
  std::string id;
  float rx_mbps = 0;
  float tx_mbps = 0;
  std::optional<std::int64_t> margin_min_us;  // absent until a packet arrived
  std::uint64_t gap_max_us = 0;
  std::uint64_t pace_late_us = 0;
  std::uint64_t pace_busy_us = 0;
  std::uint8_t ptp = 0;  // 0 none, 1 locked, 2 holdover
  float ppm = 0;
  bool operator==(const NetTiming&) const = default;
};
CV_RECORD(NetTiming, id, rx_mbps, tx_mbps, margin_min_us, gap_max_us, pace_late_us, pace_busy_us,
          ptp, ppm)

}  // namespace proto

CV_SERDE_EXTERN(proto::FlowMeter)
CV_SERDE_EXTERN(proto::NativeState)
CV_SERDE_EXTERN(proto::NetCounters)
CV_SERDE_EXTERN(proto::NetTiming)
