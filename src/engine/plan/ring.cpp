/*
 * Appends sample history in bulk and carries it into a ring of another length by masking absolute
 * positions, which works only for power-of-two lengths.
 */
#include "src/engine/plan/ring.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace engine::plan {

Ring::Ring(std::uint64_t length) : buf(length, 0.0f) {}

void Ring::write(std::span<const float> samples) noexcept {
  const std::uint64_t len = buf.size();
  std::uint64_t n = samples.size();
  // With no storage the mask would wrap to all ones, so only the position advances.
  if (len == 0) {
    pos += n;
    return;
  }
  // Only the newest `len` samples stay; they go in as at most two straight copies.
  const float* src = samples.data();
  if (n > len) {
    // Skipped samples still count: length 8, pos 3 and 13 samples skip 5, so the copy starts at
    // position 8, index 0, and pos ends at 16.
    pos += n - len;
    src += n - len;
    n = len;
  }
  const std::uint64_t at = pos & (len - 1);
  const std::uint64_t first = std::min(n, len - at);
  std::copy_n(src, first, buf.data() + at);
  std::copy_n(src + first, n - first, buf.data());
  pos += n;
}

void Ring::take_from(Ring& old) noexcept {
  if (buf.size() == old.buf.size()) {
    std::swap(buf, old.buf);
    std::swap(pos, old.pos);
    return;
  }
  const std::uint64_t n = std::min(buf.size(), old.buf.size());
  const std::uint64_t w = old.pos;
  const std::uint64_t new_mask = mask();
  const std::uint64_t old_mask = old.mask();
  // If fewer than n samples were written, w - k wraps below zero; the masks still give valid
  // indices, and the old ring's unwritten slots are copied.
  for (std::uint64_t k = 1; k <= n; ++k) buf[(w - k) & new_mask] = old.buf[(w - k) & old_mask];
  pos = w;
}

std::uint64_t ring_length_for(std::uint64_t n) noexcept {
  // n must not exceed 2^63, the largest power of two that fits.
  return n <= 1 ? 1 : std::bit_ceil(n);
}

}  // namespace engine::plan
