#pragma once
// The console state's view of benchmarking: the run in progress, the latest benchmark and
// soak results, the benchmark plan last set and the last failure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/reports/bench_result.hpp"
#include "src/proto/records/reports/bench_spec.hpp"
#include "src/proto/records/reports/soak.hpp"
#include "src/proto/records/reports/thermal.hpp"
#include "src/serde/serde.hpp"

namespace proto {

enum class BenchPhase : std::uint8_t {
  Preparing,
  Loading,
  Settling,
  Measuring,
  Confirming,
  Soaking,
  Restoring
};
CV_ENUM(BenchPhase, Preparing, Loading, Settling, Measuring, Confirming, Soaking, Restoring)

// One finished step as the progress shows it: the count, whether it held, the thermal state
// of its statistics.
struct BenchTried {
  std::uint16_t count = 0;
  bool held = false;
  Thermal thermal = Thermal::Unknown;
  bool operator==(const BenchTried&) const = default;
};
CV_TUPLE(BenchTried, count, held, thermal)

struct BenchRun {
  BenchSpec spec;
  BenchPhase phase = BenchPhase::Preparing;
  std::uint16_t k = 0;  // the count under test; a soak's soak_k; 0 between steps
  std::uint8_t step = 0;
  std::optional<std::uint16_t> best;
  std::uint64_t started = 0;  // Unix seconds
  std::vector<BenchTried> tried;
  std::optional<BenchSoak> soak;
  bool operator==(const BenchRun&) const = default;
};
CV_RECORD(BenchRun, spec, phase, k, step, best, started, tried, soak)
CV_DEFAULT_FIELDS(BenchRun, tried)

struct Benchmark {
  std::optional<BenchRun> run;
  std::optional<BenchResult> result;
  std::optional<BenchSpec> last_spec;
  std::optional<std::string> error;
  std::optional<BenchResult> soak;
  bool operator==(const Benchmark&) const = default;
};
CV_RECORD(Benchmark, run, result, last_spec, error, soak)

}  // namespace proto

CV_SERDE_EXTERN(proto::BenchPhase)
CV_SERDE_EXTERN(proto::BenchTried)
CV_SERDE_EXTERN(proto::BenchRun)
CV_SERDE_EXTERN(proto::Benchmark)
