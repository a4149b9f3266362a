#pragma once
// The owner's part for a benchmark run: the one optional runner and the engine as the driver
// reaches it (`benchmark::Rig`), plus the gate that keeps the console still while it runs.

#include <cstdint>
#include <optional>
#include <string>

#include "src/engine/benchmark/driver.hpp"
#include "src/engine/benchmark/runner.hpp"
#include "src/engine/owner/core.hpp"
#include "src/engine/owner/part.hpp"
#include "src/engine/owner/req.hpp"
#include "src/serde/result.hpp"

namespace engine {

class BenchPart;

// Whether `req` may run while a benchmark does: the console may not change under the
// measurement, so only what watches, ends the run or leaves the engine passes, with the
// controller names and flows (they belong to the network, not to the console).
bool bench_gate_passes(const Req& req);

// The strips a soak of the user's own session measures: neither send strips, template
// editors nor control strips; at most 65535.
std::uint16_t plain_strips(const proto::MixerState& state);

// The computer's network host name as text; bytes that are not UTF-8 become U+FFFD.
std::string host_name();

// A benchmark set-up or result as its file holds it: one compact line, or the writer's error.
serde::Result<std::string> bench_file_text(const proto::BenchSpec& spec);
serde::Result<std::string> bench_file_text(const proto::BenchResult& result);

class OwnerRig final : public benchmark::Rig {
 public:
  OwnerRig(OwnerCore& hub, BenchPart& bench) : o_(hub), bench_(bench) {}

  const proto::MixerState& state() const override;
  std::uint8_t p_cores() const override;
  proto::MixerState with_states() override;
  void autosave(const proto::MixerState& state) override;
  void set_bench_mute(bool on) override;
  bool outputs_silent() override;
  void bench_slot(bool fresh) override;
  std::optional<std::string> open_test_session(std::uint16_t k,
                                               const proto::MixerState& kept) override;
  bool load_mute_over() override;
  bool all_chains_running() override;
  bool stream_running() override;
  void cut() override;
  std::vector<perf::Event> take_events() override;
  void clear_stalls() override;
  void restart_level_watch() override;
  void open_kept(const proto::MixerState& kept) override;
  void give_back_states(const proto::PluginStates& states) override;
  proto::BenchResult rig_result(const benchmark::Runner& runner, std::uint64_t unix_now) override;
  std::optional<proto::MemoryLoad> memory_now() override;
  void save(std::string_view stem, const proto::BenchResult& result) override;
  void emit(proto::Delta delta) override;
  void saved_is_current() override;

 private:
  // Opens `next` muted as a session switch every client receives.
  void open_muted(proto::MixerState next);

  OwnerCore& o_;
  BenchPart& bench_;
};

// The benchmark's part of the owner: the runner while one runs, its rig, the commands that
// start, set up and cancel a run, its tick step and its share of the meter turn.
class BenchPart final : public Part {
 public:
  explicit BenchPart(OwnerCore& h);

  // Whether `req` may run now; false drops it, logged.
  bool gate(const Req& req);
  bool running() const { return runner_.has_value(); }
  const benchmark::Runner* runner() const;
  // A meter frame while a run goes on: its plug-in loads and its loudest output.
  void levels(const proto::Meters& frame);
  void shut_down();
  // The state the shut-down autosaves: the user's own while a run keeps it aside.
  proto::MixerState leaving() const;

  bool request(Req& req) override;
  void tick(TickStep step) override;

 private:
  void start(proto::BenchSpec spec);
  void set_spec(proto::BenchSpec spec);
  // Writes the set-up's file, or logs why it can't.
  void save_spec(const proto::BenchSpec& spec);
  void cancel();
  void tick_step();
  void end_step();

  OwnerCore& h_;
  std::optional<benchmark::Runner> runner_;
  OwnerRig rig_;
  // A run went on at this tick's benchmark step.
  bool ticked_run_ = false;
};

}  // namespace engine
