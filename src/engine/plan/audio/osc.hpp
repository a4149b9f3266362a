#pragma once
// The test oscillators on the audio side: every block each oscillator tap generates its
// signal at the internal level of -20 dBFS, scaled by the oscillator's level ramp; a change of
// signal kind while audible fades out and back in through silence over 3 ms.

#include <cstdint>

#include "src/engine/plan/plan.hpp"

namespace engine::plan {

// Generator kinds: 0 silent, 1 sine, 2 pink noise, 3 sweep, 4 chirp.
// The kind of a `proto::OscSignal` index: s + 1, and the sine for an unknown index.
std::uint8_t osc_kind(std::uint8_t signal) noexcept;

// The per-sample step of a kind switch's 3 ms fade: 1 over the whole samples in 3 ms, at
// least one.
float osc_switch_step(std::uint64_t rate) noexcept;

// One block of one tap: writes buf[0 .. frames) (frames <= 1024), advances the level ramp of
// its OscRt by dt ticks and merges the block peak into the OscRt meter.
void generate_osc(OscTap& tap, std::uint32_t frames, float dt) noexcept;

// Every tap of the plan, in order.
void generate_oscs(Plan& plan, std::uint32_t frames, float dt) noexcept;

}  // namespace engine::plan
