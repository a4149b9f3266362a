#include "src/engine/plan/hw_key.hpp"

#include <bit>
#include <string>

namespace engine::plan {

std::uint64_t hw_key(std::string_view name, std::uint16_t channel) noexcept {
  SipHash13 h;
  h.write(name);
  // The terminator keeps "ab" + "c" apart from "a" + "bc" when names are hashed in sequence.
  h.write_u8(0xFF);
  return (h.finish() << 16) | channel;
}

std::uint64_t osc_key(std::uint32_t id) noexcept {
  const auto channel = static_cast<std::uint16_t>(id);
  const auto high = static_cast<std::uint16_t>(id >> 16);
  if (high == 0) return hw_key(kOscDevice, channel);
  std::string name(kOscDevice);
  name += static_cast<char>(high >> 8);
  name += static_cast<char>(high & 0xFF);
  return hw_key(name, channel);
}

}  // namespace engine::plan
