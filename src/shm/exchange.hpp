#pragma once
// The engine's half of one member's chunk exchange: per block it reads the output due for
// that block, writes the block's input, and commits it (stamp and wake at a chunk's end).
// Real-time safe: fixed offsets, atomics and one futex wake.

#include <cstdint>
#include <span>

#include "src/shm/segment.hpp"

namespace shm {

class Feeder {
 public:
  // `start` is the first value of `seq` (0 … gather − 1 staggers members); `word` is the
  // process wake word, or none to wake on the member's own `seq`.
  Feeder(Segment& seg, std::uint32_t gather, std::uint32_t block_frames, std::uint64_t start = 0,
         ProcWord* word = nullptr);

  // The plug-in output for the block about to be written, when the lane completed its chunk
  // with the expected chain: copies `frames` of output slot 0 or 1 (or of tap `tap` of that
  // set) into `left` and `right`. False when the block gets no plug-in output.
  bool read(std::uint32_t epoch, std::uint32_t latency, std::span<float> left,
            std::span<float> right, int tap = -1);
  // The block's input into feed `feed` of the chunk being filled.
  void write(std::span<const float> left, std::span<const float> right, int feed = 0);
  // Stores the frame count and the next `seq`; at a chunk's end stamps `now_ns` first and wakes
  // the host (unless `wake` is false, for a wake after the whole engine block). True at a
  // chunk's end.
  bool commit(std::uint64_t now_ns, bool wake = true);
  void wake();

  // Blocks written so far, counted from `start` without wrapping.
  std::uint64_t position() const { return pos_; }
  std::uint32_t seq() const;
  // Chunks whose completion was missing when the following one completed, once outputs were seen.
  std::uint64_t late() const { return late_; }
  // The done word a chunk carries once complete.
  std::uint32_t done_of(std::uint64_t chunk) const;

 private:
  Segment& seg_;
  std::uint32_t gather_;
  std::uint32_t block_;
  std::uint64_t modulus_;
  std::uint64_t pos_;
  ProcWord* word_;
  std::uint64_t late_ = 0;
  bool seen_ = false;
};

}  // namespace shm
