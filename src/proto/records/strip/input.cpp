/*
 * Turns an input delay given in samples, milliseconds or metres into a whole number of samples.
 * InputDelay::samples visits the variant with the rate and air temperature; a distance is first
 * divided by sound_speed to give a time. Both computed forms end in whole_samples, which rounds
 * and bounds them, while a count already in samples passes through unchanged.
 */
#include "src/proto/records/strip/input.hpp"

#include <cmath>

namespace proto {

namespace {

std::uint32_t whole_samples(double x) {
  x = std::round(x);
  // Converting a NaN or out-of-range double to an integer is undefined, so both ends are settled
  // before the cast.
  if (std::isnan(x) || x <= 0.0) return 0;
  if (x >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(x);
}

struct ToSamples {
  std::uint32_t rate;
  float air_temp_c;
  std::uint32_t operator()(const delay::Samples& d) const { return d.n; }
  std::uint32_t operator()(const delay::Ms& d) const {
    return whole_samples(static_cast<double>(rate) * static_cast<double>(d.ms) / 1000.0);
  }
  std::uint32_t operator()(const delay::Meters& d) const {
    const float c = sound_speed(air_temp_c);
    // At a speed of 0 a positive distance divides to infinity, which whole_samples turns into the
    // largest count.
    return whole_samples(static_cast<double>(d.m) / static_cast<double>(c) *
                         static_cast<double>(rate));
  }
};

}  // namespace

float sound_speed(float air_temp_c) { return 331.3f * std::sqrt(1.0f + air_temp_c / 273.15f); }

std::uint32_t InputDelay::samples(std::uint32_t rate, float air_temp_c) const {
  return std::visit(ToSamples{rate, air_temp_c}, static_cast<const variant&>(*this));
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::InputSlot)
CV_SERDE_INSTANTIATE(proto::SlotMode)
CV_SERDE_INSTANTIATE(proto::Width)
CV_SERDE_INSTANTIATE(proto::PanLaw)
CV_SERDE_INSTANTIATE(proto::GainMode)
CV_SERDE_INSTANTIATE(proto::InputDelay)
CV_SERDE_INSTANTIATE(proto::GangPart)
