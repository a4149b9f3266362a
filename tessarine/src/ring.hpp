#pragma once
// The stamped audio ring between a link end's network threads and the engine's audio callback:
// one writer, one reader, frames addressed by absolute position. A slot holding position p
// carries the stamp p + 1; the reader trusts a slot only when its stamp says so. Nothing here
// allocates or locks after construction.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tessarine::ring {

struct Tally {
  std::uint32_t written = 0;
  std::uint32_t duplicate = 0;
  std::uint32_t late = 0;
  std::uint32_t ahead = 0;
  Tally& operator+=(const Tally& o) {
    written += o.written;
    duplicate += o.duplicate;
    late += o.late;
    ahead += o.ahead;
    return *this;
  }
  bool operator==(const Tally&) const = default;
};

class Ring {
 public:
  // Capacity: the smallest power of two at least `frames` (1 for 0 or 1); channels 0 counts 1.
  Ring(std::uint32_t channels, std::uint64_t frames);

  // Writer side. `count` samples, channels together per frame; a remainder is ignored.
  Tally write(std::uint64_t position, const float* samples, std::size_t count);
  Tally write_silence(std::uint64_t position, std::uint16_t frames);

  // Reader side: the frame at p into `out` (channels samples) when its slot holds p.
  bool read_frame(std::uint64_t p, float* out) const;
  // Whether the slot of p holds p (the stamp read with acquire).
  bool holds(std::uint64_t p) const;
  void set_read(std::uint64_t p) { read_.store(p, std::memory_order_release); }

  // The slot of p, for a reader that copies in place once holds(p) said so.
  const float* slot(std::uint64_t p) const { return &samples_[(p & mask()) * channels_]; }
  std::uint64_t read() const { return read_.load(std::memory_order_acquire); }
  std::uint64_t top() const { return top_.load(std::memory_order_acquire); }
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t mask() const { return capacity_ - 1; }
  std::uint32_t channels() const { return channels_; }
  // Frames present from the read position onwards without a gap.
  std::uint64_t fill() const;

 private:
  std::uint32_t channels_;
  std::uint64_t capacity_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> stamps_;
  std::unique_ptr<float[]> samples_;
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> top_{0};
};

// Copies `count` little-endian float samples from datagram bytes into `out`, writing every
// NaN or infinity as 0: a peer's non-finite sample would otherwise stick in the mixer's
// filters. Answers how many were replaced.
std::uint32_t copy_finite(std::span<const std::uint8_t> bytes, float* out, std::size_t count);

}  // namespace tessarine::ring
