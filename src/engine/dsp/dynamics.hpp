#pragma once
// The gate (with its expander and ducker modes), the compressor and the de-esser of one strip,
// one block at a time on the thread that processes the strip's node. Their coefficients are
// designed on the owner side; `adopt_*` takes a new design into a run state at a block
// boundary, `run_*` processes a block in place and returns the block's meter values. Nothing
// here allocates, locks or logs.

#include <span>

#include "src/engine/dsp/transition.hpp"
#include "strip-dsp/src/comp.hpp"
#include "strip-dsp/src/gate.hpp"
#include "strip-dsp/src/run.hpp"
#include "strip-dsp/src/svf.hpp"

namespace engine::dsp {

using strip_dsp::comp::CompCoefs;
using strip_dsp::comp::CompRun;
using strip_dsp::deess::DeessRun;
using strip_dsp::gate::GateCoefs;
using strip_dsp::gate::GateRun;
using strip_dsp::svf::SvfCoefs;

// The de-esser's designed values as they are published with a strip's sections.
struct DeessDesign {
  SvfCoefs filter;  // high-pass at the de-esser frequency (a1, a2, a3, g, k)
  float threshold_db = -14.0f;
  float range_db = 6.0f;    // largest cut
  float power_coef = 0.0f;  // 5 ms power envelopes
  float attack = 0.0f;      // 1 ms
  float release = 0.0f;     // 40 ms
  float mix = 1.0f;
  bool on = false;
};

// Block meters; the reductions are positive dB, weighted by the larger of the block's start and
// end on values, watched, listened to and analysed too: a section that is off (bypassed) runs for
// its page's analysis and listen, and reduces nothing, so its meter shows none.
struct GateMeters {
  float key_peak = 0.0f;
  float reduction_db = 0.0f;
};
struct CompMeters {
  float level = 0.0f;  // the block's peak detector level (linear amplitude)
  float reduction_db = 0.0f;
};

// A newly published design. `watched`: the stage's bit of the published watched set. `first`:
// the node's first adoption, which also sets the current on and mix values (and the
// compressor's applied set), so that nothing glides from the defaults. A replayed previous
// order adopts with `first` false.
void adopt_gate(GateRun& run, const GateCoefs& coefs, bool watched, bool first) noexcept;
void adopt_comp(CompRun& run, const CompCoefs& coefs, bool watched, bool first) noexcept;
void adopt_deess(DeessRun& run, const DeessDesign& design, bool watched, bool first) noexcept;

// One block of a section. `k`: the block's transition fraction (transition_k). `key`: the
// external side-chain key of frames samples, empty when the strip has none (a ducker without
// one never ducks). `listen`: frames samples that receive the section's listen or watch signal
// (the filtered key, the detection signal, the de-esser's side band), empty when neither a
// listen ring nor an analyser feed asks for it; a non-empty `listen` keeps the section from
// going idle. An idle section (not watched, nothing asked, off, on value 0) resets its
// detector state and leaves the audio untouched.
GateMeters run_gate(GateRun& run, Channels io, float k, std::span<const float> key,
                    std::span<float> listen) noexcept;
CompMeters run_comp(CompRun& run, Channels io, float k, std::span<const float> key,
                    std::span<float> listen) noexcept;
// Returns the block's largest reduction in dB (weighted as above).
float run_deess(DeessRun& run, Channels io, float k, std::span<float> listen) noexcept;

}  // namespace engine::dsp
