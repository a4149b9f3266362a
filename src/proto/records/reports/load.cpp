/*
 * Turns raw callback durations into percentages of the block's period, and puts plug-in host
 * processes in report order. Both work only on their arguments and keep no state.
 */
#include "src/proto/records/reports/load.hpp"

#include <algorithm>

namespace proto {

EngineLoad EngineLoad::from_report(std::uint32_t p50_us, std::uint32_t p99_us, std::uint32_t max_us,
                                   std::uint32_t block, std::uint32_t rate, std::uint8_t workers,
                                   bool forking) {
  const auto tame = [max_us](std::uint32_t us) {
    // Capping comes first: with a longest of 1000, 1200 becomes 1000. With a longest of 5000, 4000
    // passes the cap and then becomes 5000.
    us = std::min(us, max_us);
    return us > 3999 ? max_us : us;
  };
  EngineLoad l;
  l.block = block;
  l.rate = rate;
  l.workers = workers;
  l.forking = forking;
  // A rate of 0 counts as 1, which avoids dividing by zero.
  l.period_us = static_cast<float>(block) * 1'000'000.0f / static_cast<float>(rate < 2 ? 1 : rate);
  const auto pct = [&l](std::uint32_t us) {
    // A block of 0 makes the period 0; the loads are then 0 rather than infinite.
    return l.period_us > 0 ? static_cast<float>(us) * 100.0f / l.period_us : 0.0f;
  };
  l.p50_pct = pct(tame(p50_us));
  l.p99_pct = pct(tame(p99_us));
  l.max_pct = pct(max_us);
  return l;
}

void order_proc_loads(std::vector<ProcLoad>& list) {
  std::stable_sort(list.begin(), list.end(), [](const ProcLoad& a, const ProcLoad& b) {
    if (a.worst_pct != b.worst_pct) return a.worst_pct > b.worst_pct;
    return a.pid < b.pid;
  });
  // Cut after sorting, so the lightest processes drop out.
  if (list.size() > kMaxProcLoads) list.resize(kMaxProcLoads);
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::EngineLoad)
CV_SERDE_INSTANTIATE(proto::LaneLoad)
CV_SERDE_INSTANTIATE(proto::ProcLoad)
CV_SERDE_INSTANTIATE(proto::MemoryLoad)
