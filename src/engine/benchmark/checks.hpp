#pragma once
// Around the driver: the checks that refuse a start and the fixed part of every result
// (which computer, which clock, which rate, which build).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "src/engine/benchmark/runner.hpp"

namespace engine::benchmark {

struct StartBlocks {
  bool load_pending = false;     // a session or strip load is pending
  bool plugins_loading = false;  // plug-ins are still loading
  bool one_core = false;         // the engine fell back to one core after two stalls
};

// The first reason a benchmark of `spec` cannot start now, if any.
std::optional<std::string> bench_refusal(const proto::MixerState& state,
                                         const proto::BenchSpec& spec, const StartBlocks& blocks);

struct RigFacts {
  std::uint64_t p_cores = 0;
  std::size_t auto_workers = 0;  // the automatic worker count
  std::uint64_t exe_mtime = 0;   // the number Hello carries
  Ns now = 0;                    // monotonic, for the run's length
};

// The result's fixed fields, the measured ones empty.
proto::BenchResult rig_result(const Runner& r, const proto::MixerState& state,
                              const RigFacts& facts, std::uint64_t unix_now);

}  // namespace engine::benchmark
