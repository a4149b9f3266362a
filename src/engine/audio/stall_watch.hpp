#pragma once
// Telling the machine's overruns from the engine's: while a benchmark runs, a probe thread at
// the device thread's priority sleeps and reads the clock, and every wake-up that came late is
// a window in which the machine held a ready real-time thread up. Each block over its period
// leaves its own window, with the CPU time its thread had in it; the owner pairs the two at each
// timing report. The probe runs on another core, so the block's own CPU clock is the witness
// for a stall of the device thread's core alone.

#include <array>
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

// Whether a block over its period spent at least its excess (and at least a stall's length)
// outside its own work: off its thread's CPU, or on it outside the plan, where the callback's own
// steps take a few µs and the rest is the machine's (an interrupt charged to the thread, a
// preemption, a page read from disk). Its own work is the smaller of its CPU time and its time
// in the plan: run without the rest, it would have been on time. The device thread never blocks
// and waits for the engine's workers by spinning inside the plan, so that wait stays the
// engine's.
bool own_time_overrun(const Window& block);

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

// Whose a block over its period was: the engine's, or the machine's by the probe or by its own
// time (its CPU clock and its time in the plan).
enum class Whose : std::uint8_t { Engine, Probe, OwnTime };
const char* whose_name(Whose w);

// One overrun as the report judged it, for the log.
struct JudgedOverrun {
  Window block;
  Whose whose = Whose::Engine;
};
inline constexpr std::size_t kJudgedKept = 8;

// The overruns of blocks since the last call that were the machine's (by the probe or by their
// own time), of those the ones only their own time told, the first few of them all with
// their verdicts, and the ring's position.
struct OverrunSplit {
  std::uint32_t machine = 0;
  std::uint32_t off_cpu = 0;
  std::uint64_t next = 0;
  std::array<JudgedOverrun, kJudgedKept> first{};
  std::size_t kept = 0;
};
OverrunSplit split_overruns(const OverrunRing& overruns, std::uint64_t next,
                            const StallRecorder* probe);

}  // namespace engine::audio
