/*
 * Forms frame counts from milliseconds in double and from 5-ms ticks in float, leaving range and
 * NaN handling to the saturating conversions.
 */
#include "src/engine/dsp/convert.hpp"

namespace engine::dsp {

std::uint32_t ms_to_frames(double ms, std::uint32_t rate) noexcept {
  return saturating_round<std::uint32_t>(static_cast<double>(rate) * ms / 1000.0);
}

std::uint32_t crossfade_frames(float ticks, std::uint32_t rate) noexcept {
  return saturating_cast<std::uint32_t>(ticks * 5.0f * static_cast<float>(rate) / 1000.0f);
}

}  // namespace engine::dsp
