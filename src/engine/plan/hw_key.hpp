#pragma once
// Hardware port identity: a 48-bit hash of the device name above the 16-bit channel, the same
// in every run, so keys can match ports between plans and name them in hook-ups.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/rt/siphash.hpp"

namespace engine::plan {

// The project's SipHash-1-3 lives in platform/rt; the plan's port keys use it under these names.
using rt::SipHash13;
using rt::siphash13;

// The key of port `channel` of device `name`: SipHash-1-3 with zero keys over the name's bytes
// and one byte 0xFF, shifted up by 16 bits, OR the channel.
std::uint64_t hw_key(std::string_view name, std::uint16_t channel) noexcept;

inline constexpr std::uint16_t hw_channel(std::uint64_t key) noexcept {
  return static_cast<std::uint16_t>(key & 0xFFFF);
}
// The upper 48 bits: equal for every port of one device.
inline constexpr std::uint64_t hw_device_bits(std::uint64_t key) noexcept {
  return key & ~std::uint64_t{0xFFFF};
}

}  // namespace engine::plan
