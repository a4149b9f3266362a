#pragma once
// What the engine saw during one measured interval of a benchmark, the step rows of a
// ladder run and what held a benchmark's channel count down.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "src/proto/records/reports/limit.hpp"
#include "src/proto/records/reports/thermal.hpp"
#include "src/serde/serde.hpp"

namespace proto {

// The default value is the all-zero record used where no statistics exist.
struct BenchStats {
  std::int16_t spare_pct = 0;
  Limit by = Limit::Engine;
  float engine_p99_pct = 0;
  float plugin_worst_pct = 0;
  std::optional<std::int64_t> margin_min_us;  // absent when no network audio reported one
  std::uint32_t concealed = 0;
  std::uint32_t late = 0;
  std::uint32_t over_period = 0;
  std::uint32_t device = 0;
  Thermal thermal = Thermal::Unknown;
  bool operator==(const BenchStats&) const = default;
};
CV_RECORD(BenchStats, spare_pct, by, engine_p99_pct, plugin_worst_pct, margin_min_us, concealed,
          late, over_period, device, thermal)
CV_DEFAULT_FIELDS(BenchStats, thermal)

// One measured step of a ladder run: the count tried, whether it held, its statistics.
struct BenchStep {
  std::uint16_t count = 0;
  bool held = false;
  BenchStats stats;
  bool operator==(const BenchStep&) const = default;
};
CV_TUPLE(BenchStep, count, held, stats)

namespace bench_limit {
struct Engine {
  bool operator==(const Engine&) const = default;
};
CV_UNIT(Engine)
struct Plugins {
  bool operator==(const Plugins&) const = default;
};
CV_UNIT(Plugins)
struct Network {
  bool operator==(const Network&) const = default;
};
CV_UNIT(Network)
struct Device {
  bool operator==(const Device&) const = default;
};
CV_UNIT(Device)
struct Headroom {
  Limit limit = Limit::Engine;
  bool operator==(const Headroom&) const = default;
};
CV_NEWTYPE(Headroom, limit)
struct Cap {
  bool operator==(const Cap&) const = default;
};
CV_UNIT(Cap)
}  // namespace bench_limit

struct BenchLimit : std::variant<bench_limit::Engine, bench_limit::Plugins, bench_limit::Network,
                                 bench_limit::Device, bench_limit::Headroom, bench_limit::Cap> {
  using variant::variant;
  bool operator==(const BenchLimit&) const = default;
};
CV_VARIANT(BenchLimit)

}  // namespace proto

CV_SERDE_EXTERN(proto::BenchStats)
CV_SERDE_EXTERN(proto::BenchStep)
CV_SERDE_EXTERN(std::vector<proto::BenchStep>)
CV_SERDE_EXTERN(proto::BenchLimit)
