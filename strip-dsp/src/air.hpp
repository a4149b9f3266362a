#pragma once
// The EQ's air correction: the treble that air absorbs over a distance (ISO 9613-1 at the
// reference pressure), given back by one fitted bell band.

#include <array>
#include <cstddef>
#include <optional>

#include "strip-dsp/src/params.hpp"

namespace strip_dsp::air {

// Twenty frequencies per decade from 20 Hz to 15887 Hz.
inline constexpr std::size_t kGrid = 59;
std::array<double, kGrid> grid();

// Absorption in dB per metre at f Hz; temperature in degrees C, relative humidity in %.
double absorption_db_per_m(double f, double temperature, double humidity);

// The boost wanted at each grid frequency, 0 to 18 dB.
std::array<double, kGrid> targets(double temperature, double humidity, double distance_m,
                                  double strength_pct);

// The bell that follows the targets, or none when no target exceeds 1 dB. Depends only on
// its arguments, bit for bit.
std::optional<params::Band> fit_band(double temperature, double humidity, double distance_m,
                                     double strength_pct, double fs);

}  // namespace strip_dsp::air
