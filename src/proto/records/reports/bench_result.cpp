/*
 * Derives a benchmark's planning figure and names what limited a soak from its statistics.
 */
#include "src/proto/records/reports/bench_result.hpp"

#include <algorithm>

namespace proto {

std::uint16_t recommended_of(std::optional<std::uint16_t> max_k) {
  if (!max_k) return 0;
  // For 128 channels the share is 102.4, truncated to 102 and rounded down to 96.
  const float share = static_cast<float>(*max_k) * 0.8f;
  const auto whole = std::min<std::uint32_t>(static_cast<std::uint32_t>(share), 65535u);
  return static_cast<std::uint16_t>(whole & ~7u);
}

bool machine_held(const BenchStats& s) { return s.over_period != 0 && s.by == Limit::Machine; }

BenchLimit soak_limit(const BenchStats& at_k) {
  // The first match wins, so late blocks outrank every other cause. A single concealment is
  // tolerated and ends as Cap.
  if (at_k.over_period != 0) return machine_held(at_k) ? BenchLimit{bench_limit::Headroom{Limit::Machine}}
                                                      : BenchLimit{bench_limit::Engine{}};
  if (at_k.device != 0) return bench_limit::Device{};
  if (at_k.late != 0) return bench_limit::Plugins{};
  if (at_k.concealed >= 2) return bench_limit::Network{};
  return bench_limit::Cap{};
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::BenchResult)
