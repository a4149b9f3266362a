#include "src/engine/plan/hw_key.hpp"

#include <bit>

namespace engine::plan {

std::uint64_t hw_key(std::string_view name, std::uint16_t channel) noexcept {
  SipHash13 h;
  h.write(name);
  // The terminator keeps "ab" + "c" apart from "a" + "bc" when names are hashed in sequence.
  h.write_u8(0xFF);
  return (h.finish() << 16) | channel;
}

}  // namespace engine::plan
