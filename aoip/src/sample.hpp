#pragma once
// 24-bit big-endian samples, the payload of every AES67 and native audio packet.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace aoip::sample {

// A non-finite sample is silence; everything else rounds half away from zero and clips. Within
// (-1, 1) the scaled sample is exact in single precision and so are its whole part and its
// fraction, so the rounding needs no library call.
inline std::int32_t to_i24(float x) {
  if (!(std::fabs(x) <= std::numeric_limits<float>::max())) return 0;
  if (x >= 1.0f) return 8388607;
  if (x <= -1.0f) return -8388608;
  const float v = x * 8388608.0f;
  const auto whole = static_cast<std::int32_t>(v);
  const float frac = v - static_cast<float>(whole);
  return std::min(whole + (frac >= 0.5f) - (frac <= -0.5f), 8388607);
}

inline void put24(std::uint8_t* out, float x) {
  const auto v = static_cast<std::uint32_t>(to_i24(x));
  out[0] = static_cast<std::uint8_t>(v >> 16);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v);
}

inline float get24(const std::uint8_t* in) {
  std::int32_t v = (std::int32_t{in[0]} << 16) | (std::int32_t{in[1]} << 8) | std::int32_t{in[2]};
  if (v & 0x800000) v -= 0x1000000;
  return static_cast<float>(v) / 8388608.0f;
}

// Samples of `in`, three bytes each, to `out`, each as get24 gives it (the scale is a power of
// two, so the product is exact). Eight at a time where the processor has AVX2.
void decode(const std::uint8_t* in, std::size_t n, float* out);

// `n` samples of `in` to `out`, three bytes each, each as put24 writes it. Eight at a time where
// the processor has AVX2.
void encode(const float* in, std::size_t n, std::uint8_t* out);

// As many samples as both sides hold; returns the count written.
inline std::size_t encode(std::span<const float> in, std::span<std::uint8_t> out) {
  const std::size_t n = std::min(in.size(), out.size() / 3);
  encode(in.data(), n, out.data());
  return n;
}

}  // namespace aoip::sample
