#pragma once
// The outcome of one benchmark run or soak: the set-up it ran on, the channel count found,
// what held it down, the statistics of every step and, for a soak, the soak record. Kept in
// the files `benchmark` and `benchmark-soak` in the compact text notation.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/reports/bench_spec.hpp"
#include "src/proto/records/reports/bench_stats.hpp"
#include "src/proto/records/reports/soak.hpp"
#include "src/proto/records/reports/thermal.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct BenchResult {
  std::uint64_t at = 0;  // Unix seconds when the result was made
  std::uint32_t secs = 0;
  std::string build;
  std::string machine;
  std::uint8_t p_cores = 0;
  std::string clock;
  bool network_clock = false;
  std::optional<float> receive_ms;
  std::vector<std::pair<std::string, std::string>> followers;  // (kind, name)
  std::uint32_t rate = 0;
  std::uint32_t block = 0;
  std::uint8_t workers = 0;
  BenchSpec spec;
  std::optional<std::uint16_t> max_k;
  std::uint16_t recommended = 0;
  bool capped = false;
  BenchLimit limit;
  BenchStats at_k;
  std::vector<BenchStep> ladder;
  std::pair<Thermal, Thermal> thermal{Thermal::Unknown, Thermal::Unknown};  // start, end
  std::optional<BenchSoak> soak;
  bool operator==(const BenchResult&) const = default;
};
CV_RECORD(BenchResult, at, secs, build, machine, p_cores, clock, network_clock, receive_ms,
          followers, rate, block, workers, spec, max_k, recommended, capped, limit, at_k, ladder,
          thermal, soak)
CV_DEFAULT_FIELDS(BenchResult, followers)

// The channels offered for planning: 80 % of max_k in single precision, truncated, capped
// at 65535 and rounded down to a multiple of 8; 0 without a count.
std::uint16_t recommended_of(std::optional<std::uint16_t> max_k);

// Whether a step's blocks over their period were all the machine's: the meter then names it
// as what limited the step.
bool machine_held(const BenchStats& s);

// What held a soak's count down, from its statistics; the machine (as a headroom limit) when
// it, not the engine, made the blocks late.
BenchLimit soak_limit(const BenchStats& at_k);

}  // namespace proto

CV_SERDE_EXTERN(proto::BenchResult)
