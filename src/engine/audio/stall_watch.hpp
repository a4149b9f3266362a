#pragma once
// Telling the machine's overruns from the engine's: while a benchmark runs, a probe thread at
// the device thread's priority sleeps and reads the clock, and every wake-up that came late is
// a window in which the machine held a ready real-time thread up. Each block over its period
// leaves its own window; the owner pairs the two at each timing report.

#include <atomic>
#include <cstdint>
#include <thread>

#include "src/engine/audio/windows.hpp"

namespace engine::audio {

using GapRing = WindowRing<1024>;

// Whether a block over its period was the machine's: a stall of the probe that overlaps the
// block's window and lasted at least as long as the block ran over, so that without it the block
// would have been on time. A block the probe has not yet looked past (`seen_to`) is the engine's.
bool machine_overrun(const Window& block, const GapRing& gaps, std::uint64_t seen_to);

// The probe's bookkeeping, apart from its thread: a wake-up due at `due` that came at `woke`.
class StallRecorder {
 public:
  void woke(std::uint64_t due, std::uint64_t woke) noexcept {
    if (woke > due && woke - due >= kStallMinNs) gaps_.push({due, woke, woke - due});
    seen_to_.store(woke, std::memory_order_release);
  }
  const GapRing& gaps() const { return gaps_; }
  std::uint64_t seen_to() const { return seen_to_.load(std::memory_order_acquire); }

 private:
  GapRing gaps_;
  std::atomic<std::uint64_t> seen_to_{0};
};

// The probe thread: promoted as the device thread is for `frames` at `rate`, it wakes every half
// period on the real monotonic clock and records its late wake-ups in audio time (`epoch` on
// that clock). Stops when destroyed.
class StallWatch {
 public:
  StallWatch(std::uint64_t epoch, std::uint32_t frames, std::uint32_t rate);
  ~StallWatch();
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  const StallRecorder& recorder() const { return recorder_; }
  bool promoted() const { return promoted_.load(std::memory_order_acquire); }

 private:
  void run(std::uint64_t epoch, std::uint32_t frames, std::uint32_t rate);

  StallRecorder recorder_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> promoted_{false};
  std::thread thread_;
};

// The overruns of blocks since the last call that were the machine's, and the ring's position.
struct OverrunSplit {
  std::uint32_t machine = 0;
  std::uint64_t next = 0;
};
OverrunSplit split_overruns(const OverrunRing& overruns, std::uint64_t next,
                            const StallRecorder* probe);

}  // namespace engine::audio
