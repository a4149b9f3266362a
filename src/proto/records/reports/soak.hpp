#pragma once
// The account of one soak: a fixed load run for a planned time, with every trouble seen
// (events) and statistics taken at a fixed cadence (snapshots), and its grade.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/proto/records/reports/bench_stats.hpp"
#include "src/proto/records/reports/load.hpp"
#include "src/proto/records/reports/thermal.hpp"
#include "src/serde/serde.hpp"

namespace proto {

namespace soak_end {
struct Running {
  bool operator==(const Running&) const = default;
};
CV_UNIT(Running)
struct Completed {
  bool operator==(const Completed&) const = default;
};
CV_UNIT(Completed)
struct Cancelled {
  bool operator==(const Cancelled&) const = default;
};
CV_UNIT(Cancelled)
struct Stopped {
  std::string why;
  bool operator==(const Stopped&) const = default;
};
CV_NEWTYPE(Stopped, why)
}  // namespace soak_end

struct SoakEnd
    : std::variant<soak_end::Running, soak_end::Completed, soak_end::Cancelled, soak_end::Stopped> {
  using variant::variant;
  bool operator==(const SoakEnd&) const = default;
};
CV_VARIANT(SoakEnd)

namespace soak_what {
#define CV_SOAK_UNIT_(Name)                       \
  struct Name {                                   \
    bool operator==(const Name&) const = default; \
  };                                              \
  CV_UNIT(Name)
CV_SOAK_UNIT_(OverPeriod)
CV_SOAK_UNIT_(PoolStall)
CV_SOAK_UNIT_(Overload)
CV_SOAK_UNIT_(Slip)
CV_SOAK_UNIT_(NetMissed)
CV_SOAK_UNIT_(NetStall)
CV_SOAK_UNIT_(Concealed)
CV_SOAK_UNIT_(PluginLate)
CV_SOAK_UNIT_(PluginCrashed)
CV_SOAK_UNIT_(PluginHung)
CV_SOAK_UNIT_(StreamStopped)
#undef CV_SOAK_UNIT_
// The thermal level reached.
struct Thermal {
  proto::Thermal level = proto::Thermal::Unknown;
  bool operator==(const Thermal&) const = default;
};
CV_NEWTYPE(Thermal, level)
// The kernel's memory-pressure level reached: 1 normal, 2 warning, 4 critical.
struct MemoryPressure {
  std::uint8_t level = 0;
  bool operator==(const MemoryPressure&) const = default;
};
CV_NEWTYPE(MemoryPressure, level)
}  // namespace soak_what

struct SoakWhat
    : std::variant<soak_what::OverPeriod, soak_what::PoolStall, soak_what::Overload,
                   soak_what::Slip, soak_what::NetMissed, soak_what::NetStall, soak_what::Concealed,
                   soak_what::PluginLate, soak_what::PluginCrashed, soak_what::PluginHung,
                   soak_what::StreamStopped, soak_what::Thermal, soak_what::MemoryPressure> {
  using variant::variant;
  bool operator==(const SoakWhat&) const = default;
};
CV_VARIANT(SoakWhat)

struct SoakEvent {
  std::uint32_t secs = 0;  // from the soak's start
  SoakWhat what;
  std::uint32_t n = 0;
  std::string who;
  bool operator==(const SoakEvent&) const = default;
};
CV_RECORD(SoakEvent, secs, what, n, who)

struct SoakSnap {
  std::uint32_t secs = 0;
  BenchStats stats;
  std::optional<MemoryLoad> memory;  // absent when reading the figures failed
  bool operator==(const SoakSnap&) const = default;
};
CV_RECORD(SoakSnap, secs, stats, memory)

enum class SoakGrade : std::uint8_t { Clean, Warning, Failed };
CV_ENUM(SoakGrade, Clean, Warning, Failed)

inline constexpr std::size_t kMaxSoakEvents = 512;
inline constexpr std::size_t kMaxSoakSnaps = 96;

struct BenchSoak {
  std::uint16_t k = 0;
  std::optional<std::string> session;  // the user's session it ran on, if it did
  std::uint32_t secs_asked = 0;
  std::uint64_t since = 0;  // Unix seconds
  std::uint32_t takes = 0;  // completed 10-second takes
  SoakEnd end;
  std::vector<SoakEvent> events;
  std::uint32_t more_events = 0;  // seen once events was full; saturates
  std::vector<SoakSnap> snaps;

  // The grade of a completed soak; none for one that is not Completed.
  std::optional<SoakGrade> verdict() const;

  bool operator==(const BenchSoak&) const = default;
};
CV_RECORD(BenchSoak, k, session, secs_asked, since, takes, end, events, more_events, snaps)
CV_DEFAULTS(BenchSoak)

}  // namespace proto

CV_SERDE_EXTERN(proto::SoakEnd)
CV_SERDE_EXTERN(proto::SoakWhat)
CV_SERDE_EXTERN(proto::SoakEvent)
CV_SERDE_EXTERN(proto::SoakSnap)
CV_SERDE_EXTERN(proto::SoakGrade)
CV_SERDE_EXTERN(proto::BenchSoak)
