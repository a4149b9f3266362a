/*
 * Evaluates the EQ bands as ideal analog filters and turns a cut's slope into a list of section
 * Qs. For a cut, cut_order gives the order of one pass and cut_sections expands it with the
 * Butterworth Qs.
 */
#include "strip-dsp/src/analog.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace strip_dsp::analog {

std::complex<double> band(const params::Band& b, double f) {
  using C = std::complex<double>;
  if (!b.on) return {1.0, 0.0};
  const C s{0.0, f / b.hz};
  // Half the gain in dB, as a factor: at the centre s2 is -1 and the bell reduces to a * a. For 6
  // dB, a is 1.41 and the peak 2.0.
  const double a = std::pow(10.0, b.gain_db / 40.0);
  const double q = b.q;
  const C s2 = s * s;
  switch (b.kind) {
    case params::BandKind::Bell:
      return (s2 + s * (a / q) + 1.0) / (s2 + s / (a * q) + 1.0);
    case params::BandKind::LowShelf: {
      const double sa = std::sqrt(a);
      return a * (s2 + s * (sa / q) + a) / (a * s2 + s * (sa / q) + 1.0);
    }
    case params::BandKind::HighShelf: {
      const double sa = std::sqrt(a);
      return a * (a * s2 + s * (sa / q) + 1.0) / (s2 + s * (sa / q) + a);
    }
    case params::BandKind::Notch:
      return (s2 + 1.0) / (s2 + s / q + 1.0);
  }
  return {1.0, 0.0};
}

Qs butterworth_qs(int n) {
  n = std::min(n, kMaxButterworthOrder);
  Qs qs;
  for (int k = 1; k <= n / 2; ++k)
    qs.push_back(1.0 / (2.0 * std::cos((n - 2 * k + 1) * std::numbers::pi / (2.0 * n))));
  return qs;
}

int cut_order(const params::Cut& cut) {
  const int n = cut.slope / 6;
  return cut.kind == params::CutKind::LinkwitzRiley ? n / 2 : n;
}

CutSequence cut_sections(int n, bool linkwitz_riley) {
  // Two Linkwitz-Riley passes of order 4 already fill the four slots.
  n = std::clamp(n, 0, linkwitz_riley ? kMaxButterworthOrder / 2 : kMaxButterworthOrder);
  // Order 3 gives a Q of 1 and then a first-order section; Linkwitz-Riley repeats the whole list
  // once.
  CutSequence seq;
  const int passes = linkwitz_riley ? 2 : 1;
  for (int p = 0; p < passes; ++p) {
    for (double q : butterworth_qs(n)) seq.push_back(q);
    if (n % 2 == 1) seq.push_back(std::nullopt);
  }
  return seq;
}

}  // namespace strip_dsp::analog
