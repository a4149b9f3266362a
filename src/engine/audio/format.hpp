/*
 * Converts samples between f32 and a device's storage types through two families of stateless
 * templates, chosen at compile time by format. The integer outputs share one scaling and limiting
 * step, and each unsigned format is its signed counterpart shifted so that the midpoint stands for
 * zero. A caller holding a runtime format goes through dispatch, which turns it into a template
 * argument, so per-sample code needs no switch. Raw device bytes are read and written through the
 * two memcpy helpers, with the storage type T named by the chosen specialization.
 */
#pragma once
// The sample formats the clock streams accept and the conversion of one sample each way.
// Eight formats: I16, I24, I32, U16, U24, U32 (24-bit values in 4-byte words), F32, F64.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "platform/audio/audio_io.hpp"

namespace engine::audio {

using audio_io::SampleFormat;

// The cases here and in dispatch must stay the same set; otherwise a format could be accepted and
// then never processed.
inline bool accepted(SampleFormat f) noexcept {
  switch (f) {
    case SampleFormat::I16:
    case SampleFormat::I24:
    case SampleFormat::I32:
    case SampleFormat::U16:
    case SampleFormat::U24:
    case SampleFormat::U32:
    case SampleFormat::F32:
    case SampleFormat::F64:
      return true;
    default:
      return false;
  }
}

namespace fmt_detail {
// y × 2^bits truncated toward zero and limited to the signed range; NaN gives 0.
inline std::int64_t scaled(float y, int bits) noexcept {
  // NaN fails both limit comparisons below and would reach the integer cast, which has no defined
  // result for it.
  if (std::isnan(y)) return 0;
  const double lim = std::ldexp(1.0, bits);
  // Exact: a float times a power of two fits a double, so the cast at the end is the one place
  // where precision is lost.
  const double v = static_cast<double>(y) * lim;
  // Limiting comes before the cast, so infinities and huge values never reach it. With 15 bits lim
  // is 32768: 1.0 scales to 32768 and becomes 32767, while 0.5 gives 16384 and passes.
  if (v >= lim - 1) return static_cast<std::int64_t>(lim) - 1;
  if (v <= -lim) return -static_cast<std::int64_t>(lim);
  return static_cast<std::int64_t>(v);  // truncates toward zero
}
}  // namespace fmt_detail

// One output value in format F; the storage type and its silence.
template <SampleFormat F>
struct Out;
template <>
struct Out<SampleFormat::F32> {
  using T = float;
  // Not limited: values beyond ±1, infinities and NaN pass through unchanged.
  static T conv(float y) noexcept { return y; }
  static constexpr T silence = 0.0f;
};
template <>
struct Out<SampleFormat::F64> {
  using T = double;
  static T conv(float y) noexcept { return y; }
  static constexpr T silence = 0.0;
};
template <>
struct Out<SampleFormat::I32> {
  using T = std::int32_t;
  static T conv(float y) noexcept { return static_cast<T>(fmt_detail::scaled(y, 31)); }
  static constexpr T silence = 0;
};
template <>
struct Out<SampleFormat::U32> {
  using T = std::uint32_t;
  static T conv(float y) noexcept {
    // Flipping the top bit adds 2^31 modulo 2^32 without signed overflow: -1.0 gives 0x80000000
    // and then 0, and 0.0 gives the silence value.
    return static_cast<T>(static_cast<std::uint32_t>(Out<SampleFormat::I32>::conv(y)) ^
                          0x8000'0000u);
  }
  static constexpr T silence = 0x8000'0000u;
};
template <>
struct Out<SampleFormat::I24> {
  using T = std::int32_t;
  // Negative results are sign-extended over the whole 32-bit word: -0.5 is stored as -4194304.
  static T conv(float y) noexcept { return static_cast<T>(fmt_detail::scaled(y, 23)); }
  static constexpr T silence = 0;
};
template <>
struct Out<SampleFormat::U24> {
  using T = std::uint32_t;
  static T conv(float y) noexcept {
    // Added rather than XORed, because a negative I24 value also has its high byte set. The sum
    // runs from 0 to 16777215, so that byte ends up zero.
    return static_cast<T>(Out<SampleFormat::I24>::conv(y) + 8388608);
  }
  static constexpr T silence = 8388608u;
};
template <>
struct Out<SampleFormat::I16> {
  using T = std::int16_t;
  static T conv(float y) noexcept { return static_cast<T>(fmt_detail::scaled(y, 15)); }
  static constexpr T silence = 0;
};
template <>
struct Out<SampleFormat::U16> {
  using T = std::uint16_t;
  static T conv(float y) noexcept {
    return static_cast<T>(static_cast<std::uint16_t>(Out<SampleFormat::I16>::conv(y)) ^ 0x8000u);
  }
  static constexpr T silence = 0x8000u;
};

// One captured sample of format F as f32; non-finite float input becomes 0.
template <SampleFormat F>
struct In;
template <>
struct In<SampleFormat::I16> {
  using T = std::int16_t;
  // Exact, since 16 bits fit a float's significand: -32768 gives -1.0 and 32767 stays just below
  // 1.0.
  static float conv(T s) noexcept { return static_cast<float>(s) / 32768.0f; }
};
template <>
struct In<SampleFormat::U16> {
  using T = std::uint16_t;
  static float conv(T s) noexcept {
    return static_cast<float>(static_cast<std::int16_t>(s ^ 0x8000u)) / 32768.0f;
  }
};
template <>
struct In<SampleFormat::I24> {
  using T = std::int32_t;
  // Uses the word as a whole, so the 24-bit value must already be sign-extended.
  static float conv(T s) noexcept { return static_cast<float>(s) * 0x1p-23f; }
};
template <>
struct In<SampleFormat::U24> {
  using T = std::uint32_t;
  static float conv(T s) noexcept {
    // Expects a zero high byte: 0 becomes -1.0 and 8388608 becomes 0.0.
    return static_cast<float>(static_cast<std::int32_t>(s) - 8388608) * 0x1p-23f;
  }
};
template <>
struct In<SampleFormat::I32> {
  using T = std::int32_t;
  // The cast rounds to 24 significant bits, so 2147483647 becomes 2^31 and the result is exactly
  // 1.0.
  static float conv(T s) noexcept { return static_cast<float>(s) * 0x1p-31f; }
};
template <>
struct In<SampleFormat::U32> {
  using T = std::uint32_t;
  static float conv(T s) noexcept {
    return static_cast<float>(static_cast<std::int32_t>(s ^ 0x8000'0000u)) * 0x1p-31f;
  }
};
template <>
struct In<SampleFormat::F32> {
  using T = float;
  static float conv(T s) noexcept { return std::isfinite(s) ? s : 0.0f; }
};
template <>
struct In<SampleFormat::F64> {
  using T = double;
  static float conv(T s) noexcept {
    // Values that round past the float range become infinite, hence 0.
    if (!std::isfinite(s) || std::fabs(s) >= 0x1.ffffffp127) return 0.0f;
    return static_cast<float>(s);
  }
};

template <class T>
inline T load_sample(const std::byte* p) noexcept {
  T v;
  // Copying bytes lets p have any alignment; sizeof v bytes must be readable there, four for the
  // 24-bit formats.
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void store_sample(std::byte* p, T v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// Calls f.template operator()<F>() for an accepted format; false for any other.
template <class Fn>
bool dispatch(SampleFormat f, Fn&& fn) {
  // Calls fn at most once, synchronously, and drops its result; on false it was not called.
  switch (f) {
    case SampleFormat::I16: fn.template operator()<SampleFormat::I16>(); return true;
    case SampleFormat::I24: fn.template operator()<SampleFormat::I24>(); return true;
    case SampleFormat::I32: fn.template operator()<SampleFormat::I32>(); return true;
    case SampleFormat::U16: fn.template operator()<SampleFormat::U16>(); return true;
    case SampleFormat::U24: fn.template operator()<SampleFormat::U24>(); return true;
    case SampleFormat::U32: fn.template operator()<SampleFormat::U32>(); return true;
    case SampleFormat::F32: fn.template operator()<SampleFormat::F32>(); return true;
    case SampleFormat::F64: fn.template operator()<SampleFormat::F64>(); return true;
    default: return false;
  }
}

}  // namespace engine::audio
