#pragma once
// Compressor coefficients and the idle run record its processing starts from.

#include <array>
#include <optional>

#include "strip-dsp/src/params.hpp"
#include "strip-dsp/src/svf.hpp"

namespace strip_dsp::comp {

using svf::SvfCoefs;

struct CompCoefs {
  std::optional<SvfCoefs> key_hp;  // from key_low_cut
  std::optional<SvfCoefs> key_lp;  // from key_high_cut
  float threshold_db = 0.0f;
  float slope = 0.0f;  // 1 - 1/ratio; 1 from ratio 100 up
  float knee_db = 0.0f;
  float attack = 0.0f;
  float release = 0.0f;
  float auto_rise = 0.0f;  // slow envelope of the automatic release, 0.5 s
  float auto_fall = 0.0f;  // 1.2 s
  float rms = 0.0f;        // mean-square averaging, 5 ms
  float link = 0.0f;
  float mix = 0.0f;
  bool on = false;
  bool auto_release = false;
  params::Detector detector = params::Detector::Peak;
  bool operator==(const CompCoefs&) const = default;

  CompCoefs() = default;
  CompCoefs(const params::Comp& c, double fs);
};

struct CompChannel {
  float mean_square = 0.0f;
  float release_stage = 0.0f;
  float attack_stage = 0.0f;
  float envelope = 0.0f;  // slow envelope of the automatic release
  bool operator==(const CompChannel&) const = default;
};

// Idle: the default compressor designed at 48 kHz, every state zero.
struct CompRun {
  CompCoefs current{params::Comp{}, 48000.0};
  CompCoefs target = current;
  float fade = 0.0f;  // 0 bypassed, 1 fully in
  std::array<CompChannel, 2> channels{};
  float level = 0.0f;  // last detector level, for the meters
  std::array<std::array<float, 2>, 2> key_hp_state{};
  std::array<std::array<float, 2>, 2> key_lp_state{};
  bool watched = false;
};

}  // namespace strip_dsp::comp
