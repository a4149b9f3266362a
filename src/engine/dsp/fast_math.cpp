/*
 * Takes a base-two logarithm and exponential through the bits of a float: the exponent field
 * carries the whole power of two, a short polynomial the rest.
 */
#include "src/engine/dsp/fast_math.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

namespace engine::dsp {

float fast_log2(float x) noexcept {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  int e = 0;
  if (bits < 0x00800000u && bits != 0) {
    // A denormal has no implicit leading one: scale it into the normal range first.
    bits = std::bit_cast<std::uint32_t>(x * 8388608.0f);
    e = -23;
  }
  e += static_cast<int>((bits >> 23) & 0xFF) - 127;
  float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
  // Folding keeps m near 1, where the short series in z is accurate: 1.5 becomes m = 0.75, e = 1,
  // z = -1/7, giving about 0.585.
  if (m > 1.4142135f) {
    m *= 0.5f;
    e += 1;
  }
  const float z = (m - 1.0f) / (m + 1.0f);
  const float z2 = z * z;
  const float series = 1.0f + z2 * (0.33333334f + z2 * (0.2f + z2 * 0.14285715f));
  return static_cast<float>(e) + 2.0f * z * series * 1.442695f;
}

float fast_exp2(float x) noexcept {
  if (!(x > -126.0f)) x = -126.0f;  // NaN too
  if (x > 126.0f) x = 126.0f;
  const float n = std::floor(x);
  const float f = x - n;
  const float p =
      1.0f +
      f * (0.6931472f +
           f * (0.2402265f +
                f * (0.05550411f + f * (0.009618129f + f * (0.001333355f + f * 0.0001540353f)))));
  // The clamp keeps n + 127 within 1 ... 253, a normal exponent field.
  const std::uint32_t scale = static_cast<std::uint32_t>(static_cast<int>(n) + 127) << 23;
  return p * std::bit_cast<float>(scale);
}

}  // namespace engine::dsp
