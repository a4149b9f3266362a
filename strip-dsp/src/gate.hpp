#pragma once
// Gate, expander and ducker coefficients and the idle run record its processing starts from.

#include <array>
#include <optional>

#include "strip-dsp/src/params.hpp"
#include "strip-dsp/src/svf.hpp"

namespace strip_dsp::gate {

using svf::SvfCoefs;

struct GateCoefs {
  std::optional<SvfCoefs> key_hp;  // from key_low_cut
  std::optional<SvfCoefs> key_lp;  // from key_high_cut
  float open = 0.0f;               // linear level at or above which the gate opens
  float close = 0.0f;              // linear level below which it starts to close
  float threshold_db = 0.0f;
  float range_db = 0.0f;
  float slope = 0.0f;  // ratio - 1, the expander's slope
  float attack = 0.0f;
  float release = 0.0f;
  float hold = 0.0f;        // samples, fractional
  float peak_decay = 0.0f;  // key peak detector, 10 ms
  float mix = 0.0f;
  bool on = false;
  params::GateMode mode = params::GateMode::Gate;
  bool operator==(const GateCoefs&) const = default;

  GateCoefs() = default;
  GateCoefs(const params::Gate& g, double fs);
};

// Idle: the default gate designed at 48 kHz, every state zero.
struct GateRun {
  GateCoefs coefs{params::Gate{}, 48000.0};
  float fade = 0.0f;
  float mix_now = 1.0f;  // wet share in use, moving toward the designed mix
  float reduction = 0.0f;
  float envelope = 0.0f;
  float gain_now_db = 0.0f;
  float hold_left = 0.0f;
  std::array<std::array<float, 2>, 2> key_hp_state{};
  std::array<std::array<float, 2>, 2> key_lp_state{};
  bool watched = false;
  bool is_open = false;
};

}  // namespace strip_dsp::gate
