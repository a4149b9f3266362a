/*
 * Builds the rings of a link end and passes the engine's cycle record between threads without a
 * lock. `publish` brackets its stores with two changes of a sequence word, and `read_published`
 * accepts the values only if that word was even and unchanged around its loads.
 */
#include "tessarine/src/counted.hpp"

namespace tessarine::clock_end {

Counted::Counted(std::uint32_t channels, std::uint64_t frames)
    : rx_(std::make_unique<ring::Ring>(channels, frames)) {}

void Counted::with_out(std::uint32_t channels, std::uint64_t frames) {
  tx_ = channels == 0 ? nullptr : std::make_unique<ring::Ring>(channels, frames);
}

// Only one thread may publish: the sequence is loaded and stored in separate steps, so two writers
// could leave it even in the middle of a change.
void Counted::publish(const Published& p) {
  const std::uint32_t s = seq_.load(std::memory_order_relaxed);
  seq_.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  pos_.store(p.position, std::memory_order_relaxed);
  time_.store(p.time_ns, std::memory_order_relaxed);
  block_.store(p.block, std::memory_order_relaxed);
  seq_.store(s + 2, std::memory_order_release);
}

bool Counted::read_published(Published& last) const {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::uint32_t s0 = seq_.load(std::memory_order_acquire);
    if (s0 & 1u) continue;
    Published p{pos_.load(std::memory_order_relaxed), time_.load(std::memory_order_relaxed),
                block_.load(std::memory_order_relaxed)};
    // Keeps the three loads above from moving past the second check of the sequence.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq_.load(std::memory_order_relaxed) == s0) {
      last = p;
      return true;
    }
  }
  return false;
}

std::uint32_t Counted::margin_for(std::uint64_t leeway, std::uint32_t rate) {
  // At a rate of 48000, 960 frames of leeway give a margin of 240, and 959 give 0.
  return leeway * 1000 >= std::uint64_t{rate} * 20 ? static_cast<std::uint32_t>(rate * 5ull / 1000)
                                                   : 0;
}

void Counted::set_leeway(std::uint64_t frames, std::uint32_t rate) {
  leeway.store(frames, std::memory_order_relaxed);
  margin.store(margin_for(frames, rate), std::memory_order_relaxed);
}

}  // namespace tessarine::clock_end
