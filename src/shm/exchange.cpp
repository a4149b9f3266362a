/*
 * Runs the engine's side of a two-buffer exchange: blocks gather into a chunk, and chunk k uses
 * buffer k % 2. For a block the order is read, write, commit; the first two work from pos_, which
 * commit advances. Publishing `seq` tells the other side how far the input goes, and the `done`
 * word tells read and commit which chunk is finished. Both words wrap at modulus_, while pos_
 * keeps counting.
 */
#include "src/shm/exchange.hpp"

#include <algorithm>
#include <cstring>

namespace shm {

// Capping the block at kMaxFrames / gather keeps a chunk, gather_ * block_ frames, within
// kMaxFrames. A zero gather becomes 1, which avoids a division by zero.
Feeder::Feeder(Segment& seg, std::uint32_t gather, std::uint32_t block_frames, std::uint64_t start,
               ProcWord* word)
    : seg_(seg),
      gather_(std::max<std::uint32_t>(gather, 1)),
      block_(
          std::min<std::uint32_t>(block_frames, kMaxFrames / std::max<std::uint32_t>(gather, 1))),
      modulus_(seq_modulus(gather_)),
      pos_(start),
      word_(word) {
  at(seg_.seq).store(static_cast<std::uint32_t>(pos_ % modulus_), std::memory_order_seq_cst);
}

std::uint32_t Feeder::seq() const {
  return static_cast<std::uint32_t>(pos_ % modulus_);
}

std::uint32_t Feeder::done_of(std::uint64_t chunk) const {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(gather_) * (chunk + 1)) % modulus_);
}

bool Feeder::read(std::uint32_t epoch, std::uint32_t latency, std::span<float> left,
                  std::span<float> right, int tap) {
  // Block d is heard at pos_ = d + 2 * gather - 1. With gather 2 and pos_ 7, d is 4, so k is 2, p
  // is 0 and the copy starts at frame 0.
  const std::uint64_t lag = 2ull * gather_ - 1;
  if (pos_ < lag) return false;
  const std::uint64_t d = pos_ - lag;
  const std::uint64_t k = d / gather_;
  const std::size_t p = k % 2;
  // This acquire load comes first: paired with the lane's release store, it makes the samples and
  // the fields checked below visible.
  if (at(seg_.done[p]).load(std::memory_order_acquire) != done_of(k)) return false;
  if (at(seg_.chunk_frames[p]).load(std::memory_order_relaxed) != block_ * gather_) return false;
  int slot = -1;
  for (int v = 0; v < 2 && slot < 0; ++v)
    if (at(seg_.out_epoch[p][v]).load(std::memory_order_relaxed) == epoch &&
        at(seg_.out_latency[p][v]).load(std::memory_order_relaxed) == latency)
      slot = v;
  if (slot < 0) return false;
  seen_ = true;
  const Stereo& src = tap < 0 ? seg_.output[p][slot] : seg_.taps[p][slot][std::min(tap, 4)];
  const std::size_t off = (d - k * gather_) * block_;
  const std::size_t n = std::min<std::size_t>({left.size(), right.size(), block_});
  // An empty span may have no storage at all, and memcpy takes no null pointer even for 0.
  if (n != 0) {
    std::memcpy(left.data(), src.ch[0] + off, n * sizeof(float));
    std::memcpy(right.data(), src.ch[1] + off, n * sizeof(float));
  }
  return true;
}

void Feeder::write(std::span<const float> left, std::span<const float> right, int feed) {
  const std::uint64_t c = pos_ / gather_;
  Stereo& dst = seg_.input[c % 2][feed ? 1 : 0];
  const std::size_t off = (pos_ % gather_) * block_;
  const std::size_t n = std::min<std::size_t>({left.size(), right.size(), block_});
  if (n == 0) return;
  std::memcpy(dst.ch[0] + off, left.data(), n * sizeof(float));
  std::memcpy(dst.ch[1] + off, right.data(), n * sizeof(float));
}

bool Feeder::commit(std::uint64_t now_ns, bool wake_now) {
  const std::uint64_t next = pos_ + 1;
  const bool end = next % gather_ == 0;
  at(seg_.block_frames).store(block_, std::memory_order_relaxed);
  if (end) {
    at(seg_.stamp_ns).store(now_ns, std::memory_order_relaxed);
    const std::uint64_t c = next / gather_ - 1;
    if (c >= 1 && seen_) {
      const std::size_t p = (c - 1) % 2;
      if (at(seg_.done[p]).load(std::memory_order_acquire) != done_of(c - 1)) ++late_;
    }
  }
  // Stored after the samples, frame count and stamp, so a lane that loads the new `seq` with
  // acquire also sees them.
  at(seg_.seq).store(static_cast<std::uint32_t>(next % modulus_), std::memory_order_seq_cst);
  pos_ = next;
  if (end && wake_now) wake();
  return end;
}

void Feeder::wake() {
  if (word_)
    shm::wake(*word_);
  else
    wake_seq(seg_);
}

}  // namespace shm
