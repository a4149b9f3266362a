#pragma once
// A ring of f32 samples shared by one producer and one consumer thread, stored track after
// track: track t holds samples t × capacity … (t + 1) × capacity − 1. The recorder's taps and
// a strip's analyser feeds are slabs; the audio side writes, a worker thread reads.

#include <array>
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
  // A take's slab (capacity 4 × the take's rate), every page written here on the recorder's
  // side, so the audio side never takes a first-touch fault on it.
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

  // Where the producer dropped frames: before the frame numbered `at` (the value of `written`
  // at the drop) stand the drops that brought `dropped` up to `total`.
  struct Drop {
    std::uint64_t at = 0;
    std::uint64_t total = 0;
    bool operator==(const Drop&) const = default;
  };
  static constexpr std::size_t kDropSlots = 32;

  // Producer: refuses a block of `frames` for lack of room. It notes where the loss stands
  // (a new record, or the newest one grown while nothing was published since) and then adds
  // the frames to `dropped` (release, so a consumer that sees the count sees the record).
  // When the consumer has left every slot full, the frames join the newest record; they are
  // still counted and turned into silence, only not at their own place. Allocation-free,
  // lock-free, wait-free.
  void drop(std::uint64_t frames) noexcept;
  // Consumer: the records not yet retired, oldest first (their `at` rises); load `dropped`
  // (acquire) first and cap each `total` by it. Returns how many were copied into `out`.
  std::size_t drops(std::span<Drop, kDropSlots> out) const noexcept;
  // Consumer: retires the records of losses before frame `upto`, once they are accounted
  // for. The newest record stays, since the producer may still grow it.
  void retire_drops(std::uint64_t upto) noexcept;

  // Frames published by the producer (release, after the samples), consumed by the
  // consumer (the producer loads it with acquire), and refused for lack of room (the
  // producer adds with release after noting where; see drop()).
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> read{0};
  std::atomic<std::uint64_t> dropped{0};
  // Free bytes on the take's volume as the recorder last measured them (relaxed; written by
  // the reader only); all ones until the first measurement.
  std::atomic<std::uint64_t> free_bytes{~std::uint64_t{0}};

 private:
  struct DropSlot {
    std::atomic<std::uint64_t> at{0};
    std::atomic<std::uint64_t> total{0};
  };

  std::size_t channels_;
  std::size_t capacity_;
  std::unique_ptr<float[]> data_;
  // A ring of drop records: the producer publishes with `drop_head_`, the consumer retires
  // with `drop_tail_`; a slot is reused only after the consumer retired it.
  std::array<DropSlot, kDropSlots> drop_slots_;
  std::atomic<std::uint64_t> drop_head_{0};
  std::atomic<std::uint64_t> drop_tail_{0};
};

// A strip's two analyser feeds (before and after the watched stage): 2 channels × 16384
// frames each, made once with the strip's runtime record.
struct SlabPair {
  std::shared_ptr<Slab> a;
  std::shared_ptr<Slab> b;
};
SlabPair analyser_feeds();

}  // namespace engine::record
