#pragma once
// The saturation of one strip on its audio thread: a polynomial shaper with first-order
// antiderivative anti-aliasing over the band-limited signal, added to the dry signal.
// strip-dsp's SatRun carries the filter and DC states; the rest of the run state (applied and
// staged designs, the shaper's previous input, the filters' fade) lives beside it here.

#include <array>
#include <span>

#include "src/engine/dsp/transition.hpp"
#include "strip-dsp/src/run.hpp"
#include "strip-dsp/src/sat.hpp"

namespace engine::dsp {

using strip_dsp::sat::SatCoefs;

struct SatState {
  // dc_state: DC estimate per channel; cut_hp_state / cut_lp_state: filter 1 (low cut) and
  // filter 2 (high cut) states per channel; fade: the current on value; cut_hp / cut_lp: the
  // filter coefficients in use.
  strip_dsp::sat::SatRun run;
  // drive, makeup (output scale), blend (amount), bias, mix, dc_coef, active (on target) as
  // applied now, and the filters' presence.
  SatCoefs applied;
  SatCoefs staged;                   // the newest adopted design
  std::array<float, 2> last_in{};    // the shaper's previous input per channel
  std::array<float, 2> filter_on{};  // 0..1 per filter (low cut, high cut)
};

// A newly published design; `first` (the node's first adoption) also takes it as applied,
// with the on value at its target, so nothing glides from the defaults.
void adopt_sat(SatState& s, const SatCoefs& coefs, bool first) noexcept;

// One block in place. `watch`: frames samples that receive the filtered input averaged over
// the channels while the Sat stage is watched, empty otherwise.
void run_sat(SatState& s, Channels io, float k, std::span<float> watch) noexcept;

// The shaper and its antiderivative (double precision).
double sat_shape(double w) noexcept;
double sat_shape_integral(double w) noexcept;

}  // namespace engine::dsp
