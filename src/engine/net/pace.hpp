#pragma once
// The loop of the "aoip pace" thread for an endpoint's AES67 streams and PTP: drain the media
// sockets, run the ticks that are due, send their packets, publish the counters, sleep until
// the next deadline (never longer than 2 ms). It ends once the stop request is set and the
// output has faded, or a second after the request at the latest, and sets `stopped` last. A
// throw inside the loop ends it with `failed` set (then `stopped`).

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/rt/rt.hpp"
#include "src/engine/net/pacer.hpp"
#include "src/engine/net/rejoin.hpp"
#include "src/engine/net/socks.hpp"

namespace engine::net {

// What the pace loop leaves for the engine's network report (relaxed atomics).
struct PaceCounts {
  std::atomic<std::uint64_t> pkts{0}, late{0}, dup{0}, restarts{0}, other{0}, concealed{0},
      tx_pkts{0}, tx_late{0}, tx_errs{0}, rx_bytes{0}, ptp_master{0}, ptp_steps{0}, ptp_outliers{0},
      wakes{0}, tx_native{0}, native_bytes{0}, native_silenced{0}, receivers{0};
  // Atomic maxima the reader swaps out: tick lateness and how far a sleep overran, in µs.
  std::atomic<std::uint64_t> pace_late_max_us{0}, oversleep_max_us{0};
  std::atomic<std::uint32_t> restamps{0}, rejoins{0};
  std::atomic<std::uint8_t> ptp{0};
  std::atomic<bool> promoted{false};  // the thread runs under the real-time policy
  std::atomic<float> ptp_ppm{0.0f};
};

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
// the rejoin thread opened. `clock` gives the time and the sleeps.
void pace(Pacer& pacer, std::optional<Socks>& socks, Rejoin* rejoin, PaceCounts& counts,
          const PaceStop& stop, const rt::MonotonicClock& clock, PaceSink* sink = nullptr);

}  // namespace engine::net
