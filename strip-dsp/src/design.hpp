#pragma once
// EQ coefficient design: the section formulas, the 26-slot chain of one strip's EQ with its
// response, and the coefficient set that the audio path runs. Pure, 64-bit design arithmetic;
// everything here is a fixed-size value without owned storage.

#include <array>
#include <complex>
#include <cstddef>
#include <optional>

#include "strip-dsp/src/analog.hpp"
#include "strip-dsp/src/params.hpp"
#include "strip-dsp/src/svf.hpp"

namespace strip_dsp::design {

using svf::Biquad;
using svf::SvfCoefs;

// ----- section formulas -----

// min(hz, 0.49 fs), a NaN frequency giving 0.49 fs.
double clamp_corner(double hz, double fs);

// The band's digital section, or none when it adds nothing (off, or 0 dB and not a notch).
std::optional<Biquad> band(const params::Band& band, double fs);

// Bell whose magnitude matches the analog bell at 0 Hz, at fc and at fs/2.
Biquad bell(double fc, double gain_db, double q, double fs);

// One cut section: bilinear high-pass (low cut) or magnitude-matched low-pass (high cut);
// first order when q is none.
Biquad cut_section(double fc, analog::CutSection q, bool high_pass, double fs);

// Sections of shaping stage h (0 to 3): second-order ones first, a first-order one last;
// none between equal levels.
analog::StaticList<Biquad, 2> shaping_stage(const params::Shaping& shaping, int h, double fs);

// The two sections of a dynamic bell: the static peaking section (drawn in the response) and
// the 0 dB band-pass of its detector.
Biquad peaking(double fc, double gain_db, double q, double fs);
Biquad band_pass(double fc, double q, double fs);

// Second-order key or cut filter of the dynamics and saturation sections (Q 1/sqrt 2,
// corner at most 0.45 fs); absent when the frequency is absent.
std::optional<SvfCoefs> key_filter(std::optional<double> hz, bool high_pass, double fs);

// One-pole coefficient of a time constant in ms; times below 1 us are raised to it.
float smoothing(double ms, double fs);
// One-pole coefficient of a time constant in seconds.
float pole(double seconds, double fs);

// H(e^jw) of one section at f Hz.
std::complex<double> response(const Biquad& b, double f, double fs);

// 2^x within 1e-5 relative, in 32-bit arithmetic; x is clamped to -126 ... 126. The run-time
// dynamic bands move their gains with the same approximation.
float pow2(float x);
inline constexpr float kDbPerOctave = 6.0206f;  // dB in a factor of 2

// ----- the chain -----

inline constexpr std::size_t kSlots = 26;
inline constexpr std::size_t kLowCutSlot = 0;
inline constexpr std::size_t kShapingSlot = 4;
inline constexpr std::size_t kBandSlot = 12;
inline constexpr std::size_t kAirSlot = 21;
inline constexpr std::size_t kHighCutSlot = 22;

struct DynBand {
  SvfCoefs detector;  // band-pass over the band's range, measured by the plan
  float g = 0.0f;     // tan(pi fc / fs)
  float q = 1.0f;
  float gain_db = 0.0f;  // static gain
  float threshold_db = 0.0f;
  float slope = 0.0f;  // 1 - 1/ratio
  float range_db = 0.0f;
  float attack = 0.0f;  // per-sample smoothing coefficients
  float release = 0.0f;
  bool boost = false;  // raises the band
  bool below = false;  // acts below the threshold
  bool operator==(const DynBand&) const = default;
};

// The designed EQ as the audio path runs it.
struct EqCoefs {
  std::array<std::optional<DynBand>, params::kBands> dynamic{};
  std::array<SvfCoefs, kSlots> svf{};
  float gain = 1.0f;  // linear level before the sections
  float mix = 1.0f;
  std::array<bool, kSlots> active{};
  bool operator==(const EqCoefs&) const = default;

  // Whether the audio path filters identically with either set: mix and what lies in
  // inactive slots are not compared.
  static bool same_filter(const EqCoefs& a, const EqCoefs& b);
};

struct EqChain {
  std::array<Biquad, kSlots> sections{};
  EqCoefs coefs;

  EqChain() = default;
  // Designs the chain of one EQ record at fs Hz. The record's gain_db and listen are the
  // plan's; mix is only carried along.
  EqChain(const params::Eq& eq, double fs);

  // Puts one section into a slot and marks it active; slots past the chain are ignored.
  void set(std::size_t slot, const Biquad& b);

  // The chain with the air band in its slot when both the EQ and its air correction are on.
  static EqChain with_air(EqChain chain, bool atmos_on, bool eq_on,
                          const std::optional<params::Band>& air, double fs);

  // Complex response at f Hz: the level times every active section; a dynamic band at its
  // static gain.
  std::complex<double> response(double f, double fs) const;

  bool operator==(const EqChain&) const = default;
};

}  // namespace strip_dsp::design
