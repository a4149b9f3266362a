#pragma once
// The strip stages' names, as every screen, line and refusal shows them.

#include <array>
#include <cstddef>

#include "strip-dsp/src/params.hpp"

namespace proto {

// By `Stage` value: the five stock stages, then the inserts block and the fader.
inline constexpr std::array<const char*, 7> kStageNames{"Gate",       "EQ",      "Compressor", "De-esser",
                                                        "Saturation", "Inserts", "Fader"};
inline constexpr std::size_t kStockStages = 5;

constexpr const char* stage_name(strip_dsp::params::Stage s) {
  const auto i = static_cast<std::size_t>(s);
  return i < kStageNames.size() ? kStageNames[i] : "Fader";
}

// The gate stage by its mode: "Gate", "Expander" or "Ducker".
constexpr const char* gate_name(strip_dsp::params::GateMode mode) {
  using strip_dsp::params::GateMode;
  return mode == GateMode::Expander ? "Expander" : mode == GateMode::Ducker ? "Ducker" : "Gate";
}

// A stage as a strip names it: its gate by the gate's mode.
constexpr const char* stage_name(strip_dsp::params::Stage s, strip_dsp::params::GateMode gate) {
  return s == strip_dsp::params::Stage::Gate ? gate_name(gate) : stage_name(s);
}

}  // namespace proto
