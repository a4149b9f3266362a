/*
 * Answers questions about a device's state. The channel checks go through open_of, so a device
 * that is not open has no channels at all.
 */
#include "src/proto/records/devices/device_state.hpp"

namespace proto {

const device_state::Open* open_of(const DeviceState& state) {
  return std::get_if<device_state::Open>(&state);
}

bool input_available(const DeviceState& state, std::uint16_t channel) {
  const auto* open = open_of(state);
  return open && channel < open->inputs;
}

bool output_available(const DeviceState& state, std::uint16_t channel, bool pair) {
  const auto* open = open_of(state);
  // Widened to 32 bits before adding: a pair at 65534 needs 65536 channels, which 16 bits would
  // wrap to 0.
  return open && std::uint32_t{channel} + (pair ? 2u : 1u) <= open->outputs;
}

Lock published_lock(std::uint8_t value) {
  switch (value) {
    case 1:
      return Lock::Locked;
    case 2:
      return Lock::Slipping;
    case 3:
      return Lock::Unlockable;
    // Takes in 0 as well as unknown values; Lost is never returned from here.
    default:
      return Lock::Locking;
  }
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::DeviceState)
CV_SERDE_INSTANTIATE(proto::Lock)
