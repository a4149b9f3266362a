#pragma once
// The benchmark's measuring part: turns the engine's performance events into the figures of
// one step's statistics, over the whole measurement and per lap (a soak's snapshot period).
// Owner thread only; the runner owns one and starts it afresh after each settle.

#include <cstdint>
#include <optional>
#include <utility>

#include "src/engine/perf/event.hpp"
#include "src/engine/perf/sampler.hpp"
#include "src/engine/perf/tally.hpp"
#include "src/proto/records/reports/bench_stats.hpp"

namespace proto {
struct MixerState;
}

namespace engine::benchmark {

using Ns = std::uint64_t;  // monotonic nanoseconds

class Meter {
 public:
  // `started` is the Unix time the tally counts from; `now` the monotonic creation time.
  Meter(std::uint64_t started, Ns now, perf::Host host = perf::system_host());

  void on_event(const perf::Event& e, std::uint64_t unix_now, Ns now,
                const proto::MixerState& state, std::uint8_t p_cores);
  proto::BenchStats stats(bool device_open) const;
  proto::BenchStats lap(bool device_open);
  // Everything before this moment is discarded: the tally resets without a skip, the sampler
  // and every figure start again.
  void restart(std::uint64_t unix_now, Ns now);

  std::uint32_t reports() const { return reports_; }
  // Of the blocks over their period, those a stall of the machine held up (the probe saw it).
  // The statistics name the machine (`by`) when it held up every one of them.
  std::uint32_t machine_overruns() const { return machine_; }
  Ns last_report() const { return last_report_; }
  void set_last_report(Ns at) { last_report_ = at; }
  perf::Tally& tally() { return tally_; }
  perf::Sampler& sampler() { return sampler_; }
  const perf::Tally& tally() const { return tally_; }
  const perf::Sampler& sampler() const { return sampler_; }

 private:
  proto::BenchStats counted(bool device_open) const;  // without the machine's part

  perf::Host host_;
  perf::Tally tally_;
  perf::Sampler sampler_;
  std::optional<std::int64_t> margin_min_;
  std::optional<std::int64_t> lap_margin_min_;
  std::optional<std::pair<std::int16_t, proto::Limit>> lap_spare_;
  float lap_engine_pct_ = 0;
  float lap_plugin_pct_ = 0;
  proto::BenchStats lap_base_;
  std::uint32_t reports_ = 0;
  std::uint32_t machine_ = 0;
  std::uint32_t lap_machine_base_ = 0;
  Ns last_report_ = 0;
  float engine_pct_ = 0;
};

}  // namespace engine::benchmark
