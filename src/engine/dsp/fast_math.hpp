#pragma once
// The logarithm and exponential of the stock sections: polynomial forms with no library call,
// within 3e-7 absolute (log2 near 1) and 1e-5 relative (exp2) of the exact ones. Inline, as
// they run once per sample in several sections.

#include <bit>
#include <cstdint>

namespace engine::dsp {

inline constexpr float kDbPerOctave = 6.0206f;       // amplitude dB in a factor of 2
inline constexpr float kPowerDbPerOctave = 3.0103f;  // power dB in a factor of 2

// log2 of x > 0 (x <= 0, NaN and infinities are the caller's to avoid).
inline float fast_log2(float x) noexcept {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  int e = 0;
  if (bits < 0x00800000u && bits != 0) {
    // A denormal has no implicit leading one: scale it into the normal range first.
    bits = std::bit_cast<std::uint32_t>(x * 8388608.0f);
    e = -23;
  }
  e += static_cast<int>((bits >> 23) & 0xFF) - 127;
  float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
  if (m > 1.4142135f) {
    m *= 0.5f;
    e += 1;
  }
  const float z = (m - 1.0f) / (m + 1.0f);
  const float z2 = z * z;
  const float series = 1.0f + z2 * (0.33333334f + z2 * (0.2f + z2 * 0.14285715f));
  return static_cast<float>(e) + 2.0f * z * series * 1.442695f;
}

// 2^x with x clamped to -126 ... 126; a NaN x reads as -126.
inline float fast_exp2(float x) noexcept {
  if (!(x > -126.0f)) x = -126.0f;  // NaN too
  if (x > 126.0f) x = 126.0f;
  // floor on the clamped range without a library call: truncate, then step down below zero.
  float n = static_cast<float>(static_cast<int>(x));
  if (n > x) n -= 1.0f;
  const float f = x - n;
  const float p =
      1.0f +
      f * (0.6931472f +
           f * (0.2402265f +
                f * (0.05550411f + f * (0.009618129f + f * (0.001333355f + f * 0.0001540353f)))));
  const std::uint32_t scale = static_cast<std::uint32_t>(static_cast<int>(n) + 127) << 23;
  return p * std::bit_cast<float>(scale);
}

inline float fast_db_to_gain(float db) noexcept {
  return fast_exp2(db / kDbPerOctave);
}
inline float fast_gain_to_db(float g) noexcept {
  return kDbPerOctave * fast_log2(g);
}

// Four at a time, for blocks whose values do not feed back: the same operations lane by lane,
// each branch of the scalar forms taken as a select, so every lane equals the scalar result
// bit for bit.
using V4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using U4 = std::uint32_t __attribute__((vector_size(16)));

inline V4 select4(I4 m, V4 a, V4 b) noexcept {
  return reinterpret_cast<V4>((reinterpret_cast<I4>(a) & m) | (reinterpret_cast<I4>(b) & ~m));
}

inline V4 fast_log2(V4 x) noexcept {
  U4 bits = reinterpret_cast<U4>(x);
  const I4 denormal = (bits < 0x00800000u) & (bits != 0u);
  bits = reinterpret_cast<U4>(select4(denormal, x * 8388608.0f, x));
  I4 e = denormal & -23;
  e += reinterpret_cast<I4>((bits >> 23) & 0xFFu) - 127;
  V4 m = reinterpret_cast<V4>((bits & 0x007FFFFFu) | 0x3F800000u);
  const I4 high = m > 1.4142135f;
  m = select4(high, m * 0.5f, m);
  e -= high;  // + 1 where high (-1 there)
  const V4 z = (m - 1.0f) / (m + 1.0f);
  const V4 z2 = z * z;
  const V4 series = 1.0f + z2 * (0.33333334f + z2 * (0.2f + z2 * 0.14285715f));
  return __builtin_convertvector(e, V4) + 2.0f * z * series * 1.442695f;
}

inline V4 fast_exp2(V4 x) noexcept {
  x = select4(x > -126.0f, x, V4{} - 126.0f);  // NaN too
  x = select4(x > 126.0f, V4{} + 126.0f, x);
  V4 n = __builtin_convertvector(__builtin_convertvector(x, I4), V4);
  n = select4(n > x, n - 1.0f, n);
  const V4 f = x - n;
  const V4 p =
      1.0f +
      f * (0.6931472f +
           f * (0.2402265f +
                f * (0.05550411f + f * (0.009618129f + f * (0.001333355f + f * 0.0001540353f)))));
  const I4 scale = (__builtin_convertvector(n, I4) + 127) << 23;
  return p * reinterpret_cast<V4>(scale);
}

// std::fmax without the library call: the larger of a and b, a NaN on either side passed
// over.
inline float max_of(float a, float b) noexcept {
  return a >= b || b != b ? a : b;
}

}  // namespace engine::dsp
