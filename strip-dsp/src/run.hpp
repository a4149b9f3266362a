#pragma once
// The EQ of one strip on its audio thread: section states for up to two channels and a
// cross-fade that moves each section's parameters from the old design to the new one
// sample by sample. Fixed-size; nothing here allocates, locks or blocks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "strip-dsp/src/design.hpp"

namespace strip_dsp::run {

using design::EqCoefs;
using svf::SvfCoefs;

inline constexpr std::size_t kSlots = design::kSlots;
inline constexpr std::size_t kChannels = 2;

using SlotStates = std::array<std::array<float, 2>, kSlots>;  // ic1, ic2 of each slot
using Moving = std::array<SvfCoefs, params::kBands>;          // one section per band

// Runs the listed sections (slot indices in running order) over one part of one channel,
// four fused sections per pass. A group whose states turn non-finite is reset and the part
// silenced.
void cascade_run(const std::array<SvfCoefs, kSlots>& svf, SlotStates& states,
                 std::span<const std::uint8_t> slots, std::span<float> part);

struct EqRun {
  std::array<SlotStates, kChannels> state{};
  Moving live_start{};  // moving sections of the dynamic bands at the start of the part
  Moving live_end{};    // and at its end
  std::array<bool, params::kBands> live{};
  std::array<std::array<float, 2>, params::kBands> detector_state{};
  std::array<float, params::kBands> envelope{};
  std::array<float, params::kBands> dyn_gain_db{};
  float mix_now = 1.0f;
  std::uint32_t fade_pos = 0;
  std::uint32_t fade_len = 0;  // fading while fade_pos < fade_len
  EqCoefs old;
  EqCoefs new_;  // the latest design
  std::array<bool, kSlots> state_valid{};

  bool fading() const { return fade_pos < fade_len; }

  // The coefficients in force at fade position t with the moving sections m.
  EqCoefs at(const Moving& m, float t) const;

  // Adopts a new design at a block boundary: no fade when it filters as the current one,
  // else a fade of fade_samples from the coefficients in force right now.
  void adopt(const EqCoefs& design, std::uint32_t fade_samples);

  // Processes samples start ... start+len-1 of each buffer in place; `second` is empty for a
  // mono strip. Allocates nothing.
  void run_part(std::span<float> first, std::span<float> second, std::size_t start,
                std::size_t len);
};

}  // namespace strip_dsp::run

namespace strip_dsp::deess {

// The de-esser of one strip on its audio thread. A fresh record is the default de-esser
// (amount 50 %) designed at 48 kHz and switched off: the first published section replaces
// its coefficients, and its state starts from rest.
struct DeessRun {
  std::array<std::array<float, 2>, 2> filter_state{};  // ic1, ic2 of the side filter per channel
  float env_fast = 0.0f;                               // 5 ms envelope of the side band
  float env_slow = 0.0f;                               // 40 ms envelope of the whole signal
  float reduction_db = 0.0f;                           // gain reduction now, for the meter
  float gain = 1.0f;                                   // linear gain in force
  float fade = 0.0f;                                   // 0 bypassed, 1 fully in
  float mix_now = 0.0f;  // wet share in use, moving toward `mix` once switched on
  svf::SvfCoefs filter{0.5416924f, 0.2454376f, 0.1112063f, 0.4530941f,
                       1.4142135f, 1.0f,       0.0f,       0.0f};
  float threshold_db = -14.0f;
  float depth_db = 6.0f;
  float k5 = 0.9958420f;   // exp(-1 / (0.005 fs))
  float k1 = 0.9793822f;   // exp(-1 / (0.001 fs))
  float k40 = 0.9994793f;  // exp(-1 / (0.04 fs))
  float mix = 1.0f;
  bool on = false;
  bool listen = false;
};

}  // namespace strip_dsp::deess

namespace strip_dsp::sat {

// The saturation of one strip on its audio thread: shaper and cut-filter state from rest,
// unity gains, and both cut sections passing their input until a design arrives.
struct SatRun {
  std::array<float, 2> dc_state{};                     // the bias's DC follower per channel
  std::array<std::array<float, 2>, 2> cut_hp_state{};  // per channel
  std::array<std::array<float, 2>, 2> cut_lp_state{};
  float fade = 0.0f;
  float gain = 1.0f;          // make-up in force
  float gain_to = 1.0f;       // and its target
  float smooth = 0.9993457f;  // one-pole at 5 Hz, 48 kHz, that moves the gains
  svf::SvfCoefs cut_hp{};
  svf::SvfCoefs cut_lp{};
};

}  // namespace strip_dsp::sat
