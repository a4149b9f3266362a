// What the machine itself takes from real-time threads: one and then nine threads at
// SCHED_FIFO (the device thread and eight workers) run as a callback does, a 64-frame period at
// 48 kHz (1 333 µs) at a time: each sleeps until its period starts, then reads CLOCK_MONOTONIC
// and nothing else for half of it. A gap between two reads is time the thread lost its core
// while it ran (interrupts, the host's scheduling of its virtual processors); a wake-up past the
// period's start is time it could not get one. Gaps over half and over a whole 32- and 64-frame
// period are what an empty console's callback can run into; the steal /proc/stat counted beside
// them says whether the host owns up to it. The threads sleep half of every period, so other
// work keeps its share of those cores. `stall_bench [--seconds S]` (10 by default, each run).

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::array<std::uint64_t, 5> kOverUs = {50, 333, 667, 1333, 5000};

std::uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

struct Gaps {
  std::array<std::uint64_t, kOverUs.size()> over{};  // gaps while running
  std::array<std::uint64_t, kOverUs.size()> late{};  // wake-ups past the period's start
  std::uint64_t longest_ns = 0;
  bool fifo = false;
};

// The first line of /proc/stat: all CPU time and the steal, in ticks.
std::pair<std::uint64_t, std::uint64_t> cpu_ticks() {
  std::ifstream in("/proc/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream f(line);
  std::string cpu;
  f >> cpu;
  std::uint64_t v = 0, all = 0, steal = 0;
  for (int i = 0; f >> v; ++i) {
    all += v;
    if (i == 7) steal = v;
  }
  return {all, steal};
}

constexpr std::uint64_t kPeriodNs = 1333333;  // 64 frames at 48 kHz
constexpr std::uint64_t kBusyNs = kPeriodNs / 2;

Gaps run_periods(std::uint64_t ns) {
  Gaps g;
  sched_param sp{};
  sp.sched_priority = 40;
  g.fifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
  const auto count = [&g](std::uint64_t gap, std::array<std::uint64_t, kOverUs.size()>& over) {
    g.longest_ns = std::max(g.longest_ns, gap);
    for (std::size_t i = 0; i < kOverUs.size(); ++i)
      if (gap > kOverUs[i] * 1000) ++over[i];
  };
  const std::uint64_t end = now_ns() + ns;
  for (std::uint64_t start = now_ns() + kPeriodNs; start < end; start += kPeriodNs) {
    const timespec at{static_cast<time_t>(start / 1000000000u),
                      static_cast<long>(start % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    std::uint64_t prev = now_ns();
    if (prev > start + kOverUs[0] * 1000) count(prev - start, g.late);
    while (prev < start + kBusyNs) {
      const std::uint64_t t = now_ns();
      if (t - prev > kOverUs[0] * 1000) count(t - prev, g.over);
      prev = t;
    }
    // A period lost whole: the next one starts from now, as a callback's clock would catch up.
    if (prev > start + kPeriodNs) start += (prev - start) / kPeriodNs * kPeriodNs;
  }
  return g;
}

void run(int threads, double seconds) {
  const auto [all0, steal0] = cpu_ticks();
  std::vector<Gaps> got(static_cast<std::size_t>(threads));
  std::vector<std::thread> t;
  const auto ns = static_cast<std::uint64_t>(seconds * 1e9);
  for (int i = 0; i < threads; ++i)
    t.emplace_back([&got, i, ns] { got[static_cast<std::size_t>(i)] = run_periods(ns); });
  for (auto& th : t) th.join();
  const auto [all1, steal1] = cpu_ticks();
  const bool fifo = std::all_of(got.begin(), got.end(), [](const Gaps& g) { return g.fifo; });
  std::printf(
      "%d thread%s at %s for %.0f s, steal %.2f %% of all CPU time\n", threads,
      threads == 1 ? "" : "s", fifo ? "SCHED_FIFO 40" : "normal priority (FIFO refused)", seconds,
      all1 > all0 ? 100.0 * static_cast<double>(steal1 - steal0) / static_cast<double>(all1 - all0)
                  : 0.0);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto counts = [](const char* what, const std::array<std::uint64_t, kOverUs.size()>& c) {
      std::printf(" %s", what);
      for (std::size_t k = 0; k < kOverUs.size(); ++k)
        std::printf(" %llu us: %llu,", static_cast<unsigned long long>(kOverUs[k]),
                    static_cast<unsigned long long>(c[k]));
    };
    std::printf("  thread %zu:", i);
    counts("gaps over", got[i].over);
    counts("late wakes over", got[i].late);
    std::printf(" longest %.0f us\n", static_cast<double>(got[i].longest_ns) / 1e3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  for (int i = 1; i < argc; i += 2) {
    const bool flag = std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc;
    char* end = nullptr;
    if (flag) seconds = std::strtod(argv[i + 1], &end);
    if (!flag || end == argv[i + 1] || *end != '\0' || !(seconds >= 1 && seconds <= 600)) {
      std::fprintf(stderr, "usage: stall_bench [--seconds S]  (S from 1 to 600, 10 by default)\n");
      return 2;
    }
  }
  std::printf(
      "Gaps between clock reads of threads that run half of each 64-frame period, and their late "
      "wake-ups (32 frames at 48 kHz: 667 us, 64 frames: 1333 us)\n");
  run(1, seconds);
  run(9, seconds);
  return 0;
}
