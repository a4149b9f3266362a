#pragma once
// The loop of the "aoip pace" thread for an endpoint's AES67 streams and PTP: drain the media
// sockets, run the ticks that are due, send their packets, publish the counters, sleep until
// the next deadline (never longer than 2 ms). It ends once the stop request is set and the
// output has faded, or a second after the request at the latest, and sets `stopped` last. A
// throw inside the loop ends it with `failed` set (then `stopped`).

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/rt/rt.hpp"
#include "src/engine/audio/follower.hpp"
#include "src/engine/net/pacer.hpp"
#include "src/engine/net/rejoin.hpp"
#include "src/engine/net/socks.hpp"
#include "src/engine/net/workgroup.hpp"

namespace engine::net {

// What the pace loop leaves for the engine's network report (relaxed atomics).
struct PaceCounts {
  std::atomic<std::uint64_t> pkts{0}, late{0}, dup{0}, restarts{0}, other{0}, concealed{0},
      tx_pkts{0}, tx_late{0}, tx_errs{0}, rx_bytes{0}, ptp_master{0}, ptp_steps{0}, ptp_outliers{0},
      wakes{0}, tx_native{0}, native_bytes{0}, native_silenced{0}, receivers{0},
      mixer_late{0}, mixer_skipped{0};  // the split's missed and dropped blocks
  // Atomic maxima the reader swaps out: tick lateness and how far a sleep overran, in µs.
  std::atomic<std::uint64_t> pace_late_max_us{0}, oversleep_max_us{0};
  std::atomic<std::uint32_t> restamps{0}, rejoins{0};
  std::atomic<std::uint8_t> ptp{0};
  std::atomic<bool> promoted{false};  // the thread runs under the real-time policy
  std::atomic<float> ptp_ppm{0.0f};

  // Lateness, swapped out by the reader (the engine's side of each wake): atomic minima start
  // at none (largest i64), maxima at 0.
  static constexpr std::int64_t kNone = PaceWindows::kNone;
  std::atomic<std::int64_t> margin_min_us{kNone}, native_used_max_us{0}, ptp_late_max_ns{0},
      pri_min{kNone};
  std::atomic<std::uint64_t> gap_max_us{0}, pace_busy_max_us{0};
  // Wake lateness and the wake's own time (less the engine cycle's) in 25 µs buckets, the last
  // one open.
  std::array<std::atomic<std::uint32_t>, 32> late_hist{}, busy_hist{};
  // The last wake slower than 1 ms, and the last slower than 200 µs but not 1 ms.
  audio::PaceRecord slow_1ms, slow_200us;
  std::array<std::atomic<std::int64_t>, PaceWindows::kPhases> phase_margin_min;
  std::array<std::atomic<std::uint32_t>, PaceWindows::kPhases> phase_low{};

  PaceCounts() {
    for (auto& p : phase_margin_min) p.store(kNone, std::memory_order_relaxed);
  }
};

// The times of one full wake, ns. `lateness` is absent on the first wake (no wait before it).
struct WakeTimes {
  std::optional<std::uint64_t> lateness;
  std::uint64_t busy = 0;     // wake start to the end of its statistics
  std::uint64_t core = 0;     // the engine cycle's share of `busy`
  std::uint64_t receive = 0;  // wake start to the end of receiving
  std::uint64_t prep = 0;     // summed over ticks: tick start to the end of `wake_at`
  std::uint64_t send = 0;     // summed over ticks: stream, native and multicast sends
  std::uint64_t slowest_send = 0;  // the longest single stream send
  std::uint64_t gather = 0;   // summed over ticks: the deferred gather and the input direction
};

// One full wake into `counts`: the busy maximum, both histograms and the slow-wake records
// (at `ms`, with the thread's priority from `priority`, asked only for a slow wake; −1 when
// unknown).
using PriorityFn = std::int64_t (*)() noexcept;
void record_wake(PaceCounts& counts, const WakeTimes& w, std::uint64_t ms,
                 PriorityFn priority) noexcept;
// The pacer's windows into `counts` (atomic minima and maxima); the phase statistics are
// moved over and reset.
void publish_windows(PaceCounts& counts, PaceWindows& w) noexcept;
// The calling thread's scheduling priority, or nothing when it cannot be read.
std::optional<std::int64_t> thread_priority() noexcept;

struct PaceStop {
  const std::atomic<std::uint8_t>* request = nullptr;  // the engine's stop request
  const std::atomic<std::uint8_t>* faded = nullptr;    // the output has faded (clock mode)
  std::atomic<std::uint8_t>* stopped = nullptr;        // set as the loop's last act
  std::atomic<std::uint8_t>* failed = nullptr;         // set when the loop ended by a throw
};

// Told once per wake, after the counters are published, on the pace thread: the engine's side
// (heartbeat, its own counter record). Never allocates, locks or blocks.
class PaceSink {
 public:
  virtual ~PaceSink() = default;
  virtual void woke(const Pacer& pacer, PaceCounts& counts, std::uint64_t now_ns) noexcept = 0;
};

// `socks` may be absent (they failed to open); with `rejoin` the loop asks for a fresh set
// every 5 s while it has none, or while its streams have been silent for 5 s, and adopts what
// the rejoin thread opened. `clock` gives the time and the sleeps. With `group` the thread
// joins the clock's workgroup for its life (and, for an interval workgroup, drives one interval
// per engine cycle).
void pace(Pacer& pacer, std::optional<Socks>& socks, Rejoin* rejoin, PaceCounts& counts,
          const PaceStop& stop, const rt::Clock& clock, PaceSink* sink = nullptr,
          const ClockGroup* group = nullptr);

}  // namespace engine::net
