#pragma once
// The tick grid of one network endpoint: when the next tick is due and at which frame position,
// kept on the PTP master's time through the follower's line. Free run at the nominal period
// while there is no line; a lock computes the first position from master time (congruent to the
// aligned stream's timestamps); every later tick follows by exactly one block while period
// arithmetic and master time agree within 0.5 ms, else the next wake locks again.
//
// Pure: the caller passes the time (rt::Clock in the pace loop, ManualClock in tests) and does
// the tick's work; this only says which tick.

#include <cstdint>
#include <optional>

#include "aoip/src/servo.hpp"

namespace engine::net {

struct GridSizes {
  std::uint32_t rate = 48000;
  std::uint32_t tick = 48;     // frames read from the network per step
  std::uint32_t block = 48;    // frames handled per wake
  std::uint32_t latency = 72;  // receive latency in frames
  bool clock = false;          // the endpoint is the clock device (re-locks when 4 periods late)
};

class Grid {
 public:
  enum class Kind : std::uint8_t {
    Idle,     // nothing due: sleep until deadline()
    FreeRun,  // no line yet: run the engine at the nominal period, no packets, no input
    Tick,     // handle the tick at `pos`, then call next()
  };
  struct Step {
    Kind kind = Kind::Idle;
    std::uint64_t pos = 0;
    std::uint64_t lateness = 0;  // ns past the tick's due time
    bool relocked = false;       // a lock after the first: resynchronise, empty the staging
    bool locked_now = false;     // this wake locked the grid (out_fill and staging restart)
  };

  Grid(const GridSizes& sizes, std::uint64_t now);

  // One wake at `now`; `align` is the aligned stream's latest timestamp.
  Step wake(std::uint64_t now, const aoip::servo::Servo& line, std::optional<std::uint32_t> align);
  // After the tick at `pos` was handled: the next tick one block on, due by the period or, when
  // the line disagrees by more than 0.5 ms, re-locked at the next wake.
  void next(std::uint64_t pos, const aoip::servo::Servo& line);

  // When the pace thread sleeps to.
  std::uint64_t deadline() const { return locked_ ? next_due_ : free_next_; }
  std::uint64_t period() const { return period_; }
  bool locked() const { return locked_; }
  std::uint64_t next_pos() const { return next_pos_; }
  std::uint64_t next_due() const { return next_due_; }
  std::uint32_t relocks() const { return relocks_; }
  // A stream re-anchored or a new alignment stream: lock again at the next wake.
  void unlock() { locked_ = false; }

  // Master time (ns) at local time t by the line, rounded as the schedule rounds it.
  static std::int64_t master_ns(const aoip::servo::Servo& line, std::uint64_t t);

 private:
  GridSizes sz_;
  std::uint64_t period_;
  bool locked_ = false;
  bool started_ = false;
  std::uint64_t next_pos_ = 0;
  std::uint64_t next_due_ = 0;
  std::uint64_t free_next_;
  std::uint32_t relocks_ = 0;
};

}  // namespace engine::net
