#pragma once
// The clocks the layer paces devices with. A WaitClock can also be slept on; the manual
// scheduler's clock moves only when the scheduler runs, and a sleeper on it wakes exactly when
// the scheduler reaches its deadline, in order with the device cycles due before it.
//
// These belong with the real-time helpers once those grow a clock that can be slept on.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/rt/rt.hpp"

namespace audio_io {

class WaitClock : public rt::Clock {
 public:
  // Returns once the clock reads `ns` or later; at once when it already does.
  virtual void sleep_until(std::uint64_t ns) const = 0;
};

// CLOCK_MONOTONIC with clock_nanosleep.
class MonotonicWaitClock final : public WaitClock {
 public:
  std::uint64_t now_ns() const override;
  void sleep_until(std::uint64_t ns) const override;
  static const MonotonicWaitClock& instance();
};

// Nanoseconds that `frames` last at `rate` on a device off by `ppm` (positive runs fast),
// exact to the nanosecond (rounded down).
std::uint64_t frames_to_ns(std::uint64_t frames, std::uint32_t rate, double ppm);

// What the scheduler drives: something with cycles due at given instants.
class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual std::optional<std::uint64_t> next_due() = 0;
  virtual void tick(std::uint64_t due_ns) = 0;
};

// Runs the due cycles of every attached device, one at a time in timestamp order (ties in
// the order the devices were attached), on the thread that calls run_until, and moves the
// clock to each cycle's instant before running it. Sleepers on clock() are released when the
// run reaches their deadline (after device cycles of the same instant), and the run goes on
// only once the released thread has left sleep_until.
class ManualScheduler {
 public:
  explicit ManualScheduler(std::uint64_t start_ns = 0);
  // Drives an outside clock (for example the owner's) instead of one of its own.
  explicit ManualScheduler(rt::ManualClock& clock);
  ~ManualScheduler();
  ManualScheduler(const ManualScheduler&) = delete;
  ManualScheduler& operator=(const ManualScheduler&) = delete;

  std::uint64_t now_ns() const { return clock_->now_ns(); }
  const WaitClock& clock() const;
  rt::ManualClock& manual_clock() { return *clock_; }

  // Runs everything due at or before t, then leaves the clock at t (never moves it back).
  void run_until(std::uint64_t t);
  void advance(std::uint64_t ns) { run_until(now_ns() + ns); }

  // Threads waiting in clock().sleep_until.
  std::size_t sleepers() const;
  // Blocks until at least n threads wait in clock().sleep_until (tests hand work to a thread
  // and wait for it to reach its timeout before they move the clock).
  void wait_for_sleepers(std::size_t n) const;

  void attach(std::weak_ptr<Ticker> ticker);

 private:
  class Clock;
  struct Sleeper {
    std::uint64_t deadline;
    std::uint64_t serial;
    bool released = false;
  };
  void sleep_until(std::uint64_t ns) const;

  std::unique_ptr<rt::ManualClock> own_;
  rt::ManualClock* clock_;
  std::unique_ptr<Clock> wait_clock_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable std::vector<Sleeper*> sleepers_;
  mutable std::uint64_t next_serial_ = 0;
  std::vector<std::weak_ptr<Ticker>> tickers_;
  std::mutex run_mutex_;
};

}  // namespace audio_io
