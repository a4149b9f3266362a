#include "src/engine/owner/bench_rig.hpp"

#include "api/src/client/mtime.hpp"
#include "src/engine/net/discover.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/rt/cpu.hpp"
#include "src/engine/benchmark/checks.hpp"
#include "src/engine/benchmark/test_session.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/owner/bench_files.hpp"
#include "src/engine/owner/core.hpp"
#include "src/engine/owner/log.hpp"
#include "src/engine/owner/meter_frame.hpp"
#include "src/engine/owner/parts.hpp"
#include "src/engine/owner/port/records.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/owner/sandbox_part.hpp"
#include "src/engine/owner/session_desk.hpp"
#include "src/engine/perf/sampler.hpp"
#include "src/engine/perf/system.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/records/sessions/one_line.hpp"
#include "src/serde/api.hpp"
#include "src/serde/overloaded.hpp"
#include "src/serde/utf8.hpp"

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

serde::Result<std::string> bench_file_text(const proto::BenchSpec& spec) {
  return serde::to_text(spec, serde::Layout::Compact);
}

serde::Result<std::string> bench_file_text(const proto::BenchResult& result) {
  return serde::to_text(result, serde::Layout::Compact);
}

// ----- the rig -----

const proto::MixerState& OwnerRig::state() const {
  return o_.state;
}

std::uint8_t OwnerRig::p_cores() const {
  static const std::uint8_t cores =
      static_cast<std::uint8_t>(std::min<unsigned>(rt::performance_cores().value_or(0), 255));
  return cores;
}

// What a session save adds to the state: the pool's settings and the templates' full files.
proto::MixerState OwnerRig::with_states() {
  return o_.sessions->desk().live_with_states();
}

void OwnerRig::autosave(const proto::MixerState& state) {
  if (o_.ports.files) o_.ports.files->autosave(state);
}

void OwnerRig::set_bench_mute(bool on) {
  // The benchmark's run, ladder or soak: its outputs muted, the machine's stalls watched.
  o_.device->set_bench_mute(on);
  o_.device->set_stall_watch(on);
}

bool OwnerRig::outputs_silent() {
  const auto* d = o_.device->duplex();
  return !d || d->shared->mute_reached.load(std::memory_order_acquire) != 0;
}

// The slot is the plan's benchmark value: every plan built while it is set carries it.
void OwnerRig::bench_slot(bool fresh) {
  o_.plan->records().noise = fresh ? std::make_shared<std::atomic<std::uint64_t>>(0) : nullptr;
  o_.plan->ask_rebuild();
  o_.sync_plan();
}

std::optional<std::string> OwnerRig::open_test_session(std::uint16_t k,
                                                       const proto::MixerState& kept) {
  const proto::BenchSpec spec = bench_.runner() ? bench_.runner()->spec : proto::BenchSpec{};
  auto built = benchmark::test_session(k, kept, spec);
  if (!built) return std::move(built.error());
  built->session.name = benchmark::kTestSession;
  open_muted(std::move(*built));
  return std::nullopt;
}

bool OwnerRig::load_mute_over() {
  return !o_.sessions->desk().load_muted();
}

// Without a plug-in pool every chain there is runs.
bool OwnerRig::all_chains_running() {
  const auto* pool = o_.sandbox->pool();
  return !pool || pool->all_chains_running(o_.state);
}

bool OwnerRig::stream_running() {
  return o_.device->duplex() != nullptr;
}

void OwnerRig::cut() {
  o_.device->cut();
}

std::vector<perf::Event> OwnerRig::take_events() {
  std::vector<perf::Event> out;
  for (const auto& e : std::exchange(o_.clock_events, {})) out.push_back(perf::from_device(e));
  for (const auto& e : o_.device->take_events()) out.push_back(perf::from_device(e));
  return out;
}

void OwnerRig::clear_stalls() {
  o_.device->clear_stalls();
}

// Every output peak starts again from now, and the outputs stay metered for the next 3 s.
void OwnerRig::restart_level_watch() {
  auto& meters = o_.plan->records().output_meters;
  if (meters.peaks)
    for (auto& p : *meters.peaks) (void)p.take();
  o_.plan->watch_outputs(o_.now_ns());
}

void OwnerRig::open_kept(const proto::MixerState& kept) {
  open_muted(kept);
}

// A soak of the user's own session: the plug-ins whose settings changed get back the ones
// they had before.
void OwnerRig::give_back_states(const proto::PluginStates& states) {
  auto* pool = o_.sandbox->pool();
  if (!pool) return;
  if (const auto refused = pool->load_states(states, false, 0))
    log().warn("plugin settings too large to keep: {}", refused);
  o_.sandbox->reconcile();
}

