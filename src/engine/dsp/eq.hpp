#pragma once
// The stock EQ of one strip on its audio thread: drives the cascade of its run state
// (strip-dsp's EqRun::run_part), moves the dynamic bands once per 32 frames, blends the
// wet/dry mix and produces the listen signal. Nothing here allocates, locks or logs.

#include <array>
#include <span>

#include "src/engine/dsp/transition.hpp"
#include "strip-dsp/src/params.hpp"
#include "strip-dsp/src/run.hpp"
#include "strip-dsp/src/svf.hpp"

namespace engine::dsp {

inline constexpr std::size_t kEqChunk = 32;
inline constexpr std::size_t kListenFilterSections = 4;
using ListenFilter = std::array<strip_dsp::svf::SvfCoefs, kListenFilterSections>;

struct EqMeters {
  std::array<float, strip_dsp::params::kBands> band_gain{};   // largest |dynamic change| dB
  std::array<float, strip_dsp::params::kBands> band_level{};  // detector envelope
};

// The bell slot of a dynamic band at gain G dB: {a1, a2, a3, g, k, 1, A^2 k, 1}, A = 10^(G/40).
strip_dsp::svf::SvfCoefs dyn_bell(const strip_dsp::design::DynBand& band, float gain_db) noexcept;

// One block of the EQ in place on `io`. The mix target is the design's mix (`run.new_.mix`).
// `scratch0` and `scratch1` (frames samples each) hold the dry copy while the mix is in use or
// a listen signal is asked for; with `listen` set, scratch0 ends holding the listen signal:
// the dry input (mono: L, stereo: (L + R) / 2), through `listen_filter` when present, whose
// four state pairs are `listen_state`. The design's cross-fade advances by the block's frames.
EqMeters run_eq(strip_dsp::run::EqRun& run, Channels io, float k, std::span<float> scratch0,
                std::span<float> scratch1, bool listen, const ListenFilter* listen_filter,
                std::array<float, 2 * kListenFilterSections>& listen_state) noexcept;

}  // namespace engine::dsp
