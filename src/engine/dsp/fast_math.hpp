#pragma once
// The logarithm and exponential of the stock sections: polynomial forms with no library call,
// within 3e-7 absolute (log2 near 1) and 1e-5 relative (exp2) of the exact ones.

namespace engine::dsp {

inline constexpr float kDbPerOctave = 6.0206f;       // amplitude dB in a factor of 2
inline constexpr float kPowerDbPerOctave = 3.0103f;  // power dB in a factor of 2

// log2 of x > 0 (x <= 0, NaN and infinities are the caller's to avoid).
float fast_log2(float x) noexcept;
// 2^x with x clamped to -126 ... 126; a NaN x reads as -126.
float fast_exp2(float x) noexcept;

inline float fast_db_to_gain(float db) noexcept {
  return fast_exp2(db / kDbPerOctave);
}
inline float fast_gain_to_db(float g) noexcept {
  return kDbPerOctave * fast_log2(g);
}

}  // namespace engine::dsp
