#pragma once
// Float to integer conversions that cannot overflow: a value beyond the type's range is held at
// its end, and NaN gives 0. A plain cast of such a value is undefined.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace engine::dsp {

// Truncates toward zero.
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F v) noexcept {
  if (v != v) return 0;
  // The bounds as F: the largest value is rounded up to a power of two when F cannot hold it,
  // so compare with >= against that.
  constexpr F hi = static_cast<F>(std::numeric_limits<I>::max());
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  if (v >= hi) return std::numeric_limits<I>::max();
  if (v <= lo) return std::numeric_limits<I>::min();
  return static_cast<I>(v);
}

// To the nearest integer, halves away from zero, then held in range.
template <std::integral I, std::floating_point F>
I saturating_round(F v) noexcept {
  return saturating_cast<I>(std::round(v));
}

// Frames in `ms` milliseconds at `rate` Hz, formed in double precision and rounded to the
// nearest (halves away from zero); negative and NaN give 0.
std::uint32_t ms_to_frames(double ms, std::uint32_t rate) noexcept;

// Frames of a cross-fade of `ticks` 5-ms ticks at `rate` Hz: ticks x 5 x rate / 1000 in f32,
// truncated.
std::uint32_t crossfade_frames(float ticks, std::uint32_t rate) noexcept;

}  // namespace engine::dsp
