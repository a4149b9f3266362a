#pragma once
// The take player's record shared by its thread (which fills the sample ring) and the audio
// side (which plays from it). The player thread writes, the audio side reads; every cell both
// touch is an atomic, the per-track arrays are sized once at construction.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "src/engine/dsp/atomic.hpp"

namespace engine::play {

class Player {
 public:
  // A silent, stopped player of `tracks` tracks with a ring of `capacity` frames per track
  // (0 is taken as 1). Allocates and zeroes on the caller's thread.
  Player(std::uint32_t rate, std::size_t tracks, std::size_t capacity, std::uint64_t length);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  std::uint32_t rate() const { return rate_; }
  std::size_t tracks() const { return tracks_; }
  std::size_t capacity() const { return capacity_; }

  // Track t's part of the sample ring (track-major).
  std::span<float> ring(std::size_t t) { return {ring_.get() + t * capacity_, capacity_}; }
  std::span<const float> ring(std::size_t t) const {
    return {ring_.get() + t * capacity_, capacity_};
  }

  // Per track: played or not (set at the start, then switched by the owner), fade gain (audio
  // side), meter (raised by the audio side, taken by the owner).
  std::atomic<bool>& on(std::size_t t) { return on_[t]; }
  dsp::AtomicF32& gain(std::size_t t) { return gains_[t]; }
  dsp::Peak& meter(std::size_t t) { return meters_[t]; }

  std::atomic<std::uint64_t> written{0};  // frames in the ring, release by the player thread
  std::atomic<std::uint64_t> read{0};     // frames taken by the audio side
  std::atomic<std::uint64_t> dropped{0};  // frames made but lost for lack of room in the ring
  // Frames of the take at the engine rate: reckoned from the file at the start, then exactly
  // the frames made once the last chunk is read.
  std::atomic<std::uint64_t> length{0};
  std::atomic<std::uint64_t> seek_to{0};  // position after a flush
  std::atomic<std::uint64_t> played{0};   // advanced by the audio side
  std::atomic<std::uint32_t> underruns{0};
  dsp::AtomicF32 fade{0.0f};       // transport fade, advanced by the audio side
  dsp::AtomicF32 fade_step{0.0f};  // per sample
  std::atomic<bool> paused{true};  // transport target 0
  std::atomic<bool> flush{false};  // fade out and empty the ring; the audio side clears it

 private:
  std::uint32_t rate_;
  std::size_t tracks_;
  std::size_t capacity_;
  std::unique_ptr<float[]> ring_;
  std::unique_ptr<std::atomic<bool>[]> on_;
  std::unique_ptr<dsp::AtomicF32[]> gains_;
  std::unique_ptr<dsp::Peak[]> meters_;
};

}  // namespace engine::play
