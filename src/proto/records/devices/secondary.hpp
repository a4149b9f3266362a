#pragma once
// Follower devices: the user's list of further audio devices beside the clock device, how
// each is clocked, and what the engine reports about each.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "src/proto/records/devices/device.hpp"
#include "src/proto/records/devices/device_state.hpp"
#include "src/proto/records/limits.hpp"
#include "src/serde/codec.hpp"

namespace proto {

// DriftCorrected: resampled to the clock device. Locked: the user declares a shared
// hardware clock; found drifting anyway, it is drift-corrected until the engine restarts.
enum class Clock : std::uint8_t { DriftCorrected, Locked };
CV_ENUM(Clock, DriftCorrected, Locked)

struct Secondary {
  DeviceInfo device;
  Clock clock = Clock::DriftCorrected;
  bool operator==(const Secondary&) const = default;
};
CV_RECORD(Secondary, device, clock)

// The engine's report on one follower; latencies in frames at the clock device's rate.
struct SecondaryState {
  std::string id;
  DeviceState state;
  std::uint32_t in_latency = 0;
  std::uint32_t out_latency = 0;
  bool operator==(const SecondaryState&) const = default;
};
CV_RECORD(SecondaryState, id, state, in_latency, out_latency)

// What a follower list is checked against.
struct FollowerCheck {
  const DeviceInfo* master = nullptr;          // the selected device
  const std::string* acting_master = nullptr;  // id of the follower holding the clock
  std::span<const Secondary> current;          // the list in force now
  const DeviceState* clock_state = nullptr;    // the clock device's state
  std::span<const SecondaryState> states;      // the followers' states
};

// SetSecondaries: the first fault of a new follower list, in the order the console checks.
std::optional<std::string> secondaries_refusal(std::span<const Secondary> list,
                                               const FollowerCheck& check);

// SelectDevice: a follower cannot become the master while listed, and the master cannot be
// cleared while followers exist.
std::optional<std::string> select_device_refusal(const std::optional<DeviceInfo>& device,
                                                 std::span<const Secondary> secondaries);

// The follower's state as its report gives it; none when there is no report.
const DeviceState* follower_state(std::span<const SecondaryState> states, std::string_view id);

}  // namespace proto

CV_SERDE_EXTERN(proto::Clock)
CV_SERDE_EXTERN(proto::Secondary)
CV_SERDE_EXTERN(proto::SecondaryState)
