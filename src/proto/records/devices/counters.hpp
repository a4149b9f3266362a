#pragma once
// The engine's running account of what went wrong since counting began, as the performance
// report carries it: its own faults, faults per device, plug-in trouble per strip, lost UI
// connections and glitches during loads. Wire only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/proto/records/devices/counter.hpp"
#include "src/proto/records/devices/device_counts.hpp"
#include "src/proto/records/ids.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct EngineCounts {
  Count over_period;
  Count late_wakes;
  Count unit_panics;
  Count pool_stalls;
  Count slow_ticks;
  std::uint32_t worst_callback_us = 0;  // only grows
  std::uint64_t worst_at = 0;
  bool operator==(const EngineCounts&) const = default;
};
CV_RECORD(EngineCounts, over_period, late_wakes, unit_panics, pool_stalls, slow_ticks,
          worst_callback_us, worst_at)

// The plug-in trouble of one strip, under the strip's last known name.
struct StripRow {
  StripId id;
  std::string name;
  Count late;
  Count crashed;
  Count hung;
  Count restarts;
  bool operator==(const StripRow&) const = default;
};
CV_RECORD(StripRow, id, name, late, crashed, hung, restarts)

struct StripTotals {
  Count late;
  Count crashed;
  Count hung;
  Count restarts;
  std::vector<StripRow> worst;  // worst first
  bool operator==(const StripTotals&) const = default;
};
CV_RECORD(StripTotals, late, crashed, hung, restarts, worst)

// How the report orders strip rows: crashes plus hangs (saturating), then late chunks,
// larger first; then by id.
bool worse_strip(const StripRow& a, const StripRow& b);
// The rows in that order, cut to the report's 16.
inline constexpr std::size_t kMaxWorstStrips = 16;
std::vector<StripRow> worst_strips(std::vector<StripRow> rows, std::size_t limit = kMaxWorstStrips);

struct LoadCounts {
  std::uint32_t loads = 0;
  Count glitched;
  std::uint32_t events = 0;
  std::string last;  // label of the latest glitched load, such as "session open"
  bool operator==(const LoadCounts&) const = default;
};
CV_RECORD(LoadCounts, loads, glitched, events, last)

struct Counters {
  std::uint64_t since = 0;  // Unix seconds counting began
  bool respawned = false;
  EngineCounts engine;
  std::vector<DeviceCounts> devices;
  StripTotals strips;
  Count ui_drops;
  LoadCounts loading;  // newer than the others: an older engine leaves it out
  bool operator==(const Counters&) const = default;
};
CV_RECORD(Counters, since, respawned, engine, devices, strips, ui_drops, loading)
CV_DEFAULT_FIELDS(Counters, loading)

}  // namespace proto

CV_SERDE_EXTERN(proto::EngineCounts)
CV_SERDE_EXTERN(proto::StripRow)
CV_SERDE_EXTERN(proto::StripTotals)
CV_SERDE_EXTERN(proto::LoadCounts)
CV_SERDE_EXTERN(proto::Counters)
