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

// The reserved device name of the oscillators: the byte 0 and "osc".
inline constexpr std::string_view kOscDevice{"\0osc", 4};

// The key of the oscillator with id `id`: a channel of the reserved name, the id as channel.
// Ids from 65536 up don't fit a channel: their upper 16 bits (two bytes, high first) follow
// the name, so every 32-bit id has a key of its own.
std::uint64_t osc_key(std::uint32_t id) noexcept;

inline constexpr std::uint16_t hw_channel(std::uint64_t key) noexcept {
  return static_cast<std::uint16_t>(key & 0xFFFF);
}
// The upper 48 bits: equal for every port of one device.
inline constexpr std::uint64_t hw_device_bits(std::uint64_t key) noexcept {
  return key & ~std::uint64_t{0xFFFF};
}

}  // namespace engine::plan
