#pragma once
// For the endpoint's tests on a private bridged network: ptp4l as the grandmaster of a member,
// and the verdict of a check on the wall clock.

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "platform/ns/ns_testing.hpp"

namespace engine::net::test {

// Starts ptp4l in namespace `ns` as the only grandmaster there may be, Syncs 8 a second, its
// configuration and log in `dir`; its pid.
inline pid_t grandmaster(const std::string& ns, const std::string& dir) {
  std::ofstream(dir + "/gm.conf") << "[global]\nlogSyncInterval -3\nlogAnnounceInterval -3\n"
                                     "announceReceiptTimeout 2\nmasterOnly 1\n";
  return platform::ns::testing::spawn_in(
      ns, {"ptp4l", "-S", "-4", "-i", "e0", "-f", dir + "/gm.conf", "-m"}, dir + "/ptp4l.log");
}

// A thread of its own that sleeps 1 ms at a time from construction to `stop` and keeps its
// latest wake: how long this machine held a ready thread up during a test's window.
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

// The failures of `ok` and `timely`; or, when only checks that need the wall clock failed and
// the probe watching the test's window woke `probe_us` late, `bound_us` or more, "SKIP: …": a
// starved run is no verdict. `seen` says what the product itself counted.
inline std::string timed_verdict(const platform::ns::testing::Checks& ok,
                                 const platform::ns::testing::Checks& timely, std::uint64_t probe_us,
                                 std::uint64_t bound_us, const std::string& seen) {
  if (!timely.failures.empty() && ok.failures.empty() && probe_us >= bound_us)
    return "SKIP: not in time (a probe thread woke " + std::to_string(probe_us) +
           " us late, the bound is " + std::to_string(bound_us) + " us; " + seen +
           "): " + timely.failures;
  return ok.failures + timely.failures +
         (timely.failures.empty() ? ""
                                  : " (probe thread woke at most " + std::to_string(probe_us) +
                                        " us late; " + seen + ")");
}

}  // namespace engine::net::test
