#pragma once
// One performance report, sent in the Perf message while a client watches performance.

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "src/proto/records/devices/counters.hpp"
#include "src/proto/records/devices/network_meter.hpp"
#include "src/proto/records/reports/limit.hpp"
#include "src/proto/records/reports/load.hpp"
#include "src/proto/records/strip/budget.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct PerfMeter {
  Counters counters;
  Headroom headroom;
  // The lowest spare percentage since start or reset: (percent, what decided it, Unix time).
  std::optional<std::tuple<std::int16_t, Limit, std::uint64_t>> lowest;
  std::optional<EngineLoad> engine;  // absent without a clock device's load report
  std::optional<LaneLoad> lanes;     // absent while no strip reports plug-in load
  std::vector<std::uint8_t> cores;   // percent per core, in the system's order
  std::uint8_t p_cores = 0;          // the last p_cores entries of cores
  std::optional<MemoryLoad> memory;
  std::vector<ProcLoad> processes;  // heaviest first, at most 8
  std::vector<NetTiming> net;
  bool operator==(const PerfMeter&) const = default;
};
CV_RECORD(PerfMeter, counters, headroom, lowest, engine, lanes, cores, p_cores, memory, processes,
          net)

}  // namespace proto

CV_SERDE_EXTERN(proto::PerfMeter)
