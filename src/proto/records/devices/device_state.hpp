#pragma once
// How an audio device is doing (closed, opening, open with its configuration, lost with a
// reason) and the lock status of a follower as its meter shows it. Runtime only: never
// saved.

#include <cstdint>
#include <string>
#include <variant>

#include "src/serde/codec.hpp"

namespace proto {

namespace device_state {
// No device to run (for a follower: the clock device is closed).
struct Closed {
  bool operator==(const Closed&) const = default;
};
CV_UNIT(Closed)
// Being opened on its own thread, or waited for.
struct Opening {
  bool operator==(const Opening&) const = default;
};
CV_UNIT(Opening)
// The configuration its streams actually opened with.
struct Open {
  std::uint32_t rate = 0;  // Hz
  std::uint16_t inputs = 0;
  std::uint16_t outputs = 0;
  std::uint32_t block = 0;  // frames per callback
  bool operator==(const Open&) const = default;
};
CV_RECORD(Open, rate, inputs, outputs, block)
// Failed or vanished; the reason is shown to the user.
struct Lost {
  std::string reason;
  bool operator==(const Lost&) const = default;
};
CV_RECORD(Lost, reason)
}  // namespace device_state

struct DeviceState : std::variant<device_state::Closed, device_state::Opening, device_state::Open,
                                  device_state::Lost> {
  using variant::variant;
  bool operator==(const DeviceState&) const = default;
};
CV_VARIANT(DeviceState)

// The configuration of an open device, else none.
const device_state::Open* open_of(const DeviceState& state);

// Input channel c (0-based) is there when the device is open with more than c inputs.
bool input_available(const DeviceState& state, std::uint16_t channel);
// An output, or an output pair starting at `channel`, is there when all its channels are
// within the open device's outputs.
bool output_available(const DeviceState& state, std::uint16_t channel, bool pair);

enum class Lock : std::uint8_t { Locking, Locked, Slipping, Unlockable, Lost };
CV_ENUM(Lock, Locking, Locked, Slipping, Unlockable, Lost)

// The lock of a running follower from the value its stream published (0–3); anything
// else counts as still settling.
Lock published_lock(std::uint8_t value);

}  // namespace proto

CV_SERDE_EXTERN(proto::DeviceState)
CV_SERDE_EXTERN(proto::Lock)
