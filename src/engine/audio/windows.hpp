#pragma once
// Spans of audio time one thread records for another: a block over its period, a probe's late
// wake-up.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace engine::audio {

// No reading of the thread's CPU clock for a window.
inline constexpr std::uint64_t kNoCpu = ~std::uint64_t{0};

// A span of audio time (ns since the audio epoch) and, for a block, how far past its period it
// ran, how much of the span its thread spent on a CPU (`kNoCpu` when not read) and how much of
// it the plan's blocks took and how much taking over handed plans took before them (the rest
// went to the callback's own steps).
struct Window {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t over = 0;
  std::uint64_t cpu = kNoCpu;
  std::uint64_t plan = 0;
  std::uint64_t adopt = 0;
  bool operator==(const Window&) const = default;
};

// Late wake-ups shorter than this are the scheduler's ordinary jitter, not a stall.
inline constexpr std::uint64_t kStallMinNs = 50'000;

// The latest windows one thread writes, for one other thread to read. A reader that falls more
// than N − 1 behind loses the oldest ones, never reads a torn one.
template <std::size_t N>
class WindowRing {
 public:
  void push(const Window& w) noexcept {
    constexpr auto rx = std::memory_order_relaxed;
    const std::uint64_t i = written_.load(rx);
    Slot& s = slots_[i % N];
    s.from.store(w.from, rx);
    s.to.store(w.to, rx);
    s.over.store(w.over, rx);
    s.cpu.store(w.cpu, rx);
    s.plan.store(w.plan, rx);
    s.adopt.store(w.adopt, rx);
    written_.store(i + 1, std::memory_order_release);
  }
  std::uint64_t written() const noexcept { return written_.load(std::memory_order_acquire); }
  // Calls f(window) for each window from index `next` up to the latest still held; returns the
  // index after the last one read.
  template <class F>
  std::uint64_t read(std::uint64_t next, F&& f) const {
    const std::uint64_t end = written();
    // The oldest slot may be the one the writer is filling now.
    for (std::uint64_t i = std::max(next, end >= N ? end - N + 1 : 0); i < end; ++i) {
      const Slot& s = slots_[i % N];
      constexpr auto rx = std::memory_order_relaxed;
      const Window w{s.from.load(rx), s.to.load(rx),   s.over.load(rx),
                     s.cpu.load(rx),  s.plan.load(rx), s.adopt.load(rx)};
      std::atomic_thread_fence(std::memory_order_acquire);
      // Overwritten while it was read: a newer window took the slot.
      if (written_.load(rx) >= i + N) continue;
      f(w);
    }
    return end;
  }

 private:
  struct Slot {
    std::atomic<std::uint64_t> from{0}, to{0}, over{0}, cpu{kNoCpu}, plan{0}, adopt{0};
  };
  std::array<Slot, N> slots_{};
  std::atomic<std::uint64_t> written_{0};
};

// Blocks over their period, written by the device thread: as many as a timing report's ten
// seconds of a loaded machine give, so that none goes unjudged.
using OverrunRing = WindowRing<1024>;

}  // namespace engine::audio
