/*
 * Packs a level in dB into one byte of half-decibel steps and unpacks it again, and instantiates
 * the serde code for both meter records.
 */
#include "src/proto/records/strip/section_meter.hpp"

#include <cmath>
#include <limits>

namespace proto {

std::uint8_t spectrum_byte(float db) {
  // NaN has to leave first: it fails both range tests below and would reach the cast.
  if (std::isnan(db)) return kSpectrumNone;
  const float steps = std::round(-db * 2.0f);
  if (steps <= 0.0f) return 0;
  if (steps >= kSpectrumFloor) return kSpectrumFloor;
  return static_cast<std::uint8_t>(steps);
}

float spectrum_db(std::uint8_t b) {
  if (b > kSpectrumFloor) return -std::numeric_limits<float>::infinity();
  return -static_cast<float>(b) / 2.0f;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::SectionMeter)
CV_SERDE_INSTANTIATE(proto::Spectrum)
