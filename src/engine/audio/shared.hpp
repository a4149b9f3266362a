#pragma once
// The state one stream pair shares with its owner: the plan hand-over queues, the input sample
// queue, and the heartbeats, counters, histograms, maxima and flags the callbacks leave for the
// device manager. No lock is ever taken on it: two bounded lock-free plan queues, one
// single-producer sample queue and otherwise relaxed atomics.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rt/atomic.hpp"
#include "platform/rt/queues.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/audio/windows.hpp"
#include "src/engine/plan/audio/queue.hpp"

namespace engine::audio {

// Time since the audio epoch: one instant of a clock, fixed the first time it is asked for.
// Every stream, manager and heartbeat of a process reads the same one; tests hand in a
// manual clock whose epoch is its 0.
struct Time {
  const rt::Clock* clock = nullptr;
  std::uint64_t epoch = 0;

  // The process-wide epoch on the monotonic clock.
  static const Time& process();
  // Nanoseconds since the epoch, 0 before it.
  std::uint64_t ns() const noexcept {
    const std::uint64_t now = clock->now_ns();
    return now > epoch ? now - epoch : 0;
  }
  std::uint64_t ms() const noexcept { return ns() / 1'000'000; }
  // The clock's own reading (deadlines of the worker pool are on it).
  std::uint64_t abs() const noexcept { return clock->now_ns(); }
};

// Interleaved f32 samples from the input callback (the one producer) to the output callback
// (the one consumer).
using SampleQueue = rt::SpscRing<float>;

// Slots of the clock device's input queue per input channel.
inline constexpr std::size_t kInputQueueFrames = 32768;

inline constexpr std::size_t kBusyBuckets = 160;
inline constexpr std::uint64_t kBusyStepNs = 25'000;
inline constexpr std::size_t kSerialBuckets = 40;
inline constexpr std::size_t kLevelMaxima = 8;
inline constexpr std::uint32_t kNoSize = std::numeric_limits<std::uint32_t>::max();

using rt::atomic_max;
using rt::atomic_min;

// What the stalled callback had done, stored once before the workers-stalled flag. `cpu` is
// measured for cycles on the pool only (0 otherwise).
struct StallRecord {
  std::atomic<std::uint64_t> wall{0}, cpu{0}, adoption{0}, adopted{0}, before_plan{0},
      prepass{0}, level{0};
};

// P is the boxed plan: the engine's plan, or a test's scripted stand-in.
template <class P>
struct BasicShared {
  using Queue = plan::BasicPlanQueue<P>;

  BasicShared(std::size_t slots, Time t, typename Queue::Free free_plan)
      : time(t), plans(free_plan, slots) {
    output_heartbeat.store(time.ms(), std::memory_order_relaxed);
    input_heartbeat.store(time.ms(), std::memory_order_relaxed);
  }

  const Time time;
  Queue plans;  // the plan queue and the retired queue

  std::array<std::atomic<std::uint32_t>, kBusyBuckets> busy{};
  std::array<std::atomic<std::uint64_t>, kLevelMaxima> level_max{};
  std::array<std::atomic<std::uint32_t>, kSerialBuckets> serial{};
  std::atomic<std::uint64_t> output_heartbeat{0};
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> longest_busy{0};
  std::atomic<std::uint64_t> longest_gap{0};
  std::atomic<std::uint64_t> longest_serial{0};
  StallRecord stall;
  OverrunRing overruns;  // the latest blocks over their period, for the benchmark's stall watch
  std::atomic<std::uint64_t> input_heartbeat{0};
  std::atomic<std::uint64_t> input_underruns{0};
  std::atomic<std::uint64_t> overloads{0};
  std::atomic<std::uint32_t> panics{0};
  std::atomic<std::uint32_t> callback_size{0};
  std::atomic<std::uint32_t> smallest_size{kNoSize};
  std::atomic<std::uint32_t> largest_size{0};
  std::atomic<std::uint32_t> over_half{0};
  std::atomic<std::uint32_t> over_period{0};
  std::atomic<std::uint32_t> late_wakes{0};
  std::atomic<std::uint32_t> input_peak{0};  // bits of a non-negative f32
  std::atomic<std::uint8_t> error{0};
  std::atomic<std::uint8_t> workers_stalled{0};
  std::atomic<std::uint8_t> closing{0};
  std::atomic<std::uint8_t> faded{0};
  std::atomic<std::uint8_t> mute{0};
  std::atomic<std::uint8_t> mute_reached{0};
  std::atomic<std::uint8_t> fork{1};
  // While a benchmark watches for stalls: each block reads its thread's CPU clock, so that an
  // overrun can tell time off the CPU from work.
  std::atomic<std::uint8_t> watch_cpu{0};

  static bool get(const std::atomic<std::uint8_t>& f) noexcept {
    return f.load(std::memory_order_relaxed) != 0;
  }
  static void set(std::atomic<std::uint8_t>& f, bool on) noexcept {
    f.store(on ? 1 : 0, std::memory_order_relaxed);
  }
};

using Shared = BasicShared<plan::Plan>;

// A new shared state with a plan queue of `slots` (64 for a clock device, 1 for a follower)
// and a retired queue of twice that; both heartbeats at the moment of creation.
std::shared_ptr<Shared> new_shared(std::size_t slots, const Time& time = Time::process());

// ----- the owner's readings -----

struct BusyQuantiles {
  std::uint64_t median_us = 0;
  std::uint64_t p99_us = 0;
  std::uint32_t over_half = 0;
  std::uint32_t over_period = 0;
  bool operator==(const BusyQuantiles&) const = default;
};

// Median and 99th percentile of the callback durations since the last call (upper edges of
// their 25 µs buckets; 0 when no callback ran) and the two threshold counts; resets them.
BusyQuantiles take_busy_quantiles(std::array<std::atomic<std::uint32_t>, kBusyBuckets>& busy,
                                  std::atomic<std::uint32_t>& over_half,
                                  std::atomic<std::uint32_t>& over_period);
template <class P>
BusyQuantiles take_busy_quantiles(BasicShared<P>& s) {
  return take_busy_quantiles(s.busy, s.over_half, s.over_period);
}

// "level_max_us=…,… | stalled callback: wall_us=… … | <probe report>"; none without a probe.
// The level maxima are reset either way.
std::optional<std::string> pool_report(std::array<std::atomic<std::uint64_t>, kLevelMaxima>& max,
                                       const StallRecord& stall,
                                       const std::function<std::string()>& probe_report);
template <class P>
std::optional<std::string> pool_report(BasicShared<P>& s,
                                       const std::function<std::string()>& probe_report) {
  return pool_report(s.level_max, s.stall, probe_report);
}

}  // namespace engine::audio
