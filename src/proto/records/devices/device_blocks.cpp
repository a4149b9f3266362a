/*
 * Decides whether a network endpoint can run a given block size; the rate matters only for the
 * non-native format.
 */
#include "src/proto/records/devices/device_blocks.hpp"

namespace proto {

bool endpoint_block_allowed(bool native, std::uint32_t rate, std::uint32_t frames) {
  if (native) {
    for (std::uint32_t f = 8; f <= 1024; f *= 2)
      if (frames == f) return true;
    return false;
  }
  // 44100 and 48000 Hz take 48 frames, 96000 Hz takes 96.
  return frames == (rate <= 48000 ? 48u : 96u);
}

}  // namespace proto
