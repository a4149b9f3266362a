#pragma once
// A delay or history line of the plan: a power-of-two buffer of samples and a write position
// that only grows; the sample written at position p lives at index p & (length - 1).

#include <cstdint>
#include <span>
#include <vector>

namespace engine::plan {

struct Ring {
  std::vector<float> buf;
  std::uint64_t pos = 0;

  Ring() = default;
  // A ring of `length` zeros (a power of two); every page is written here, on the owner side.
  explicit Ring(std::uint64_t length);

  std::uint64_t length() const noexcept { return buf.size(); }
  std::uint64_t mask() const noexcept { return buf.size() - 1; }
  float& at(std::uint64_t p) noexcept { return buf[p & mask()]; }
  float at(std::uint64_t p) const noexcept { return buf[p & mask()]; }

  // Appends samples at the write position and advances it.
  void write(std::span<const float> samples) noexcept;

  // Hands `old`'s history to this ring: equal lengths swap wholesale; otherwise the newest
  // min(lengths) samples of `old` are copied to the same absolute positions and the write
  // position continues from `old`'s. The rest of this ring keeps what it held. No allocation.
  void take_from(Ring& old) noexcept;
};

// The smallest power of two that is at least n (1 for 0).
std::uint64_t ring_length_for(std::uint64_t n) noexcept;

}  // namespace engine::plan
