#pragma once
// Turns performance events and the strips' plug-in loads into the figures a performance
// report carries: the spare capacity and what limits it, the lowest spare seen, the clock
// device's callback timing, the plug-in lane load, per-core loads, memory, plug-in host
// processes and network rates. Owner thread only; no locks, no threads.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "src/engine/perf/event.hpp"
#include "src/engine/perf/system.hpp"
#include "src/proto/records/devices/counters.hpp"
#include "src/proto/records/devices/network_meter.hpp"
#include "src/proto/records/reports/limit.hpp"
#include "src/proto/records/reports/load.hpp"
#include "src/proto/records/reports/perf_meter.hpp"
#include "src/proto/records/strip/budget.hpp"

namespace engine::perf {

// One evaluation: engine, plug-ins, performance cores, memory, in percent.
struct Use {
  double engine = 0;
  std::optional<double> plugins;
  std::optional<double> cores;
  std::optional<double> memory;
};

struct ProcInfo {
  std::uint32_t pid = 0;
  std::vector<proto::StripId> strips;
};

// What the sampler asks of the system; tests give fixed answers.
struct Host {
  std::function<std::optional<SystemMemory>()> system = read_system;
  // A process's physical footprint in bytes; none when it cannot be read.
  std::function<std::optional<std::uint64_t>(std::uint32_t pid)> footprint;
  std::uint32_t self = 0;  // the engine's own process id
  // Monotonic nanoseconds, for the network rates.
  std::function<std::uint64_t()> mono_ns;
  // Percent busy per core since the previous call; empty when there is nothing new.
  std::function<std::vector<std::uint8_t>()> core_loads;
};
// The live system: /proc's memory figures, footprints and core loads, this process, the
// monotonic clock.
Host system_host();

class Sampler {
 public:
  static constexpr std::size_t kRing = 3;
  static constexpr std::size_t kFootprintsPerReport = 64;
  static constexpr std::uint64_t kNetRowLapseNs = 5'000'000'000;

  explicit Sampler(Host host = system_host());

  void fold_loads(std::span<const std::pair<proto::StripId, float>> loads);
  void on_event(const Event& e, std::uint64_t now, std::uint8_t p_cores);
  proto::Headroom headroom_at(bool has_device, std::uint64_t now, std::uint64_t last_dropout) const;
  void read_memory();
  // The core loads since the last look, when there are new ones, replace the stored ones;
  // `p_cores` is the performance-core count given at start.
  void read_cores(std::uint8_t p_cores);
  // The plug-in host processes with their member strips; sorted by pid.
  void set_processes(std::vector<ProcInfo> list);
  const std::vector<ProcInfo>& processes() const { return processes_; }
  // A report: up to 64 footprints read from the cursor on, then memory, then the rows.
  proto::PerfMeter meter(proto::Counters counters, bool has_device, std::uint64_t now,
                         std::uint64_t last_dropout);
  std::vector<proto::NetTiming> net_rows() const;

  // ResetCounters: the ring empties, `lowest` goes, and with a device open the next block
  // report is dropped.
  void reset(bool device_open);
  // No clock device: what belongs to it goes (the evaluation ring, the block figures, the
  // member loads and the slowest member's figures), so nothing of the closed device reads as
  // headroom or shows in a report.
  void forget_device();
  // Drop the next block report (a load window is open).
  void set_skip() { skip_ = true; }
  void reset_window();
  // The loads are over: block reports count again, from a fresh window.
  void end_window() {
    skip_ = false;
    reset_window();
  }
  // Whether the plug-in figure takes part in the evaluations (the engine sets it while every
  // plug-in chain runs).
  void set_plugin_flag(bool on) { plugin_flag_ = on; }
  bool plugin_flag() const { return plugin_flag_; }

  const std::vector<Use>& ring() const { return ring_; }
  const std::optional<std::tuple<std::int16_t, proto::Limit, std::uint64_t>>& lowest() const {
    return lowest_;
  }
  const std::optional<proto::MemoryLoad>& memory() const { return memory_; }
  float smoothed(proto::StripId id) const;
  // The last window's highest plug-in load, in percent.
  float last_window_pct() const { return last_window_.highest; }
  std::size_t smoothed_count() const { return smoothed_.size(); }

 private:
  struct Window {
    float highest = 0;
    std::optional<proto::StripId> worst;
    std::uint32_t late = 0;
  };
  struct NetRow {
    proto::NetTiming timing;  // id, figures, ptp state and ppm
    std::uint64_t rx_bytes = 0, tx_bytes = 0;
    std::optional<std::uint64_t> sampled_ns;
  };

  void block(const BlockReport& b, std::uint64_t now, std::uint8_t p_cores);
  void update_footprints();

  Host host_;
  std::vector<Use> ring_;
  std::map<proto::StripId, std::pair<float, std::uint64_t>> smoothed_;
  std::uint64_t pass_ = 0;
  Window window_, last_window_;
  std::optional<BlockReport> last_block_;
  std::vector<std::uint8_t> cores_;  // the latest per-core loads, from either source
  std::optional<proto::MemoryLoad> memory_;
  std::vector<ProcInfo> processes_;
  std::map<std::uint32_t, std::uint64_t> footprints_;
  std::size_t cursor_ = 0;
  std::map<std::string, NetRow> net_;
  std::optional<std::tuple<std::int16_t, proto::Limit, std::uint64_t>> lowest_;
  std::uint8_t p_cores_ = 0;
  bool skip_ = false;
  bool plugin_flag_ = false;
};

// The memory figures at this moment with every listed plug-in host process's footprint read
// now (one that cannot be read adds nothing); none without the system's figures.
std::optional<proto::MemoryLoad> memory_now(const Host& host, const ProcessList& processes);

// The deciding figure of one evaluation: highest present candidate, a later one winning ties.
std::pair<double, proto::Limit> deciding(const Use& u);
// floor(100 − highest), kept within 0..32767.
std::int16_t spare_of(double highest);
// The report's process order: load descending, equal loads keeping their order.
void heaviest(std::vector<proto::ProcLoad>& rows);

}  // namespace engine::perf
