#include "src/engine/dsp/ramp.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace engine::dsp {

namespace {

constexpr float kSnap = 0.00001f;     // bits 0x3727C5AC
constexpr float kLogFloor = 0.0001f;  // -80 dB
constexpr double kDbPerOctave = 6.0206003;
constexpr float kSmallestStep = 1.1754944e-38f;  // a glide's step is never 0: 0 means none

bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// A gain in dB for a glide: -80 dB at or below 0.0001 and as the floor otherwise.
double glide_db(float v) {
  if (v <= kLogFloor) return -80.0;
  return std::fmax(20.0 * std::log10(static_cast<double>(v)), -80.0);
}

}  // namespace

void Ramp::set(float v) noexcept {
  if (!same_bits(target.exchange(v), v)) step.store(0.0f);
}

void Ramp::glide_gain(float v, float ticks) noexcept {
  if (same_bits(target.load(), v)) return;
  const double octaves = std::fabs(glide_db(v) - glide_db(current.load())) / kDbPerOctave;
  step.store(std::max(static_cast<float>(octaves / static_cast<double>(ticks)), kSmallestStep));
  log.store(1, std::memory_order_relaxed);
  target.store(v);
}

void Ramp::glide_linear(float v, float ticks) noexcept {
  if (same_bits(target.load(), v)) return;
  step.store(std::max(std::fabs(v - current.load()) / ticks, kSmallestStep));
  log.store(0, std::memory_order_relaxed);
  target.store(v);
}

float ramp_advance(float target, float current, float step, bool log, float dt) noexcept {
  // A value that is not a number would stick: every later step adds to it. Hold the last good
  // value against a bad target, and let a bad current take the target at once.
  if (!std::isfinite(target)) return std::isfinite(current) ? current : 0.0f;
  if (!std::isfinite(current)) return target;
  const float gap = target - current;
  if (std::fabs(gap) < kSnap) return target;
  if (step <= 0.0f) return current + std::min(dt, 1.0f) * gap;
  if (!log) {
    const float s = step * dt;
    if (std::fabs(gap) > s) return gap > 0.0f ? current + s : current - s;
    return target;
  }
  const double from = std::max(current, kLogFloor);
  const float end = std::max(target, kLogFloor);
  if (target > current) {
    const float n = static_cast<float>(from * std::exp2(static_cast<double>(step) * dt));
    return n < end ? n : target;
  }
  const float n = static_cast<float>(from * std::exp2(-static_cast<double>(step) * dt));
  return n > end ? n : target;
}

float Ramp::advance(float dt) noexcept {
  const float next = ramp_advance(target.load(), current.load(), step.load(),
                                  log.load(std::memory_order_relaxed) != 0, dt);
  current.store(next);
  return next;
}

float glide_ticks(float length_ticks) noexcept {
  return std::fmax(length_ticks, 0.001f);
}

}  // namespace engine::dsp
