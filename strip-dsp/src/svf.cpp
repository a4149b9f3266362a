/*
 * Converts designed biquads to the state-variable form and derives the coefficients that step()
 * uses from g and k.
 */
#include "strip-dsp/src/svf.hpp"

namespace strip_dsp::svf {

SvfCoefs SvfCoefs::from_biquad(const Biquad& b) {
  const double d = 1.0 - b.a1 + b.a2;
  // The root needs the denominator positive at z = 1 and z = -1. The default biquad gives g = 1, k
  // = 2.
  const double g = std::sqrt((1.0 + b.a1 + b.a2) / d);
  const double k = 2.0 * (1.0 - b.a2) / (d * g);
  const double hp = (b.b0 - b.b1 + b.b2) / d;
  const double bp = 2.0 * (b.b0 - b.b2) / (d * g);
  const double lp = (b.b0 + b.b1 + b.b2) / (d * g * g);
  const double a1 = 1.0 / (1.0 + g * (g + k));
  const double a2 = g * a1;
  const double a3 = g * a2;
  return {static_cast<float>(a1), static_cast<float>(a2), static_cast<float>(a3),
          static_cast<float>(g),  static_cast<float>(k),  static_cast<float>(hp),
          static_cast<float>(bp), static_cast<float>(lp)};
}

SvfCoefs SvfCoefs::identity(float g, float k) {
  SvfCoefs c;
  c.g = g;
  c.k = k;
  c.hp = 1.0f;
  // With bp equal to k, step() adds back exactly what it subtracts.
  c.bp = k;
  c.lp = 1.0f;
  c.tune();
  return c;
}

void SvfCoefs::tune() {
  a1 = 1.0f / (1.0f + g * (g + k));
  a2 = g * a1;
  a3 = g * a2;
}

}  // namespace strip_dsp::svf
