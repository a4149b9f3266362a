#pragma once
// Saturation coefficients: drive, Warm bias, measured level compensation and cut filters.

#include <optional>

#include "strip-dsp/src/params.hpp"
#include "strip-dsp/src/svf.hpp"

namespace strip_dsp::sat {

using svf::SvfCoefs;

// The shaper t - t^3/3 + t^5/15 - t^7/189, flat beyond |t| = sqrt 3.
double shape(double t);

struct SatCoefs {
  std::optional<SvfCoefs> cut_hp;  // from low_cut
  std::optional<SvfCoefs> cut_lp;  // from high_cut
  float drive = 1.0f;              // up to +18 dB
  float makeup = 1.0f;             // brings the shaped -18 dBFS test sine back to its level
  float blend = 0.0f;              // the shaped signal fades in over the first 15 %
  float bias = 0.0f;               // asymmetry of Warm
  float mix = 1.0f;
  float dc_coef = 0.0f;  // one-pole at 5 Hz following the bias's remaining offset
  bool active = false;
  bool operator==(const SatCoefs&) const = default;

  SatCoefs() = default;
  SatCoefs(const params::Sat& s, double fs);

  // The static transfer before filters and mix, as the saturation page draws it.
  double transfer(double x) const;
};

}  // namespace strip_dsp::sat
