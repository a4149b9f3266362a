#pragma once
// One normalised digital section as designed (64-bit) and the trapezoidal state-variable
// form in which the audio path runs it (32-bit).

#include <cmath>

namespace strip_dsp::svf {

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2); first order has b2 = a2 = 0.
struct Biquad {
  double b0 = 1.0;
  double b1 = 0.0;
  double b2 = 0.0;
  double a1 = 0.0;
  double a2 = 0.0;
  bool operator==(const Biquad&) const = default;
};

struct SvfCoefs {
  float a1 = 0.25f;
  float a2 = 0.25f;
  float a3 = 0.25f;
  float g = 1.0f;
  float k = 2.0f;
  float hp = 1.0f;
  float bp = 2.0f;
  float lp = 1.0f;
  bool operator==(const SvfCoefs&) const = default;

  // The same transfer function as the biquad, first-order sections included.
  static SvfCoefs from_biquad(const Biquad& b);
  // A section that passes its input, tuned to g and k so that a fade to or from it only
  // moves the mixing gains.
  static SvfCoefs identity(float g, float k);
  // a1, a2, a3 from g and k, in 32-bit arithmetic.
  void tune();
};

using State = float[2];

// One sample through a section; ic1 and ic2 are its states.
inline float step(const SvfCoefs& c, float x, float& ic1, float& ic2) {
  const float v3 = x - ic2;
  const float band = c.a1 * ic1 + c.a2 * v3;
  const float low = ic2 + c.a2 * ic1 + c.a3 * v3;
  ic1 = 2.0f * band - ic1;
  ic2 = 2.0f * low - ic2;
  return c.hp * (x - c.k * band - low) + c.bp * band + c.lp * low;
}

}  // namespace strip_dsp::svf
