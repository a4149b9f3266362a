#pragma once
// A ring of f32 samples shared by one producer and one consumer thread, stored track after
// track: track t holds samples t × capacity … (t + 1) × capacity − 1. The recorder's taps and
// a strip's analyser feeds are slabs; the audio side writes, a worker thread reads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace engine::record {

// A take's slab holds this many seconds of every track.
inline constexpr std::size_t kSlabSeconds = 4;

class Slab {
 public:
  // Allocates and zeroes (touching every page) on the caller's thread, never on an audio
  // thread. A capacity of 0 is taken as 1: a slab always has room for a frame.
  Slab(std::size_t channels, std::size_t capacity);
  // A take's slab (capacity 4 × the take's rate) with its drop marks, every page written here
  // on the recorder's side, so the audio side never takes a first-touch fault on it.
  static std::shared_ptr<Slab> make(std::size_t channels, std::size_t capacity);
  Slab(const Slab&) = delete;
  Slab& operator=(const Slab&) = delete;

  std::size_t channels() const { return channels_; }
  std::size_t capacity() const { return capacity_; }

  // Writes `frames` frames into `track` from position `pos`, wrapping once to the track's
  // start: sample i comes from samples[i] while i < samples.size(), else it is 0 (no
  // samples: silence). The caller checks room and advances `written` itself. A call outside
  // the contract (pos or frames above capacity, a track past the last) writes nothing, so a
  // caller's slip never reaches past the storage. Allocates nothing.
  void write(std::size_t pos, std::size_t frames, std::size_t track,
             std::span<const float> samples);

  std::span<float> track(std::size_t t) { return {data_.get() + t * capacity_, capacity_}; }
  std::span<const float> track(std::size_t t) const {
    return {data_.get() + t * capacity_, capacity_};
  }

  // Producer: publishes `frames` frames written from `written` on (release, after the
  // samples). A take's slab first marks each of them with the frames dropped before it, so
  // the consumer puts every loss's silence at its own place however many there were.
  void commit(std::uint64_t frames) noexcept;
  // Producer: refuses a block of `frames` for lack of room; it is only counted (release).
  void drop(std::uint64_t frames) noexcept { dropped.store(dropped.load(std::memory_order_relaxed) + frames, std::memory_order_release); }
  // Consumer, for a committed frame (read ≤ frame < written): the frames dropped before it.
  bool marked() const { return marks_ != nullptr; }
  std::uint64_t mark(std::uint64_t frame) const { return marks_[frame % capacity_]; }

  // Frames published by the producer (release, after the samples and marks), consumed by the
  // consumer (the producer loads it with acquire), and refused for lack of room.
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> read{0};
  std::atomic<std::uint64_t> dropped{0};
  // Free bytes on the take's volume as the recorder last measured them (relaxed; written by
  // the reader only); all ones until the first measurement.
  std::atomic<std::uint64_t> free_bytes{~std::uint64_t{0}};

 private:
  Slab(std::size_t channels, std::size_t capacity, bool marks);

  std::size_t channels_;
  std::size_t capacity_;
  std::unique_ptr<float[]> data_;
  // Per ring position: the frames dropped before the frame committed there (take slabs only).
  std::unique_ptr<std::uint64_t[]> marks_;
};

// A strip's two analyser feeds (before and after the watched stage): 2 channels × 16384
// frames each, made once, when a stage of the strip is first watched.
struct SlabPair {
  std::shared_ptr<Slab> a;
  std::shared_ptr<Slab> b;
};
SlabPair analyser_feeds();

}  // namespace engine::record
