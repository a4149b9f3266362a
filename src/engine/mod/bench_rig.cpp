#include "src/engine/mod/bench_rig.hpp"

#include "api/src/client/mtime.hpp"
#include "src/engine/net/discover.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/rt/cpu.hpp"
#include "src/engine/benchmark/checks.hpp"
#include "src/engine/benchmark/test_session.hpp"
#include "src/engine/mod/bench_files.hpp"
#include "src/engine/mod/log.hpp"
#include "src/engine/mod/meter_frame.hpp"
#include "src/engine/mod/owner.hpp"
#include "src/engine/mod/port/records.hpp"
#include "src/engine/perf/sampler.hpp"
#include "src/engine/perf/system.hpp"
#include "src/engine/plan/rt.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/records/sessions/one_line.hpp"
#include "src/serde/api.hpp"
#include "src/serde/utf8.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/mod/req.hpp"
#include "src/engine/mod/session_desk.hpp"
#include "src/proto/check/check.hpp"

namespace engine {

namespace {

template <class... C>
bool command_is(const proto::Command& c) {
  return (std::holds_alternative<C>(c) || ...);
}

// The controller commands that also reach the user's kept session.
bool native(const proto::Command& c) {
  return command_is<proto::cmd::SetNativeSubs, proto::cmd::SetNativeFlows,
                    proto::cmd::SetNativeName>(c);
}

template <class T>
std::optional<std::string> compact(const T& value) {
  auto text = serde::to_text(value, serde::Layout::Compact);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

bool bench_gate_passes(const Req& req) {
  if (const auto* c = std::get_if<req::Command>(&req))
    return native(c->command) ||
           command_is<proto::cmd::WatchPerf, proto::cmd::StartBenchmark,
                      proto::cmd::CancelBenchmark, proto::cmd::UiLost, proto::cmd::CloseEditor,
                      proto::cmd::PlaceEditor, proto::cmd::Shutdown>(c->command);
  // What would load a session, a scene or strip files into the console.
  if (std::holds_alternative<req::SwitchDue>(req) || std::holds_alternative<req::PartialDue>(req) ||
      std::holds_alternative<req::StripCopyDue>(req))
    return false;
  if (const auto* d = std::get_if<req::Disk>(&req)) {
    if (std::holds_alternative<session::reply::StripFileReady>(d->reply)) return false;
    // A failure is still told; a loaded state is not taken over.
    if (const auto* l = std::get_if<session::reply::SessionLoaded>(&d->reply))
      return !l->result.has_value();
  }
  return true;
}

std::uint16_t plain_strips(const proto::MixerState& state) {
  const auto n = std::count_if(state.strips.begin(), state.strips.end(),
                               [](const proto::Strip& s) { return s.is_ordinary(); });
  return static_cast<std::uint16_t>(std::min<std::ptrdiff_t>(n, 65535));
}

std::string host_name() {
  return net::host_name();
}

std::optional<std::string> bench_file_text(const proto::BenchSpec& spec) {
  return compact(spec);
}

std::optional<std::string> bench_file_text(const proto::BenchResult& result) {
  return compact(result);
}

// ----- the rig -----

const proto::MixerState& OwnerRig::state() const {
  return o_.state_;
}

std::uint8_t OwnerRig::p_cores() const {
  static const std::uint8_t cores =
      static_cast<std::uint8_t>(std::min<unsigned>(rt::performance_cores().value_or(0), 255));
  return cores;
}

proto::MixerState OwnerRig::with_states() {
  return o_.with_pool_states(o_.state_);
}

void OwnerRig::autosave(const proto::MixerState& state) {
  if (o_.ports_.files) o_.ports_.files->autosave(state);
}

void OwnerRig::set_bench_mute(bool on) {
  o_.device_->set_bench_mute(on);
}

bool OwnerRig::outputs_silent() {
  const auto* d = o_.device_->duplex();
  return !d || d->shared->mute_reached.load(std::memory_order_acquire) != 0;
}

// The slot is the plan's benchmark value: every plan built while it is set carries it.
void OwnerRig::bench_slot(bool fresh) {
  o_.plan_->records().noise = fresh ? std::make_shared<std::atomic<std::uint64_t>>(0) : nullptr;
  o_.plan_->ask_rebuild();
  o_.sync_plan();
}

std::optional<std::string> OwnerRig::open_test_session(std::uint16_t k,
                                                       const proto::MixerState& kept) {
  const proto::BenchSpec spec =
      o_.bench_ && o_.bench_->runner ? o_.bench_->runner->spec : proto::BenchSpec{};
  auto built = benchmark::test_session(k, kept, spec);
  if (!built) return std::move(built.error());
  built->session.name = benchmark::kTestSession;
  open_muted(std::move(*built));
  return std::nullopt;
}

bool OwnerRig::load_mute_over() {
  return !o_.sessions_->load_muted();
}

// Without a plug-in pool every chain there is runs.
bool OwnerRig::all_chains_running() {
  return !o_.pool_ || o_.pool_->all_chains_running(o_.state_);
}

bool OwnerRig::stream_running() {
  return o_.device_->duplex() != nullptr;
}

void OwnerRig::cut() {
  o_.device_->cut();
}

std::vector<perf::Event> OwnerRig::take_events() {
  std::vector<perf::Event> out;
  for (const auto& e : std::exchange(o_.clock_events_, {})) out.push_back(perf::from_device(e));
  for (const auto& e : o_.device_->take_events()) out.push_back(perf::from_device(e));
  return out;
}

void OwnerRig::clear_stalls() { o_.device_->clear_stalls(); }

// Every output peak starts again from now, and the outputs stay metered for the next 3 s.
void OwnerRig::restart_level_watch() {
  auto& meters = o_.plan_->records().output_meters;
  if (meters.peaks)
    for (auto& p : *meters.peaks) (void)p.take();
  o_.plan_->watch_outputs(o_.now_ns());
}

void OwnerRig::open_kept(const proto::MixerState& kept) {
  open_muted(kept);
}

// A soak of the user's own session: every plug-in gets the settings it had before.
void OwnerRig::give_back_states(const proto::MixerState& kept) {
  if (!o_.pool_) return;
  if (const auto refused = o_.pool_->load_states(kept.plugin_states, false, 0))
    log().warn("plugin settings too large to keep: {}", refused);
  o_.reconcile_pool();
}

proto::BenchResult OwnerRig::rig_result(const benchmark::Runner& runner, std::uint64_t unix_now) {
  benchmark::RigFacts facts;
  facts.p_cores = p_cores();
  facts.auto_workers = rt::auto_threads().workers;
  facts.exe_mtime = api::client::exe_mtime();
  facts.now = o_.now_ns();
  return benchmark::rig_result(runner, o_.state_, facts, unix_now);
}

std::optional<proto::MemoryLoad> OwnerRig::memory_now() {
  static const perf::Host host = perf::system_host();
  return perf::memory_now(host, o_.pool_ ? o_.pool_->process_list() : perf::ProcessList{});
}

void OwnerRig::save(std::string_view stem, const proto::BenchResult& result) {
  if (auto text = bench_file_text(result))
    o_.write_config(stem, std::move(*text));
  else
    log().warn("benchmark result not saved: {}", stem);
}

void OwnerRig::emit(proto::Delta delta) {
  o_.emit(std::move(delta));
}

// The restore is not a change that needs autosaving.
void OwnerRig::saved_is_current() {
  o_.autosaved_ = proto::saved(o_.state_);
}

void OwnerRig::open_muted(proto::MixerState next) {
  log().info("session opened session={} strips={}", next.session.name.value_or(""),
             next.strips.size());
  // Mute All survives the open, as for any session opened.
  next.mute_all = o_.state_.mute_all;
  o_.held_.reset();
  ++o_.generation_;
  o_.emit(proto::delta::Loaded{std::make_shared<const proto::MixerState>(std::move(next))});
  o_.sessions_->switched();
}

// ----- the owner's benchmark -----

bool Owner::benching() const {
  return (bench_ && bench_->runner) || (ports_.benchmark_running && ports_.benchmark_running());
}

const benchmark::Runner* Owner::bench_runner() const {
  return bench_ && bench_->runner ? &*bench_->runner : nullptr;
}

bool Owner::bench_gate(const Req& req) {
  if (!bench_ || !bench_->runner) return true;
  if (!bench_gate_passes(req)) {
    log().info("dropped: a benchmark is running req={}", req_tag(req));
    return false;
  }
  const auto* c = std::get_if<req::Command>(&req);
  benchmark::Runner& r = *bench_->runner;
  if (c && native(c->command) && r.kept) {
    // The network's names and flows are the user's: the session that comes back keeps them.
    proto::Outcome out = proto::guarded_delta_for(*r.kept, c->command);
    if (out.refused()) {
      log().warn("a controller change not kept through the benchmark: {}", out.refusal());
    } else if (out.has_delta()) {
      proto::apply(*r.kept, out.delta());
      if (ports_.files) ports_.files->autosave(proto::saved(*r.kept));
    }
  }
  return true;
}

void Owner::write_config(std::string_view stem, std::string text) {
  if (!ports_.files) return;
  ports_.files->send(
      session::Io{session::job::Write{ports_.files->dir() / std::string(stem), text + "\n"}});
}

void Owner::start_benchmark(proto::BenchSpec spec) {
  benchmark::cap_bench_kinds(spec);
  benchmark::StartBlocks blocks;
  blocks.load_pending = sessions_->load_muted() || sessions_->pending_switch().has_value();
  blocks.plugins_loading = plugins_busy();
  blocks.one_core = device_->one_core();
  if (auto why = benchmark::bench_refusal(state_, spec, blocks)) {
    notice(fmt::format("Benchmark not started: {}", *why));
    return;
  }
  log().info("benchmark started plugins={} mode={} soak_k={} soak_secs={} soak_session={}",
             spec.plugins.size(), serde::to_debug(spec.mode), spec.soak_k, spec.soak_secs,
             spec.soak_session);
  // The settings that come back are the ones the run keeps aside half a second later.
  if (pool_)
    for (const auto& s : state_.strips) pool_->capture_now(s.id);
  // Whatever was on its way into the console belongs to the session now set aside.
  ++generation_;
  held_.reset();
  if (auto text = bench_file_text(spec)) write_config(kSpecFile, std::move(*text));
  benchmark::Runner r(spec, perf::unix_now(), state_.thermal, host_name(), now_ns());
  if (spec.mode == proto::BenchMode::Soak && spec.soak_session) r.soak_k = plain_strips(state_);
  bench_->runner.emplace(std::move(r));
  auto next = std::make_shared<proto::Benchmark>(state_.benchmark);
  next->run = bench_->runner->wire();
  next->last_spec = std::move(spec);
  emit(proto::delta::Benchmark{std::move(next)});
}

void Owner::set_bench_spec(proto::BenchSpec spec) {
  benchmark::cap_bench_kinds(spec);
  const proto::Outcome check = proto::guarded_delta_for(state_, proto::cmd::SetBenchSpec{spec});
  if (check.refused()) {
    notice(fmt::format("Not done: {}", check.refusal()));
    return;
  }
  if (state_.benchmark.last_spec == spec) return;
  if (auto text = bench_file_text(spec)) write_config(kSpecFile, std::move(*text));
  auto next = std::make_shared<proto::Benchmark>(state_.benchmark);
  next->last_spec = std::move(spec);
  emit(proto::delta::Benchmark{std::move(next)});
}

void Owner::cancel_benchmark() {
  if (!bench_->runner) return;
  log().info("benchmark cancelled");
  bench_->runner->fail("cancelled");
}

// The tick's benchmark stretch: the run's events to its meter, the run's own step, then the
// load watch once no run is left.
void Owner::bench_tick_step() {
  auto& slot = bench_->runner;
  const bool was = slot.has_value();
  std::uint64_t wall = perf::unix_now();
  const std::uint64_t now = now_ns();
  if (was) {
    std::vector<device::Event> clock = std::exchange(clock_events_, {});
    for (auto& e : device_->take_events()) clock.push_back(std::move(e));
    const std::uint8_t cores = bench_->rig.p_cores();
    slot->meter.sampler().set_plugin_flag(!plugins_busy());
    const std::function<void(const perf::Event&)> to_meter = [&](const perf::Event& e) {
      slot->meter.on_event(e, wall, now, state_, cores);
    };
    if (ports_.bench_follow)
      ports_.bench_follow(clock, wall, to_meter);
    else
      for (const auto& e : clock) to_meter(perf::from_device(e));
  }
  benchmark::bench_tick(slot, bench_->rig, wall, now);
  if (was && slot) return;
  wall = perf::unix_now();
  if (was) {
    // What the device counted up to the end of the run moves the live baselines only.
    device_->cut();
    std::vector<device::Event> clock = std::exchange(clock_events_, {});
    for (auto& e : device_->take_events()) clock.push_back(std::move(e));
    if (ports_.bench_ended) ports_.bench_ended(clock, wall);
    // The console that plays now is a change like any load: its glitches are the window's.
    open_load_window("benchmark");
  }
  if (!benching()) step_loads();
}

// A meter turn while a run goes on: the run's sampler takes the plug-in loads, and the
// loudest output of the frame raises the run's maximum while the outputs are metered (the
// restore's level watch keeps them so).
void Owner::bench_levels(const proto::Meters& frame) {
  if (!bench_ || !bench_->runner) return;
  benchmark::Runner& r = *bench_->runner;
  r.meter.sampler().fold_loads(frame.load);
  const auto top = loudest_output(frame);
  if (!top) return;
  r.levels_seen = true;
  r.loudest = std::max(r.loudest, *top);
}

void Owner::bench_shut_down() {
  if (!bench_->runner) return;
  benchmark::soak_shut_down(*bench_->runner, bench_->rig, perf::unix_now(), now_ns());
}

// The kept state carries the settings taken when the run began; the pool's settings now
// belong to the test console.
proto::MixerState Owner::leaving() const {
  if (bench_ && bench_->runner && bench_->runner->kept) return proto::saved(*bench_->runner->kept);
  return with_pool_states(proto::saved(state_));
}

}  // namespace engine
