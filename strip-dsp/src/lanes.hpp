#pragma once
// A run of consecutive EQ sections of one or two channels, one section per vector lane.
//
// A cascade is serial within a sample and every section waits on its own feedback, so a loop
// over sections or over samples leaves the core idle on latency. Here lane j of the run holds
// section j and, at step t, works on sample t - j: each step moves every sample one section
// on, all sections at once, and a sample leaves the last lane len(run) - 1 steps after it came
// in. Every lane does exactly the arithmetic of the one-section-at-a-time loop, in the same
// order, so the output is the same to the bit. The first and last steps of a part, where some
// lanes have no sample yet or any more, keep those lanes' states unchanged.
//
// Two kinds of run: fixed sections (their output gains folded), and sections moving linearly
// from one design to another over the part, whose coefficients each lane computes for its own
// sample from the step number, off the feedback path. A state that turns non-finite hands the
// part back to the plain loop, which resets and silences exactly as before.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "strip-dsp/src/svf.hpp"

namespace strip_dsp::lanes {

using svf::SvfCoefs;

inline constexpr std::size_t kMaxSections = 26;
inline constexpr std::size_t kMaxPart = 1024;

using States = std::array<std::array<float, 2>, kMaxSections>;  // ic1, ic2 per slot

// The buffers of a run: `channels` spans of the same length, and the states of each channel
// indexed by slot.
struct Io {
  std::array<float*, 2> x{};
  std::array<States*, 2> state{};
  std::size_t channels = 1;
  std::size_t len = 0;
};

// Runs the sections slots[0], slots[1], ... in that order over the part. Moving: at sample i
// of the part each uses the values of from[slot] and to[slot] at (i + 1) / len, a1, a2 and a3
// tuned from g and k. Fixed: each runs to[slot] with its output gains folded. Returns false
// when a state turned non-finite in a channel (`bad` says which), after restoring that
// channel's input and states: the caller then runs its plain loop on it. Also false, for
// every channel, for more than kMaxSections sections or a part beyond kMaxPart.
bool run(const std::array<SvfCoefs, kMaxSections>& from,
         const std::array<SvfCoefs, kMaxSections>& to, std::span<const std::uint8_t> slots,
         bool moving, const Io& io, std::array<bool, 2>& bad);

// Whether the eight-lane form runs (on by default where the processor has it); for tests
// that compare both forms. Returns the previous setting.
bool set_wide(bool on);

}  // namespace strip_dsp::lanes
