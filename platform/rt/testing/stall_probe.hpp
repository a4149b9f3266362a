#pragma once
// How long this machine held a ready thread up during a test's window: the measure a test that
// compares real-time behaviour on the wall clock uses to tell a starved run from a fault.

#include <time.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace rt::testing {

// A thread of its own that sleeps 1 ms at a time from construction to `stop` and keeps its
// latest wake.
class StallProbe {
 public:
  StallProbe() : thread_([this] { run(); }) {}
  ~StallProbe() { (void)stop(); }
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

  // Ends the window; the latest wake in microseconds.
  std::uint64_t stop() {
    if (thread_.joinable()) {
      done_.store(true);
      thread_.join();
    }
    return late_max_us_.load();
  }

 private:
  static std::uint64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(t.tv_nsec);
  }
  void run() {
    std::uint64_t due = now_ns();
    while (!done_.load()) {
      due += 1'000'000;
      const timespec at{static_cast<time_t>(due / 1'000'000'000u),
                        static_cast<long>(due % 1'000'000'000u)};
      while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
      }
      const std::uint64_t woke = now_ns();
      const std::uint64_t late_us = woke > due ? (woke - due) / 1000 : 0;
      if (late_us > late_max_us_.load()) late_max_us_.store(late_us);
      due = woke;  // a late wake does not make the next ones late
    }
  }

  std::atomic<bool> done_{false};
  std::atomic<std::uint64_t> late_max_us_{0};
  std::thread thread_;
};

// The skip text of a run the probe shows starved, as `scripts/test` lists it: "SKIP: not in time
// (a probe thread woke N us late, the bound is B us[; seen]): what".
inline std::string not_in_time(std::uint64_t late_us, std::uint64_t bound_us, const std::string& what,
                               const std::string& seen = {}) {
  return "SKIP: not in time (a probe thread woke " + std::to_string(late_us) +
         " us late, the bound is " + std::to_string(bound_us) + " us" +
         (seen.empty() ? "" : "; " + seen) + "): " + what;
}

}  // namespace rt::testing
