/*
 * Builds the player's record: one zeroed block of samples for all tracks, each track on at gain 1,
 * and the expected length.
 */
#include "src/engine/play/player.hpp"

#include <algorithm>

namespace engine::play {

// The arrays are sized from `tracks_` and `capacity_`, so those members must stay declared before
// them.
Player::Player(std::uint32_t rate, std::size_t tracks, std::size_t capacity,
               std::uint64_t length_frames)
    : rate_(rate),
      tracks_(tracks),
      capacity_(std::max<std::size_t>(capacity, 1)),
      ring_(new float[tracks_ * capacity_]),
      on_(new std::atomic<bool>[tracks_]),
      gains_(new dsp::AtomicF32[tracks_]),
      meters_(new dsp::Peak[tracks_]) {
  std::fill_n(ring_.get(), tracks_ * capacity_, 0.0f);
  for (std::size_t t = 0; t < tracks_; ++t) {
    on_[t].store(true, std::memory_order_relaxed);
    gains_[t].store(1.0f);
  }
  length.store(length_frames, std::memory_order_relaxed);
}

}  // namespace engine::play
