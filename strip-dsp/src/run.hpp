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
