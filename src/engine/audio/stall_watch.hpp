#pragma once
// Telling the machine's overruns from the engine's: while a benchmark runs, a probe thread at
// the device thread's priority sleeps and reads the clock, and every wake-up that came late is
// a window in which the machine held a ready real-time thread up. At each wake it also runs a
// fixed piece of work of a few µs, and a run of wakes where that work took much longer than its
// fastest is a window in which the machine's cores ran slow (a guest whose host shares its
// cores: no clock the guest reads sees it). Each block over its period leaves its own window,
// with the CPU time its thread had in it; the owner pairs them at each timing report. The probe
// runs on another core, so the block's own CPU clock is the witness for a stall of the device
// thread's core alone.

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "src/engine/audio/windows.hpp"

namespace engine::audio {

using GapRing = WindowRing<1024>;
// Runs of the probe's slow samples: `from` the first one's start, `to` the last one's end,
// `over` the smallest factor among them in thousandths.
using SlowRing = WindowRing<1024>;

// A sample of the probe's work this many thousandths of its fastest or more ran slow: below it
// lie a wake's cold caches and the host's ordinary jitter.
inline constexpr std::uint64_t kSlowMilli = 1500;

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
// Taking over handed plans is the engine's own work on its CPU too.
bool own_time_overrun(const Window& block);

// Whether a block over its period ran where the machine's cores were slow: a run of the probe's
// slow samples that began before it and ended after it (no sample at speed between, none lost
// to a stall), slow by a factor f with wall / f within the period: at the machine's speed it
// would have fit. Returns that factor in thousandths, or 0.
std::uint64_t slow_core_overrun(const Window& block, const SlowRing& slow);

// The probe's bookkeeping, apart from its thread: a wake-up due at `due` that came at `woke`.
class StallRecorder {
 public:
  void woke(std::uint64_t due, std::uint64_t woke) noexcept {
    if (woke > due && woke - due >= kStallMinNs) {
      gaps_.push({due, woke, woke - due});
      end_slow();  // the probe did not look during the stall
    }
    seen_to_.store(woke, std::memory_order_release);
  }
  // Its work ran from `from` to `to`, `milli` thousandths of its fastest.
  void worked(std::uint64_t from, std::uint64_t to, std::uint64_t milli) noexcept {
    constexpr auto rx = std::memory_order_relaxed;
    samples_.store(samples_.load(rx) + 1, rx);
    if (milli < kSlowMilli) return end_slow();
    slow_samples_.store(slow_samples_.load(rx) + 1, rx);
    if (!in_slow_) run_ = {from, to, milli};
    in_slow_ = true;
    run_.to = to;
    run_.over = std::min(run_.over, milli);
  }
  const GapRing& gaps() const { return gaps_; }
  const SlowRing& slow() const { return slow_; }
  std::uint64_t seen_to() const { return seen_to_.load(std::memory_order_acquire); }
  // Samples of its work so far, and of them the slow ones, for the log.
  std::uint64_t samples() const { return samples_.load(std::memory_order_relaxed); }
  std::uint64_t slow_samples() const { return slow_samples_.load(std::memory_order_relaxed); }

 private:
  void end_slow() noexcept {
    if (in_slow_) slow_.push(run_);
    in_slow_ = false;
  }

  GapRing gaps_;
  SlowRing slow_;
  std::atomic<std::uint64_t> seen_to_{0};
  std::atomic<std::uint64_t> samples_{0}, slow_samples_{0};
  // The run being recorded, the probe thread's alone.
  Window run_{};
  bool in_slow_ = false;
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

// Whose a block over its period was: the engine's, or the machine's by the probe's stall, by
// its own time (its CPU clock and its time in the plan) or by the probe's slow work.
enum class Whose : std::uint8_t { Engine, Probe, OwnTime, SlowCores };
const char* whose_name(Whose w);

// One overrun as the report judged it, for the log, with how slow the cores ran (thousandths).
struct JudgedOverrun {
  Window block;
  Whose whose = Whose::Engine;
  std::uint64_t slow = 0;
};
inline constexpr std::size_t kJudgedKept = 8;

// The overruns of blocks since the last call that were the machine's (by the probe, by their
// own time or by slow cores), of those the ones only their own time told and the ones only the
// slow cores told, the first few of them all with their verdicts, and the ring's position.
struct OverrunSplit {
  std::uint32_t machine = 0;
  std::uint32_t off_cpu = 0;
  std::uint32_t slow_cores = 0;
  std::uint64_t next = 0;
  std::array<JudgedOverrun, kJudgedKept> first{};
  std::size_t kept = 0;
};
OverrunSplit split_overruns(const OverrunRing& overruns, std::uint64_t next,
                            const StallRecorder* probe);

}  // namespace engine::audio
