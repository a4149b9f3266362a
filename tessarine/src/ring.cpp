/*
 * Stores audio frames by absolute position in a ring of slots, each with a stamp. A slot holding
 * position p is stamped p + 1, written after its samples, so a reader that sees the stamp also
 * sees the samples. Writes are accepted only from the read position up to one capacity ahead, and
 * the returned tally says what became of each frame. `write_silence` follows the same rules with
 * zeros.
 */
#include "tessarine/src/ring.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tessarine::ring {
namespace {

constexpr std::size_t kZeroSamples = 256;
constexpr float kZeros[kZeroSamples] = {};

// Raises the value and never lowers it. A failed exchange reloads `cur`, so the loop ends as soon
// as another thread has stored something as high.
void raise(std::atomic<std::uint64_t>& a, std::uint64_t v) {
  std::uint64_t cur = a.load(std::memory_order_relaxed);
  while (cur < v && !a.compare_exchange_weak(cur, v, std::memory_order_release,
                                             std::memory_order_relaxed)) {
  }
}

}  // namespace

// The capacity is rounded up to a power of two so that a mask can pick the slot: 1000 frames
// become 1024.
Ring::Ring(std::uint32_t channels, std::uint64_t frames)
    : channels_(std::max<std::uint32_t>(channels, 1)),
      capacity_(frames <= 1 ? 1 : std::bit_ceil(frames)),
      stamps_(new std::atomic<std::uint64_t>[capacity_]),
      samples_(new float[capacity_ * channels_]()) {
  // 0 marks an empty slot: position 0 itself is stamped 1.
  for (std::uint64_t i = 0; i < capacity_; ++i) stamps_[i].store(0, std::memory_order_relaxed);
}

Tally Ring::write(std::uint64_t position, const float* samples, std::size_t count) {
  Tally t;
  // `count` is in samples, and an incomplete last frame is dropped: 7 samples in 2 channels are 3
  // frames.
  const std::uint64_t frames = count / channels_;
  if (frames == 0) return t;
  // A block whose end would overflow is counted as ahead in full, which keeps the additions below
  // from wrapping.
  if (position > UINT64_MAX - frames) {
    t.ahead = static_cast<std::uint32_t>(frames);
    return t;
  }
  const std::uint64_t rd = read_.load(std::memory_order_acquire);
  const std::uint64_t m = mask();
  std::uint64_t last = 0;
  bool any = false;
  std::uint64_t i = 0;
  while (i < frames) {
    const std::uint64_t p = position + i;
    if (p < rd) {
      ++t.late;
      ++i;
      continue;
    }
    // `p` is not below `rd` here, so the subtraction cannot wrap, whereas `rd` plus the capacity
    // could.
    if (p - rd > m) {
      ++t.ahead;
      ++i;
      continue;
    }
    // The first arrival is kept, so a repeated packet never rewrites samples that a reader may be
    // copying.
    if (stamps_[p & m].load(std::memory_order_relaxed) == p + 1) {
      ++t.duplicate;
      ++i;
      continue;
    }
    // A run of frames to copy: inside the window, not written yet, without a wrap of slots.
    std::uint64_t j = i + 1;
    while (j < frames) {
      const std::uint64_t q = position + j;
      // With 8 slots, reading at 4, four frames from position 6 fill slots 6 and 7, then 0 and 1:
      // the run ends at slot 0 and a second copy takes the rest.
      if (q - rd > m || (q & m) == 0 || stamps_[q & m].load(std::memory_order_relaxed) == q + 1) {
        break;
      }
      ++j;
    }
    std::memcpy(&samples_[(p & m) * channels_], samples + i * channels_,
                (j - i) * channels_ * sizeof(float));
    for (std::uint64_t k = i; k < j; ++k) {
      const std::uint64_t q = position + k;
      // Must follow the copy, as the release store is what makes the samples visible to `holds`.
      stamps_[q & m].store(q + 1, std::memory_order_release);
    }
    t.written += static_cast<std::uint32_t>(j - i);
    last = position + j - 1;
    any = true;
    i = j;
  }
  if (any) raise(top_, last + 1);
  return t;
}

