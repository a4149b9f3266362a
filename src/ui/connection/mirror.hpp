#pragma once
// Lookups into the mirror of the console state that many screens make, each in one place so
// two screens cannot read the same fact two ways.

#include <cstdint>
#include <optional>
#include <variant>

#include "src/proto/records/sessions/state.hpp"

namespace ui::mirror {

// The strip of the id, or none (none too without a mirror).
inline const proto::Strip* strip(const proto::MixerState& state, proto::StripId id) {
  return proto::find_strip(state.strips, id);
}
inline const proto::Strip* strip(const std::optional<proto::MixerState>& state, proto::StripId id) {
  return state ? strip(*state, id) : nullptr;
}

// The rate readouts divide by while no device gives one.
inline constexpr std::uint32_t kDefaultRate = 48000;

// The clock device's rate while it is open and reports one. A device reporting 0 Hz has no
// rate: it is never a divisor, nor 1 Hz.
inline std::optional<std::uint32_t> device_rate(const proto::MixerState& state) {
  const auto* open = std::get_if<proto::device_state::Open>(&state.device_state);
  if (!open || open->rate == 0) return std::nullopt;
  return open->rate;
}

// The device's rate, kDefaultRate without one.
inline std::uint32_t rate_of(const proto::MixerState& state) {
  return device_rate(state).value_or(kDefaultRate);
}

}  // namespace ui::mirror
