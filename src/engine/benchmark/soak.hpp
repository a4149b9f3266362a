#pragma once
// A soak: one fixed load held for a long time, with everything that went wrong recorded with
// when and where. `Soak` builds the record with a bounded event list and bounded snapshots;
// `soak_tick` is one evaluation on the owner's tick. Owner thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "src/engine/benchmark/meter.hpp"
#include "src/proto/records/reports/soak.hpp"
#include "src/proto/records/reports/thermal.hpp"

namespace engine::benchmark {

class Soak {
 public:
  Soak(std::uint16_t k, std::optional<std::string> session, std::uint32_t secs_asked,
       std::uint64_t since, proto::Thermal thermal);

  void push(std::uint32_t secs, proto::SoakWhat what, std::uint32_t n, std::string who);
  void snapshot(std::uint32_t secs, proto::BenchStats stats,
                std::optional<proto::MemoryLoad> memory);
  // Ends the record once; a later end changes nothing.
  bool end(proto::SoakEnd end);

  const proto::BenchSoak& record() const { return record_; }
  proto::BenchSoak& record() { return record_; }
  const proto::BenchSoak& published() const { return published_; }
  std::uint32_t interval() const { return record_.secs_asked <= 1800 ? 60 : 600; }

  std::uint32_t next_snap = 0;
  std::uint32_t snap_takes = 0;
  std::uint32_t last_report_secs = 0;
  std::uint32_t bad_run = 0;
  proto::Thermal last_thermal = proto::Thermal::Unknown;
  std::uint8_t last_pressure = 1;
  // (who, kind index, detail) → the count last seen.
  std::map<std::tuple<std::string, std::size_t, std::uint8_t>, std::uint32_t> event_counts;
  struct Lane {
    std::uint32_t late = 0, crashed = 0, hung = 0;
  };
  std::map<proto::StripId, Lane> lane_counts;
  std::optional<Ns> stopped_since;  // the clock device stopped at

 private:
  void publish() { published_ = record_; }
  proto::BenchSoak record_;
  proto::BenchSoak published_;
};

// What one soak tick reads of the engine.
struct SoakView {
  std::uint64_t unix_now = 0;
  Ns now = 0;
  proto::Thermal thermal = proto::Thermal::Unknown;
  bool device_open = false;
  std::optional<std::string> device_name;  // the clock device's display name
  // The memory figures at this moment, for a snapshot.
  std::function<std::optional<proto::MemoryLoad>()> memory;
};

struct SoakTick {
  std::optional<proto::SoakEnd> end;  // the soak ended with this
  bool snapped = false;               // a snapshot was taken: the soak's file follows it
};

// One evaluation and the end checks. Ending the record is the caller's (`finish`).
SoakTick soak_tick(Soak& soak, Meter& meter, const SoakView& view);

// The last snapshot when reports came since the previous one, then the end; false when the
// soak had already ended.
bool finish(Soak& soak, Meter& meter, proto::SoakEnd end, const SoakView& view);

// Why a soak stops now, if it does.
std::optional<std::string> soak_stop(proto::Thermal thermal,
                                     std::optional<std::chrono::nanoseconds> stopped_for,
                                     std::chrono::nanoseconds since_report);

// "64 channels", "1 channel", "Show (64 channels)".
std::string soak_what(const proto::BenchSoak& soak);
// "1:00:00": hours not padded.
std::string hms(std::uint32_t secs);
// The closing notice of a soak.
std::string soak_notice(const proto::BenchSoak& soak);

}  // namespace engine::benchmark
