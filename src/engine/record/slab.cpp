/*
 * Stores samples and loss marks for a ring that one thread fills and another empties. The producer
 * copies every track with write and then calls commit, which stamps the marks and only afterwards
 * publishes the new frame count with release order. A consumer that loads the count with acquire
 * therefore finds samples and marks complete. The counts keep growing, and a ring position is the
 * count modulo the capacity.
 */
#include "src/engine/record/slab.hpp"

#include <algorithm>

namespace engine::record {

Slab::Slab(std::size_t channels, std::size_t capacity) : Slab(channels, capacity, false) {}

Slab::Slab(std::size_t channels, std::size_t capacity, bool marks)
    : channels_(channels),
      capacity_(std::max<std::size_t>(capacity, 1)),
      data_(new float[channels_ * capacity_]) {
  std::fill_n(data_.get(), channels_ * capacity_, 0.0f);
  if (marks) {
    marks_.reset(new std::uint64_t[capacity_]);
    std::fill_n(marks_.get(), capacity_, 0);
  }
}

std::shared_ptr<Slab> Slab::make(std::size_t channels, std::size_t capacity) {
  // The constructor that takes marks is private, so std::make_shared could not call it.
  std::shared_ptr<Slab> slab(new Slab(channels, capacity, true));
  // The zero fill may have been folded into fresh zero pages the kernel maps lazily; a
  // volatile store per page makes each one resident now.
  constexpr std::size_t kPageFloats = 4096 / sizeof(float);
  const std::size_t n = slab->channels_ * slab->capacity_;
  volatile float* const p = slab->data_.get();
  for (std::size_t i = 0; i < n; i += kPageFloats) p[i] = 0.0f;
  // The storage need not start on a page border, so the stride above can miss the last page; this
  // store reaches it.
  if (n > 0) p[n - 1] = 0.0f;
  volatile std::uint64_t* const m = slab->marks_.get();
  for (std::size_t i = 0; i < slab->capacity_; i += 4096 / sizeof(std::uint64_t)) m[i] = 0;
  return slab;
}

void Slab::write(std::size_t pos, std::size_t frames, std::size_t track,
                 std::span<const float> samples) {
  if (track >= channels_ || pos > capacity_ || frames > capacity_) return;
  float* const base = data_.get() + track * capacity_;
  const std::size_t first = std::min(frames, capacity_ - pos);
  const auto sample = [&](std::size_t i) { return i < samples.size() ? samples[i] : 0.0f; };
  for (std::size_t i = 0; i < first; ++i) base[pos + i] = sample(i);
  // With capacity 4, pos 3 and 3 frames, `first` is 1: sample 0 goes to position 3 and samples 1
  // and 2 to positions 0 and 1.
  for (std::size_t i = first; i < frames; ++i) base[i - first] = sample(i);
}

void Slab::commit(std::uint64_t frames) noexcept {
  const std::uint64_t w = written.load(std::memory_order_relaxed);
  // A block longer than the ring gets no marks, since the second fill would run past the array.
  if (marks_ && frames <= capacity_) {
    const std::uint64_t lost = dropped.load(std::memory_order_relaxed);
    const std::size_t pos = static_cast<std::size_t>(w % capacity_);
    const std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(frames), capacity_ - pos);
    std::fill_n(marks_.get() + pos, first, lost);
    std::fill_n(marks_.get(), static_cast<std::size_t>(frames) - first, lost);
  }
  written.store(w + frames, std::memory_order_release);
}

SlabPair analyser_feeds() {
  return {std::make_shared<Slab>(2, 16384), std::make_shared<Slab>(2, 16384)};
}

}  // namespace engine::record
