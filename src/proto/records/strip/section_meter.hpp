#pragma once
// The meter records that travel only inside the engine's per-strip meter tables: the live
// values of a strip's stock sections, and the spectra around one of its stages.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/serde/serde.hpp"
#include "strip-dsp/src/params.hpp"

namespace proto {

struct SectionMeter {
  float comp_db = 0.0f;  // gain change
  float comp_in = 0.0f;  // detector input level
  float gate_db = 0.0f;
  float gate_in = 0.0f;
  std::array<float, 9> eq_dyn_db{};  // per EQ band, band 1 first
  std::array<float, 9> eq_in{};
  float deess_db = 0.0f;
  std::optional<strip_dsp::params::Stage> matching;  // the stage a gain match measures
  bool operator==(const SectionMeter&) const = default;
};
CV_RECORD(SectionMeter, comp_db, comp_in, gate_db, gate_in, eq_dyn_db, eq_in, deess_db, matching)
CV_DEFAULTS(SectionMeter)

// One byte per display point: b stands for -b/2 dB below full scale; 255 marks a point
// without a value.
struct Spectrum {
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
  std::vector<std::uint8_t> pre;
  std::vector<std::uint8_t> post;
  bool operator==(const Spectrum&) const = default;
};
CV_RECORD(Spectrum, stage, pre, post)

inline constexpr std::uint8_t kSpectrumFloor = 240;  // -120 dB
inline constexpr std::uint8_t kSpectrumNone = 255;

// The byte of a level in dB: the nearest half decibel, 0 above full scale, 240 below
// -120 dB, 255 for a level that is not a number.
std::uint8_t spectrum_byte(float db);
// The level of a byte in dB; every byte above 240 is silence (minus infinity).
float spectrum_db(std::uint8_t b);

}  // namespace proto

CV_SERDE_EXTERN(proto::SectionMeter)
CV_SERDE_EXTERN(proto::Spectrum)
