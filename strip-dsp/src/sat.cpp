#include "strip-dsp/src/sat.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "strip-dsp/src/design.hpp"

namespace strip_dsp::sat {

double shape(double t) {
  const double u = t * (t * 0.3333333333333333);
  if (u >= 1.0) return std::copysign(0.7917946548886295, t);
  return t * (u * (u * (u / -7.0 + 0.6) - 1.0) + 1.0);
}

namespace {

float measured_makeup(float bias, float drive) {
  constexpr std::size_t kTable = 1024;
  std::array<float, kTable> table;
  const double rest = shape(static_cast<double>(bias));
  for (std::size_t i = 0; i < kTable; ++i) {
    const float angle = (static_cast<float>(i) * 6.2831855f) * (1.0f / 1024.0f);
    const float x = std::sin(angle) * 0.12589255f * drive;
    table[i] = static_cast<float>(shape(static_cast<double>(bias) + x) - rest);
  }
  float sum = 0.0f;
  for (float y : table) sum += y;
  const float mean = sum / 1024.0f;
  float sq = 0.0f;
  for (float y : table) sq += (y - mean) * (y - mean);
  const float var = sq / 1024.0f;
  return var > 0.0f ? 0.08901948f / std::sqrt(var) : 1.0f;
}

}  // namespace

SatCoefs::SatCoefs(const params::Sat& s, double fs)
    : cut_hp(design::key_filter(s.low_cut, true, fs)),
      cut_lp(design::key_filter(s.high_cut, false, fs)) {
  double a = s.amount_pct / 100.0;  // a NaN amount stays NaN and leaves the section inactive
  if (a < 0.0) a = 0.0;
  if (a > 1.0) a = 1.0;
  bias = s.character == params::Character::Warm ? 0.3f : 0.0f;
  drive = static_cast<float>(std::pow(10.0, a * 18.0 / 20.0));

  // Level compensation is measured: one cycle of a -18 dBFS sine through the shaper,
  // summed in index order in single precision so that every run gives the same bits. It
  // depends on the bias and drive alone, which a console's strips mostly share, so the last
  // measurement on this thread is kept, looked up by their bits.
  struct Measured {
    std::uint32_t bias = 0;
    std::uint32_t drive = 0;
    float makeup = 0.0f;
    bool valid = false;
  };
  thread_local Measured last;
  std::uint32_t bias_bits = 0;
  std::uint32_t drive_bits = 0;
  std::memcpy(&bias_bits, &bias, sizeof bias_bits);
  std::memcpy(&drive_bits, &drive, sizeof drive_bits);
  if (last.valid && last.bias == bias_bits && last.drive == drive_bits) {
    makeup = last.makeup;
  } else {
    makeup = measured_makeup(bias, drive);
    last = Measured{bias_bits, drive_bits, makeup, true};
  }

  blend = static_cast<float>(std::fmin(a / 0.15, 1.0));
  mix = static_cast<float>(s.mix);
  dc_coef = static_cast<float>(std::exp(-31.41592653589793 / fs));
  active = a > 0.0 && s.on;
}

double SatCoefs::transfer(double x) const {
  const double b = bias;
  return x + blend * (makeup * (shape(drive * x + b) - shape(b)) - x);
}

}  // namespace strip_dsp::sat