proto::BenchResult OwnerRig::rig_result(const benchmark::Runner& runner, std::uint64_t unix_now) {
  benchmark::RigFacts facts;
  facts.p_cores = p_cores();
  facts.auto_workers = rt::auto_threads().workers;
  facts.exe_mtime = api::client::exe_mtime();
  facts.now = o_.now_ns();
  return benchmark::rig_result(runner, o_.state, facts, unix_now);
}

std::optional<proto::MemoryLoad> OwnerRig::memory_now() {
  static const perf::Host host = perf::system_host();
  return perf::memory_now(
      host, o_.sandbox->pool() ? o_.sandbox->pool()->process_list() : perf::ProcessList{});
}

void OwnerRig::save(std::string_view stem, const proto::BenchResult& result) {
  auto text = bench_file_text(result);
  if (!text) {
    if (stem == benchmark::kSoakStem)
      log().warn("the soak's record not saved: {}", text.error());
    else
      log().warn("the benchmark's result not saved: {}", text.error());
    return;
  }
  o_.write_config(stem == benchmark::kSoakStem ? kSoakFile : kBenchFile, std::move(*text));
}

void OwnerRig::emit(proto::Delta delta) {
  o_.emit(std::move(delta));
}

// The restore is not a change that needs autosaving.
void OwnerRig::saved_is_current() {
  o_.autosaved = proto::saved(o_.state);
}

void OwnerRig::open_muted(proto::MixerState next) {
  log().info("session opened session={} strips={}", next.session.name.value_or(""),
             next.strips.size());
  // Mute All survives the open, as for any session opened.
  next.mute_all = o_.state.mute_all;
  o_.held.reset();
  ++o_.generation;
  // The pool holds every template's full file: the opened session's replace those before.
  o_.sandbox->set_templates(next.templates);
  o_.emit(proto::delta::Loaded{std::make_shared<const proto::MixerState>(std::move(next))});
  o_.sessions->desk().switched();
}

// ----- the owner's benchmark -----

BenchPart::BenchPart(OwnerCore& h) : h_(h), rig_(h, *this) {}

void BenchPart::save_spec(const proto::BenchSpec& spec) {
  auto text = bench_file_text(spec);
  if (!text) {
    log().warn("the benchmark's plugins not saved: {}", text.error());
    return;
  }
  h_.write_config(kSpecFile, std::move(*text));
}

bool BenchPart::request(Req& req) {
  auto* c = std::get_if<req::Command>(&req);
  if (!c) return false;
  return serde::visit_some(
             c->command,
             [&](const proto::cmd::StartBenchmark& b) {
               start(b.spec);
               return true;
             },
             [&](const proto::cmd::SetBenchSpec& b) {
               set_spec(b.spec);
               return true;
             },
             [&](const proto::cmd::CancelBenchmark&) {
               cancel();
               return true;
             })
      .value_or(false);
}

void BenchPart::tick(TickStep step) {
  if (step == TickStep::Benchmark) tick_step();
  if (step == TickStep::BenchEnd) end_step();
}

const benchmark::Runner* BenchPart::runner() const {
  return runner_ ? &*runner_ : nullptr;
}

bool BenchPart::gate(const Req& req) {
  if (!runner_) return true;
  if (!bench_gate_passes(req)) {
    log().info("dropped: a benchmark is running req={}", req_tag(req));
    return false;
  }
  const auto* c = std::get_if<req::Command>(&req);
  benchmark::Runner& r = *runner_;
  if (c && native(c->command) && r.kept) {
    // The network's names and flows are the user's: the session that comes back keeps them.
    proto::Outcome out = proto::guarded_delta_for(*r.kept, c->command);
    if (out.refused()) {
      log().warn("a controller change not kept through the benchmark: {}", out.refusal());
    } else if (out.has_delta()) {
      proto::apply(*r.kept, out.delta());
      if (h_.ports.files) h_.ports.files->autosave(proto::saved(*r.kept));
    }
  }
  return true;
}

