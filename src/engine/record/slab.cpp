#include "src/engine/record/slab.hpp"

#include <algorithm>

namespace engine::record {

Slab::Slab(std::size_t channels, std::size_t capacity)
    : channels_(channels),
      capacity_(std::max<std::size_t>(capacity, 1)),
      data_(new float[channels_ * capacity_]) {
  std::fill_n(data_.get(), channels_ * capacity_, 0.0f);
}

std::shared_ptr<Slab> Slab::make(std::size_t channels, std::size_t capacity) {
  auto slab = std::make_shared<Slab>(channels, capacity);
  // The zero fill may have been folded into fresh zero pages the kernel maps lazily; a
  // volatile store per page makes each one resident now.
  constexpr std::size_t kPageFloats = 4096 / sizeof(float);
  const std::size_t n = slab->channels_ * slab->capacity_;
  volatile float* const p = slab->data_.get();
  for (std::size_t i = 0; i < n; i += kPageFloats) p[i] = 0.0f;
  if (n > 0) p[n - 1] = 0.0f;
  return slab;
}

void Slab::write(std::size_t pos, std::size_t frames, std::size_t track,
                 std::span<const float> samples) {
  if (track >= channels_ || pos > capacity_ || frames > capacity_) return;
  float* const base = data_.get() + track * capacity_;
  const std::size_t first = std::min(frames, capacity_ - pos);
  const auto sample = [&](std::size_t i) { return i < samples.size() ? samples[i] : 0.0f; };
  for (std::size_t i = 0; i < first; ++i) base[pos + i] = sample(i);
  for (std::size_t i = first; i < frames; ++i) base[i - first] = sample(i);
}

void Slab::drop(std::uint64_t frames) noexcept {
  const std::uint64_t at = written.load(std::memory_order_relaxed);
  const std::uint64_t total = dropped.load(std::memory_order_relaxed) + frames;
  const std::uint64_t h = drop_head_.load(std::memory_order_relaxed);
  const std::uint64_t t = drop_tail_.load(std::memory_order_acquire);
  // The consumer never retires the newest record, so h > t once one exists.
  if (h != t) {
    DropSlot& last = drop_slots_[(h - 1) % kDropSlots];
    if (last.at.load(std::memory_order_relaxed) == at || h - t >= kDropSlots) {
      last.total.store(total, std::memory_order_release);
      dropped.store(total, std::memory_order_release);
      return;
    }
  }
  DropSlot& slot = drop_slots_[h % kDropSlots];
  slot.at.store(at, std::memory_order_relaxed);
  slot.total.store(total, std::memory_order_relaxed);
  drop_head_.store(h + 1, std::memory_order_release);
  dropped.store(total, std::memory_order_release);
}

std::size_t Slab::drops(std::span<Drop, kDropSlots> out) const noexcept {
  const std::uint64_t t = drop_tail_.load(std::memory_order_relaxed);
  const std::uint64_t h = drop_head_.load(std::memory_order_acquire);
  std::size_t n = 0;
  for (std::uint64_t i = t; i != h && n < kDropSlots; ++i, ++n) {
    const DropSlot& slot = drop_slots_[i % kDropSlots];
    out[n] = {slot.at.load(std::memory_order_relaxed),
              slot.total.load(std::memory_order_acquire)};
  }
  return n;
}

void Slab::retire_drops(std::uint64_t upto) noexcept {
  std::uint64_t t = drop_tail_.load(std::memory_order_relaxed);
  const std::uint64_t h = drop_head_.load(std::memory_order_acquire);
  while (t + 1 < h && drop_slots_[t % kDropSlots].at.load(std::memory_order_relaxed) < upto) ++t;
  drop_tail_.store(t, std::memory_order_release);
}

SlabPair analyser_feeds() {
  return {std::make_shared<Slab>(2, 16384), std::make_shared<Slab>(2, 16384)};
}

}  // namespace engine::record
