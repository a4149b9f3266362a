#pragma once
// The benchmark driver: one call on every 0.5 s owner tick looks at the run's phase and the
// engine, does what that phase needs now and returns; nothing here waits. It keeps the user's
// session aside, mutes the outputs, opens test sessions up and down the ladder (or soaks),
// and brings the user's console back with one closing notice. The engine is reached through
// `Rig`, so the whole run plays on a scripted rig in virtual time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/engine/benchmark/runner.hpp"
#include "src/proto/records/reports/bench_result.hpp"
#include "src/proto/wire/delta.hpp"

namespace engine::benchmark {

inline constexpr std::string_view kBenchStem = "benchmark";
inline constexpr std::string_view kSoakStem = "benchmark-soak";

class Rig {
 public:
  virtual ~Rig() = default;
  virtual const proto::MixerState& state() const = 0;
  virtual std::uint8_t p_cores() const = 0;

  // The state with what a session save adds to it (the pool's plug-in settings, the
  // templates' full files), and its autosave.
  virtual proto::MixerState with_states() = 0;
  virtual void autosave(const proto::MixerState& state) = 0;
  virtual void set_bench_mute(bool on) = 0;
  // No running stream, or the benchmark mute has faded the outputs out.
  virtual bool outputs_silent() = 0;
  // The plan builder's benchmark slot: a fresh empty value (true) or emptied (false).
  virtual void bench_slot(bool fresh) = 0;
  // Builds the test console of k channels on `kept` and opens it muted as "Benchmark";
  // the builder's error text when it cannot.
  virtual std::optional<std::string> open_test_session(std::uint16_t k,
                                                       const proto::MixerState& kept) = 0;
  virtual bool load_mute_over() = 0;
  virtual bool all_chains_running() = 0;
  virtual bool stream_running() = 0;
  // Flushes the device's pending counters into its event queue.
  virtual void cut() = 0;
  virtual std::vector<perf::Event> take_events() = 0;
  virtual void clear_stalls() = 0;
  // The output peaks start again from now and stay metered: the owner's meter reports then
  // bring the runner's `levels_seen` and `loudest`.
  virtual void restart_level_watch() = 0;
  // Restoring: the kept session opened muted again, or (a session soak) the plug-in settings
  // that changed during it given back to the pool, and the pool brought in line.
  virtual void open_kept(const proto::MixerState& kept) = 0;
  virtual void give_back_states(const proto::PluginStates& states) = 0;
  // The fixed part of a result (clock, rate, build, machine, thermal pair…).
  virtual proto::BenchResult rig_result(const Runner& runner, std::uint64_t unix_now) = 0;
  virtual std::optional<proto::MemoryLoad> memory_now() = 0;
  // Writes a result file through the disk thread; logs when it can't be made into text.
  virtual void save(std::string_view stem, const proto::BenchResult& result) = 0;
  // State changes and notices go out through here.
  virtual void emit(proto::Delta delta) = 0;
  // The owner's last saved copy becomes the current state's saved form.
  virtual void saved_is_current() = 0;
};

// One tick; drops the runner when the run has ended.
void bench_tick(std::optional<Runner>& slot, Rig& rig, std::uint64_t unix_now, Ns now);

// Ends a running soak (once) with `end`: a last snapshot, the record's end, its result saved
// and taken as the outcome.
void finish_soak(Runner& r, Rig& rig, proto::SoakEnd end, std::uint64_t unix_now, Ns now);
// The engine shuts down during a run.
void soak_shut_down(Runner& r, Rig& rig, std::uint64_t unix_now, Ns now);
std::optional<proto::BenchResult> soak_result(const Runner& r, Rig& rig, std::uint64_t unix_now);

}  // namespace engine::benchmark
