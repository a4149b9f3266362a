#pragma once
// How hard the computer works for the console at one moment: the audio callback's load,
// the plug-in strips' load, the heaviest plug-in host processes and the memory figures.
// Sent in the performance report; the memory figures are also kept in soak snapshots.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct EngineLoad {
  float p50_pct = 0;
  float p99_pct = 0;
  float max_pct = 0;
  float period_us = 0;
  std::uint32_t block = 0;
  std::uint32_t rate = 0;
  std::uint8_t workers = 0;
  bool forking = false;

  // From one load report's callback durations in whole microseconds. The median and the
  // 99th percentile never exceed the longest, and one above 3999 us is taken as the
  // longest: such a figure comes from too few callbacks to mean anything else.
  static EngineLoad from_report(std::uint32_t p50_us, std::uint32_t p99_us, std::uint32_t max_us,
                                std::uint32_t block, std::uint32_t rate, std::uint8_t workers,
                                bool forking);

  bool operator==(const EngineLoad&) const = default;
};
CV_RECORD(EngineLoad, p50_pct, p99_pct, max_pct, period_us, block, rate, workers, forking)

struct LaneLoad {
  StripId worst_strip;
  float window_worst_pct = 0;
  std::uint16_t sandboxed = 0;
  std::uint32_t late_window = 0;
  bool operator==(const LaneLoad&) const = default;
};
CV_RECORD(LaneLoad, worst_strip, window_worst_pct, sandboxed, late_window)

struct ProcLoad {
  std::uint32_t pid = 0;
  std::uint16_t members = 0;
  float worst_pct = 0;
  std::uint64_t footprint = 0;
  StripId strip;
  bool operator==(const ProcLoad&) const = default;
};
CV_RECORD(ProcLoad, pid, members, worst_pct, footprint, strip)

// The processes as the report lists them: heaviest first, equal loads by process id, at
// most 8.
inline constexpr std::size_t kMaxProcLoads = 8;
void order_proc_loads(std::vector<ProcLoad>& list);

struct MemoryLoad {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::optional<std::uint8_t> pressure;  // 1 normal, 2 warning, 4 critical
  std::uint64_t swap_used = 0;
  std::uint64_t engine = 0;
  std::uint64_t plugins = 0;
  std::uint16_t plugin_count = 0;
  bool operator==(const MemoryLoad&) const = default;
};
CV_RECORD(MemoryLoad, total, used, pressure, swap_used, engine, plugins, plugin_count)

}  // namespace proto

CV_SERDE_EXTERN(proto::EngineLoad)
CV_SERDE_EXTERN(proto::LaneLoad)
CV_SERDE_EXTERN(proto::ProcLoad)
CV_SERDE_EXTERN(proto::MemoryLoad)
