#pragma once
// What the benches of the plug-in host's exchange share: the wait for a member's chunk, and the
// percentiles of every block's round trip, kept by name for the ratios at the end.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "src/plugin_host/testing/stand_in.hpp"
#include "src/shm/exchange.hpp"

namespace bench {

// Spins until the member's last committed chunk is done, for at most 2 s.
inline void spin_until_done(plugin_host::testing::MemberFeed& m) {
  const std::uint64_t chunk = m.feeder.position() / m.gather - 1;
  const std::uint32_t want = m.feeder.done_of(chunk);
  auto& done = m.seg().done[chunk % 2];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (shm::at(done).load(std::memory_order_acquire) != want)
    if (std::chrono::steady_clock::now() > end) return;
}

struct Pcts {
  double p50 = 0, p99 = 0, p999 = 0;
};
inline std::map<std::string, Pcts>& results() {
  static std::map<std::string, Pcts> r;
  return r;
}

// The samples' percentiles as the run's counters and under `name` in results(); false for
// no samples.
inline bool record(benchmark::State& st, const std::string& name, std::vector<double> us) {
  if (us.empty()) return false;
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))];
  };
  const Pcts p{at(0.5), at(0.99), at(0.999)};
  st.counters["p50_us"] = p.p50;
  st.counters["p99_us"] = p.p99;
  st.counters["p99.9_us"] = p.p999;
  results()[name] = p;
  return true;
}

// A host bench's main: the benchmarks (a host's closed pipe no signal), then `report` on their
// results.
inline int run(int argc, char** argv, void (*report)()) {
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  report();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
