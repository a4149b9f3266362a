#pragma once
// The one reading of a device's sample rate as a divisor, for the model, the engine and the UI.

#include <cstdint>

namespace proto {

// A sample rate to divide by: a device reporting 0 Hz reads as 1 Hz, so a figure counted
// from it stays finite.
constexpr std::uint32_t rate_or_one(std::uint32_t rate) {
  return rate == 0 ? 1 : rate;
}

}  // namespace proto
