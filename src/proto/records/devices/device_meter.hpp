#pragma once
// One device's live measurements as the engine's meter message carries them: a follower's
// drift, ring fills, slips and lock, and a network endpoint's packet figures. Wire only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/devices/device_state.hpp"
#include "src/proto/records/devices/network_meter.hpp"
#include "src/serde/codec.hpp"

namespace proto {

struct DeviceMeter {
  std::string id;
  float ppm = 0;  // drift against the clock device
  float fill_in_ms = 0;
  float fill_out_ms = 0;
  std::uint32_t slips = 0;  // re-centrings, not counting each ring's first
  std::uint32_t underruns = 0;
  Lock lock = Lock::Locking;
  // Set to a Locked clock but found drifting: drift-corrected until the engine restarts.
  bool overridden = false;
  // Network endpoints only.
  std::uint32_t concealed = 0;
  std::uint8_t ptp = 0;  // 0 no leader yet, 1 locked, 2 holdover
  std::uint64_t ptp_leader = 0;
  float ptp_ppm = 0;
  std::uint64_t packets = 0;
  std::uint64_t tx_packets = 0;
  std::int64_t margin_min_us = 0;
  std::vector<FlowMeter> flows;
  std::vector<std::uint64_t> streams;  // packets per receive stream
  std::uint16_t receivers = 0;
  NativeState native = NativeState::Off;
  bool operator==(const DeviceMeter&) const = default;
};
CV_RECORD(DeviceMeter, id, ppm, fill_in_ms, fill_out_ms, slips, underruns, lock, overridden,
          concealed, ptp, ptp_leader, ptp_ppm, packets, tx_packets, margin_min_us, flows, streams,
          receivers, native)
CV_DEFAULT_FIELDS(DeviceMeter, overridden, concealed, ptp, ptp_leader, ptp_ppm, packets, tx_packets,
                  margin_min_us, flows, streams, receivers, native)

// The meter of a follower without a running stream: every measurement zero, lock Lost.
DeviceMeter lost_meter(std::string id);

// Milliseconds per frame at the clock device's rate (a rate below 2 counts as 1); 48000 Hz
// while the clock device is not open.
float frame_ms(const DeviceState& clock);

// Re-centrings of a follower's rings: each existing direction's centring count less its
// first centring, summed.
std::uint32_t meter_slips(std::optional<std::uint32_t> centred_in,
                          std::optional<std::uint32_t> centred_out);

}  // namespace proto

CV_SERDE_EXTERN(proto::DeviceMeter)
