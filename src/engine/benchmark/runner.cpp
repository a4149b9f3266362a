/*
 * Sets up a run's starting state, turns its progress into the record that is sent out, and brings
 * a requested set-up within bounds.
 */
#include "src/engine/benchmark/runner.hpp"

#include <algorithm>

#include "src/proto/records/sessions/state.hpp"

namespace engine::benchmark {

// Members are initialised in the order they are declared, so soak_k reads the `spec` member after
// the parameter has been moved into it.
Runner::Runner(proto::BenchSpec spec_, std::uint64_t started_, proto::Thermal thermal,
               std::string machine_, Ns now, perf::Host host)
    : meter(started_, now, std::move(host)),
      spec(std::move(spec_)),
      started(started_),
      soak_k(spec.soak_k),
      machine(std::move(machine_)),
      thermal_at_start(thermal),
      run_since(now),
      phase_since(now),
      quiet_since(now) {}

// Defined here because destroying `kept` needs the full MixerState, which the header only
// declares.
Runner::~Runner() = default;
Runner::Runner(Runner&&) noexcept = default;
Runner& Runner::operator=(Runner&&) noexcept = default;

void Runner::fail(std::string why) {
  if (!outcome) outcome = std::move(why);
}

proto::BenchRun Runner::wire() const {
  proto::BenchRun r;
  r.spec = spec;
  r.phase = phase;
  r.k = spec.mode == proto::BenchMode::Soak ? soak_k : rung_k(ladder.rung);
  r.step = step;
  r.best = ladder.best;
  r.started = started;
  for (const auto& s : ladder.ladder) r.tried.push_back({s.count, s.held, s.stats.thermal});
  if (soak) r.soak = soak->published();
  return r;
}

void cap_bench_kinds(proto::BenchSpec& spec) {
  for (auto& row : spec.plugins) {
    row.kind = row.kind.capped();
    row.count = std::clamp<std::uint16_t>(row.count, 1, 64);
    // An out-of-range block size is dropped, not clamped.
    if (row.plugin_block && (*row.plugin_block < 16 || *row.plugin_block > 1024))
      row.plugin_block.reset();
  }
  // Rounds down after the cap: 203 becomes 200, and anything below 8 becomes 0.
  spec.soak_k = static_cast<std::uint16_t>(std::min<std::uint16_t>(spec.soak_k, 512) & ~7u);
  spec.soak_secs = std::clamp<std::uint32_t>(spec.soak_secs, 60, 43200);
}

}  // namespace engine::benchmark
