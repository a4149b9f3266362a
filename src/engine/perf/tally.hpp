#pragma once
// The running counts behind the performance report's counters: engine timing trouble,
// per-device and per-endpoint trouble, per-strip plug-in trouble. Owner thread only; the
// benchmark keeps one of its own per run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/engine/perf/event.hpp"
#include "src/proto/records/devices/counters.hpp"
#include "src/proto/records/devices/device_counts.hpp"

namespace proto {
struct MixerState;
}

namespace engine::perf {

// One device or network endpoint row with the baselines of its cumulative totals.
struct Dev {
  proto::DeviceCounts counts;
  std::uint32_t last_slips = 0;
  std::uint32_t last_underruns = 0;
  std::array<std::uint64_t, kNetTotals> last_net{};
  std::uint64_t last_missed = 0;
  std::uint64_t leader = 0;
  std::uint8_t clock_state = 0;
};

// A compact snapshot of the counts, for telling whether an event raised anything.
struct TimingRow {
  std::string name;
  std::array<std::uint32_t, 3> dev{};               // overloads, underruns, slips
  std::optional<std::array<std::uint32_t, 5>> net;  // concealed, late, tx_late, missed, stalls
  bool operator==(const TimingRow&) const = default;
};
struct Timing {
  std::vector<TimingRow> rows;
  std::uint32_t over_period = 0;
  std::uint32_t late_wakes = 0;
  std::uint32_t worst_callback_us = 0;
  std::uint64_t worst_at = 0;
  bool operator==(const Timing&) const = default;
};

class Tally {
 public:
  Tally(std::uint64_t since = 0, bool respawned = false);

  // Every count to 0; device rows stay (names, network part and baselines) with zero counts.
  void reset(std::uint64_t now, bool skip_first);
  void apply(const Event& e, std::uint64_t now, const proto::MixerState& state);
  // While a benchmark runs: baselines advance, counts stay, so nothing that rose meanwhile is
  // counted afterwards.
  void follow(const Event& e, std::uint64_t now, const proto::MixerState& state);
  Dev& dev(std::string_view id, const proto::MixerState& state);

  Timing timing() const;

  // The counts an event may raise: the engine's and every device row's (by name), for
  // filing an event without counting it.
  struct Counts {
    proto::EngineCounts engine;
    std::vector<proto::DeviceCounts> devices;
  };
  Counts counts() const;
  // Puts the engine and device counts back; a row not in `c` gets zero counts. Baselines stay
  // where the events moved them.
  void put_back(const Counts& c);
  // The counters with at most `max_rows` strip rows, worst first (none: every row).
  proto::Counters wire_upto(std::optional<std::size_t> max_rows) const;

  // What the owner writes directly.
  proto::EngineCounts& engine() { return engine_; }
  proto::Count& ui_drops() { return ui_drops_; }
  proto::LoadCounts& loading() { return loading_; }
  const proto::EngineCounts& engine() const { return engine_; }
  const proto::StripTotals& strips() const { return strips_; }
  const std::vector<Dev>& devices() const { return devs_; }
  std::vector<Dev>& devices() { return devs_; }
  std::size_t strip_rows() const { return rows_.size(); }
  bool skipping() const { return skip_; }

 private:
  void timing_report(std::uint32_t over, std::uint32_t late, std::uint32_t max_us,
                     std::uint64_t now);
  void net(Dev& d, const ev::NetTotals& t, std::uint64_t now, bool count);

  std::uint64_t since_ = 0;
  bool respawned_ = false;
  proto::EngineCounts engine_;
  proto::StripTotals strips_;  // `worst` stays empty: rows live in rows_
  proto::Count ui_drops_;
  proto::LoadCounts loading_;
  std::vector<Dev> devs_;
  std::map<proto::StripId, proto::StripRow> rows_;
  bool skip_ = false;
};

// Adds the rise of a cumulative total over its baseline (a fall means its source restarted:
// the baseline counts as 0), capped at 4294967295 per step; the baseline takes the total.
template <class T>
void add_rise(proto::Count* c, T& baseline, T total, std::uint64_t now);

}  // namespace engine::perf