void BenchPart::start(proto::BenchSpec spec) {
  benchmark::cap_bench_kinds(spec);
  benchmark::StartBlocks blocks;
  blocks.load_pending =
      h_.sessions->desk().load_muted() || h_.sessions->desk().pending_switch().has_value();
  blocks.plugins_loading = h_.sandbox->busy();
  blocks.one_core = h_.device->one_core();
  if (auto why = benchmark::bench_refusal(h_.state, spec, blocks)) {
    h_.notice(fmt::format("Benchmark not started: {}", *why));
    return;
  }
  log().info("benchmark started plugins={} mode={} soak_k={} soak_secs={} soak_session={}",
             spec.plugins.size(), serde::to_debug(spec.mode), spec.soak_k, spec.soak_secs,
             spec.soak_session);
  // The settings that come back are the ones the run keeps aside half a second later.
  if (auto* pool = h_.sandbox->pool())
    for (const auto& s : h_.state.strips) pool->capture_now(s.id);
  // Whatever was on its way into the console belongs to the session now set aside.
  ++h_.generation;
  h_.held.reset();
  save_spec(spec);
  benchmark::Runner r(spec, perf::unix_now(), h_.state.thermal, host_name(), h_.now_ns());
  if (spec.mode == proto::BenchMode::Soak && spec.soak_session) r.soak_k = plain_strips(h_.state);
  // A bounded run (a test's) tops the ladder lower; its result says it held there, capped.
  if (spec.top && proto::ladder_top_fits(*spec.top)) {
    r.ladder = benchmark::Ladder(*spec.top);
    log().info("benchmark ladder topped at {}", *spec.top);
  }
  runner_.emplace(std::move(r));
  auto next = std::make_shared<proto::Benchmark>(h_.state.benchmark);
  next->run = runner_->wire();
  h_.emit(proto::delta::Benchmark{std::move(next)});
}

void BenchPart::set_spec(proto::BenchSpec spec) {
  benchmark::cap_bench_kinds(spec);
  const proto::Outcome check = proto::guarded_delta_for(h_.state, proto::cmd::SetBenchSpec{spec});
  if (check.refused()) {
    h_.notice(fmt::format("Not done: {}", check.refusal()));
    return;
  }
  if (h_.state.benchmark.last_spec == spec) return;
  save_spec(spec);
  auto next = std::make_shared<proto::Benchmark>(h_.state.benchmark);
  next->last_spec = std::move(spec);
  h_.emit(proto::delta::Benchmark{std::move(next)});
}

void BenchPart::cancel() {
  if (!runner_) return;
  log().info("benchmark cancelled");
  runner_->fail("cancelled");
}

// The tick's benchmark step: the run's events to its meter, then the run's own step.
void BenchPart::tick_step() {
  auto& slot = runner_;
  const bool was = slot.has_value();
  std::uint64_t wall = perf::unix_now();
  const std::uint64_t now = h_.now_ns();
  if (was) {
    std::vector<device::Event> clock = std::exchange(h_.clock_events, {});
    for (auto& e : h_.device->take_events()) clock.push_back(std::move(e));
    const std::uint8_t cores = rig_.p_cores();
    slot->meter.sampler().set_plugin_flag(!h_.sandbox->busy());
    const std::function<void(const perf::Event&)> to_meter = [&](const perf::Event& e) {
      slot->meter.on_event(e, wall, now, h_.state, cores);
    };
    if (h_.ports.bench_follow)
      h_.ports.bench_follow(clock, wall, to_meter);
    else
      for (const auto& e : clock) to_meter(perf::from_device(e));
  }
  benchmark::bench_tick(slot, rig_, wall, now);
  ticked_run_ = was;
}

// After the run's own step, timed apart from it: a run that just ended, then the load watch.
void BenchPart::end_step() {
  const bool was = std::exchange(ticked_run_, false);
  if (was && runner_) return;
  const std::uint64_t wall = perf::unix_now();
  if (was) {
    // What the device counted up to the end of the run moves the live baselines only.
    h_.device->cut();
    std::vector<device::Event> clock = std::exchange(h_.clock_events, {});
    for (auto& e : h_.device->take_events()) clock.push_back(std::move(e));
    if (h_.ports.bench_ended) h_.ports.bench_ended(clock, wall);
    // The console that plays now is a change like any load: its glitches are the window's.
    h_.loads->open_window("benchmark");
  }
  if (!h_.benching()) h_.loads->step();
}

// A meter turn while a run goes on: the run's sampler takes the plug-in loads, and the
// loudest output of the frame raises the run's maximum while the outputs are metered (the
// restore's level watch keeps them so).
void BenchPart::levels(const proto::Meters& frame) {
  if (!runner_) return;
  benchmark::Runner& r = *runner_;
  r.meter.sampler().fold_loads(frame.load);
  const auto top = loudest_output(frame);
  if (!top) return;
  r.levels_seen = true;
  r.loudest = std::max(r.loudest, *top);
}

void BenchPart::shut_down() {
  if (!runner_) return;
  benchmark::soak_shut_down(*runner_, rig_, perf::unix_now(), h_.now_ns());
}

// The kept state carries the settings taken when the run began; the pool's settings now
// belong to the test console.
proto::MixerState BenchPart::leaving() const {
  if (runner_ && runner_->kept) return proto::saved(*runner_->kept);
  return h_.sessions->desk().with_states();
}

}  // namespace engine
