#pragma once
// One benchmark or soak run: everything the driver needs between two ticks. The owner holds
// at most one; nothing here is shared with another thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "src/engine/benchmark/ladder.hpp"
#include "src/engine/benchmark/meter.hpp"
#include "src/engine/benchmark/soak.hpp"
#include "src/proto/records/reports/bench_run.hpp"

namespace proto {
struct MixerState;
}

namespace engine::benchmark {

// A finished run: its result, or why it stopped.
using Outcome = std::variant<proto::BenchResult, std::string>;

struct Runner {
  Runner(proto::BenchSpec spec, std::uint64_t started, proto::Thermal thermal, std::string machine,
         Ns now, perf::Host host = perf::system_host());
  ~Runner();
  Runner(Runner&&) noexcept;
  Runner& operator=(Runner&&) noexcept;

  proto::BenchRun wire() const;
  // Sets a failure text unless an outcome is already there: the first one wins.
  void fail(std::string why);

  Meter meter;
  proto::BenchSpec spec;
  proto::BenchPhase phase = proto::BenchPhase::Preparing;
  std::uint8_t step = 0;
  std::uint64_t started = 0;
  Ladder ladder;
  std::optional<Outcome> outcome;
  std::unique_ptr<proto::MixerState> kept;
  std::optional<Soak> soak;
  std::uint16_t soak_k = 0;
  std::string machine;
  proto::Thermal thermal_at_start = proto::Thermal::Unknown;
  Ns run_since = 0, phase_since = 0, quiet_since = 0;
  bool levels_seen = false;
  float loudest = 0;
  bool restore_started = false;
};

// A benchmark set-up made runnable in place: plug-in rows within their bounds, soak size on the
// grid of 8 up to 512, soak length from 1 minute to 12 hours.
void cap_bench_kinds(proto::BenchSpec& spec);

}  // namespace engine::benchmark
