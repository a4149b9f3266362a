#pragma once
// A smoothed parameter shared by the owner (targets and glides) and the audio side (which
// moves `current` once per block). All four cells are relaxed atomics; no order between them
// is relied on.

#include <atomic>
#include <cstdint>

#include "src/engine/dsp/atomic.hpp"

namespace engine::dsp {

struct Ramp {
  AtomicF32 target;
  AtomicF32 current;
  AtomicF32 step;                    // per 5-ms tick; 0 = no glide, the default smoothing applies
  std::atomic<std::uint8_t> log{0};  // 1: `step` is in octaves of gain per tick

  // A new record starts at its value, with no glide.
  explicit Ramp(float v = 0.0f) noexcept : target(v), current(v), step(0.0f) {}

  // ----- owner side -----

  // The plain rule: a changed bit pattern cancels any glide; an unchanged value leaves the
  // ramp alone.
  void set(float v) noexcept;
  // Glides toward `v` so that it arrives after `ticks` ticks whatever the distance: in dB for
  // gains (each end floored at -80 dB), linearly for the rest. Nothing happens when `v` is
  // already the target.
  void glide_gain(float v, float ticks) noexcept;
  void glide_linear(float v, float ticks) noexcept;

  // ----- audio side -----

  // Moves `current` by one block of `dt` ticks and returns it.
  float advance(float dt) noexcept;

  float value() const noexcept { return current.load(); }
};

// The advance on plain values, for ramps that live in a thread's own state.
float ramp_advance(float target, float current, float step, bool log, float dt) noexcept;

// Tick count of a glide request: max(length, 0.001).
float glide_ticks(float length_ticks) noexcept;

}  // namespace engine::dsp