Tally Ring::write_silence(std::uint64_t position, std::uint16_t frames) {
  Tally t;
  if (position > UINT64_MAX - frames) {
    t.ahead = frames;
    return t;
  }
  // With a capacity of 8 and the read position at 100, 12 frames from 98 count 2 late and 2 ahead,
  // and 100 to 107 are left to write.
  const std::uint64_t end = position + frames;
  const std::uint64_t rd = read_.load(std::memory_order_acquire);
  // Held at the maximum so the window's end does not wrap to a small position.
  const std::uint64_t window_end = rd > UINT64_MAX - capacity_ ? UINT64_MAX : rd + capacity_;
  const std::uint64_t late_end = std::min(end, rd);
  if (late_end > position) t.late = static_cast<std::uint32_t>(late_end - position);
  const std::uint64_t ahead_from = std::max(position, window_end);
  if (end > ahead_from) t.ahead = static_cast<std::uint32_t>(end - ahead_from);
  // Two channels give runs of 128 frames; above 256 channels the division gives 0, so the run is
  // one frame.
  const std::uint64_t run = std::max<std::uint64_t>(kZeroSamples / channels_, 1);
  std::uint64_t p = std::max(position, rd);
  const std::uint64_t stop = std::min(end, window_end);
  while (p < stop) {
    const std::uint64_t n = std::min(run, stop - p);
    // A run of zeros from the constant buffer; more channels than it holds go frame by frame.
    if (n * channels_ <= kZeroSamples) {
      // `write` loads the read position again, so frames the reader has passed meanwhile are
      // tallied as late there.
      t += write(p, kZeros, n * channels_);
    } else {
      Tally one;
      // channels_ > 256 cannot come from the wire (64 at most); keep it correct anyway.
      auto& stamp = stamps_[p & mask()];
      if (stamp.load(std::memory_order_relaxed) == p + 1) {
        ++one.duplicate;
      } else {
        std::fill_n(&samples_[(p & mask()) * channels_], channels_, 0.0f);
        stamp.store(p + 1, std::memory_order_release);
        raise(top_, p + 1);
        ++one.written;
      }
      t += one;
    }
    p += n;
  }
  return t;
}

// Comparing the whole position, not just the slot, rejects a frame left from an earlier lap.
bool Ring::holds(std::uint64_t p) const {
  return stamps_[p & mask()].load(std::memory_order_acquire) == p + 1;
}

bool Ring::read_frame(std::uint64_t p, float* out) const {
  // `out` is left untouched when the frame is absent, so the caller must fill the gap.
  if (!holds(p)) return false;
  std::memcpy(out, &samples_[(p & mask()) * channels_], channels_ * sizeof(float));
  return true;
}

// Counts the unbroken run from the read position: with 10, 11 and 13 held and reading at 10, the
// answer is 2.
std::uint64_t Ring::fill() const {
  const std::uint64_t rd = read();
  std::uint64_t n = 0;
  while (n < capacity_ && holds(rd + n)) ++n;
  return n;
}

// `bytes` must hold at least four times `count` bytes, as its size is not checked here. The result
// is how many samples were zeroed.
std::uint32_t copy_finite(std::span<const std::uint8_t> bytes, float* out, std::size_t count) {
  // The wire is little-endian, as is every host this runs on: one copy, then a scan that
  // writes each NaN or infinity (exponent all ones) as 0.
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(out, bytes.data(), count * sizeof(float));
  std::uint32_t replaced = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t w;
    std::memcpy(&w, &out[i], 4);
    // Infinity, 0x7F800000, gives 1 and so a mask of 0 below; 1.0, 0x3F800000, gives 0 and a mask
    // of all ones.
    const std::uint32_t bad = (w & 0x7F800000u) == 0x7F800000u;
    replaced += bad;
    w &= bad - 1u;  // kept when finite, zero when not: no branch, so the loop vectorises
    std::memcpy(&out[i], &w, 4);
  }
  return replaced;
}

}  // namespace tessarine::ring
