#pragma once
// Cells shared between the owner and the audio threads. Every one is a relaxed 32-bit atomic:
// the readers need the newest value, never an order between cells.

#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>

#include "platform/rt/atomic.hpp"

namespace engine::dsp {

// An f32 held as its bit pattern, so that "did it change" compares bits (a NaN that stays
// a NaN is no change) and every access is a plain 32-bit atomic.
class AtomicF32 {
 public:
  constexpr AtomicF32(float v = 0.0f) noexcept : bits_(std::bit_cast<std::uint32_t>(v)) {}
  AtomicF32(const AtomicF32&) = delete;
  AtomicF32& operator=(const AtomicF32&) = delete;

  float load(std::memory_order o = std::memory_order_relaxed) const noexcept {
    return std::bit_cast<float>(bits_.load(o));
  }
  void store(float v, std::memory_order o = std::memory_order_relaxed) noexcept {
    bits_.store(std::bit_cast<std::uint32_t>(v), o);
  }
  float exchange(float v, std::memory_order o = std::memory_order_relaxed) noexcept {
    return std::bit_cast<float>(bits_.exchange(std::bit_cast<std::uint32_t>(v), o));
  }
  std::uint32_t bits(std::memory_order o = std::memory_order_relaxed) const noexcept {
    return bits_.load(o);
  }

 private:
  std::atomic<std::uint32_t> bits_;
};

// A meter cell: the bits of a non-negative f32. The audio side raises it with an unsigned
// maximum (non-negative floats order like their bit patterns); the owner takes it, leaving 0.
class Peak {
 public:
  constexpr Peak() noexcept = default;
  Peak(const Peak&) = delete;
  Peak& operator=(const Peak&) = delete;

  // Merges a level: values that are not above 0 (and NaN) are ignored, infinities count as the
  // largest finite f32.
  void raise(float v) noexcept {
    if (!(v > 0.0f)) return;
    if (v > std::numeric_limits<float>::max()) v = std::numeric_limits<float>::max();
    const std::uint32_t b = std::bit_cast<std::uint32_t>(v);
    rt::atomic_max(bits_, b);
  }
  // The level since the last take, and 0 from now on.
  float take() noexcept {
    return std::bit_cast<float>(bits_.exchange(0, std::memory_order_relaxed));
  }
  float peek() const noexcept {
    return std::bit_cast<float>(bits_.load(std::memory_order_relaxed));
  }

 private:
  std::atomic<std::uint32_t> bits_{0};
};

}  // namespace engine::dsp
