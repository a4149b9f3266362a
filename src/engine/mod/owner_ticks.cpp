// The owner's ticks, its meter turn, its disk replies and shutdown: apart from owner.cpp and
// owner_commands.cpp, so each compiles in a part of the memory.
#include "src/engine/mod/owner.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/rt/cpu.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/analyser/analyser.hpp"
#include "src/engine/device/view.hpp"
#include "src/engine/mod/bench_files.hpp"
#include "src/engine/mod/bench_rig.hpp"
#include "src/engine/mod/log.hpp"
#include "src/engine/mod/meter_frame.hpp"
#include "src/engine/mod/follower_devices.hpp"
#include "src/engine/mod/preamps.hpp"
#include "src/engine/mod/promotion.hpp"
#include "src/engine/mod/thermal.hpp"
#include "src/serde/overloaded.hpp"
#include "src/engine/net/ctrl.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/meter_read.hpp"
#include "src/engine/plan/rt.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/wire/hello.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/serde/api.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/chan/latest.hpp"
#include "src/engine/mod/load_steps.hpp"
#include "src/engine/mod/req.hpp"
#include "src/engine/mod/session_desk.hpp"
#include "src/proto/check/check.hpp"

namespace engine {

using namespace std::chrono_literals;

void Owner::subscribe(OneShot<Subscription>::Reply reply, std::uint64_t conn) {
  // The line and the receiver in this one turn: no delta falls between them.
  // The start-up message holds only while the Mute All it explains stays on.
  if (!state_.mute_all) start_message_.reset();
  std::optional<std::string> message = start_message_;
  if (const auto n = ports_.files ? ports_.files->newer_autosave() : std::nullopt)
    message = fmt::format(
        "The last autosave is from a newer Corvalune (protocol {}, this one {}): it is kept for "
        "that build, and this one autosaves beside it. Save your session by hand to open it in "
        "the other build",
        *n, proto::kProtocol);
  reply.send(Subscription{snapshots_.of(state_), deltas_.subscribe(conn), std::move(message)});
}

// The 500 ms tick: one ordered list of steps; later steps read what earlier ones changed.
void Owner::tick() {
  Lap lap(now_());
  step("device");
  device_tick();
  {
    auto events = device_->take_events();
    // Without performance records or a run's meter nobody counts them.
    if (ports_.perf || benching())
      clock_events_.insert(clock_events_.end(), events.begin(), events.end());
    else
      (void)device_->take_net_events();
  }
  lap.mark("device", now_());
  step("consoles");
  if (preamps_) preamps_->announce(state_, [&](proto::Delta d) { emit(std::move(d)); });
  step("playback end");
  step("player detach");
  player_tick();
  step("recorder");
  recorder_tick();
  step("clock bookkeeping");
  step("clock takeover");
  clock_takeover_tick();
  step("removing");
  held_tick();
  lap.mark("removing", now_());
  step("device list");
  device_list_tick();
  step("followers");
  if (followers_)
    followers_->tick(state_, benching(),
                     [&](proto::Delta d) { emit(std::move(d)); });
  step("link status");
  step("recent texts");
  if (followers_) followers_->forget_texts(now_());
  step("link notices");
  if (followers_) followers_->link_notices(now_(), [&](proto::Delta d) { emit(std::move(d)); });
  step("link renames");
  if (followers_) {
    // A far end's change passes the checks a client's command does before it runs.
    const FollowerDevices::CommandPort port{
        [&](const proto::Command& c) -> std::optional<std::string> {
          auto out = proto::guarded_delta_for(state_, c);
          if (out.refused()) return std::string(out.refusal());
          return std::nullopt;
        },
        [&](const proto::Command& c) -> std::optional<std::string> {
          if (command(c) == Ran::Refused) return std::string("the command was refused");
          return std::nullopt;
        }};
    followers_->renames(state_, port);
    step("far-end changes");
    followers_->far_end_changes(state_, port, [&](proto::Delta d) { emit(std::move(d)); },
                                now_());
  } else {
    step("far-end changes");
  }
  lap.mark("secondaries", now_());
  step("sandbox");
  // Watches the UI stopped asking for lapse; ghosts go once their fades have played.
  pool_tick();
  plan_->lapse_watches(state_, now_ns());
  finish_matches();
  lap.mark("sandbox tick", now_());
  reconcile_pool();
  lap.mark("reconcile", now_());
  hand_over(plan_->expire_ghosts());
  lap.mark("ghosts", now_());
  sessions_->template_tick();
  step("autosave");
  autosave_tick();
  lap.mark("autosave", now_());
  step("thermal");
  thermal_tick();
  lap.mark("thermal", now_());
  step("session load");
  sessions_->loaded();
  step("benchmark and performance");
  bench_tick_step();
  if (ports_.headroom) {
    // Published in steps of 5 %: the figure moves every report, the state only on a change
    // the user would read.
    proto::Headroom h = ports_.headroom(device_->duplex() != nullptr);
    h.spare_pct = static_cast<std::int16_t>(h.spare_pct / 5 * 5);
    if (h != state_.headroom) emit(proto::delta::Headroom{h});
  }
  if (ports_.perf_report && now_() < perf_until_)
    ports_.perf_report(device_->duplex() != nullptr, now_ns(),
                       pool_ ? pool_->process_list() : sandbox::Pool::ProcessList{});
  lap.mark("benchmark", now_());
  step("preamps");
  if (!benching()) sync_preamps();
  step("report");
  lap.report("the tick", worst_meter_turn_, now_());
  worst_meter_turn_ = Lap::Duration::zero();
}

void Owner::clock_takeover_tick() {
  const auto at = now_();
  if (open_since_ && at - *open_since_ >= 10s) {
    tried_clocks_.clear();
    tried_retry_at_.reset();
  }
  if (!std::holds_alternative<proto::device_state::Lost>(state_.device_state)) return;
  const std::optional<std::string> wanted = wanted_clock(state_);
  const bool impatient = (wanted && device_->timeouts(*wanted) >= 3) || device_->losses() >= 4 ||
                         (lost_since_ && at - *lost_since_ >= 3s);
  // Healthy running followers are the candidates.
  const std::vector<std::string> candidates =
      followers_ ? followers_->candidates(state_) : std::vector<std::string>{};
  Promotion answer = promotion(state_, candidates, impatient, tried_clocks_);
  if (std::holds_alternative<promotion_answer::Unchanged>(answer)) {
    if (tried_clocks_.empty()) return;
    if (std::holds_alternative<promotion_answer::Unchanged>(
            promotion(state_, candidates, impatient, {})))
      return;
    // Every candidate held the clock already: they get it again only after 2 s.
    if (!tried_retry_at_) tried_retry_at_ = at + 2s;
    if (at < *tried_retry_at_) return;
    tried_clocks_.clear();
    tried_retry_at_.reset();
    answer = promotion(state_, candidates, impatient, tried_clocks_);
    if (std::holds_alternative<promotion_answer::Unchanged>(answer)) return;
  }
  if (wanted) tried_clocks_.insert(*wanted);
  tried_retry_at_.reset();
  const bool back = std::holds_alternative<promotion_answer::Back>(answer);
  const std::optional<std::string> next =
      back ? std::nullopt : std::optional(std::get<promotion_answer::Take>(answer).id);
  const std::string lost = device_label(state_, wanted);
  const std::string master = state_.device ? state_.device->name : std::string();
  const std::string clock = device_label(state_, back ? std::optional(state_.device->id) : next);
  log().warn("the clock device was lost: another one takes the clock lost={} clock={}", lost,
             clock);
  // The new clock id closes what ran and starts its open in this tick (follow_device).
  emit(proto::delta::ActingMaster{next});
  if (back)
    notice(fmt::format("{} lost: {}, the master, holds the clock again", lost, master));
  else
    notice(fmt::format("{} holds the clock now, for {}. Make {} the master again once it is back",
                       clock, lost, master));
}

void Owner::held_tick() {
  if (!held_ || now_() - held_at_ < 200ms) return;
  proto::Command command = std::move(*held_);
  held_.reset();
  // Checked first, so that a refusal here is logged and not shown as a client's.
  proto::Outcome check = proto::guarded_delta_for(state_, command);
  if (check.refused()) {
    log().warn("the removed devices stay in the list: {}", check.refusal());
    return;
  }
  (void)this->command(command);
}

void Owner::autosave_tick() {
  proto::MixerState saved = proto::saved(state_);
  if (benching()) return;
  const std::uint64_t changes = pool_changes();
  if (saved == autosaved_ && changes == autosaved_changes_) return;
  const auto at = now_();
  if (at - autosaved_at_ < 1s) return;
  // Plug-in settings join the copy from the pool, which holds them.
  if (ports_.files) ports_.files->autosave(with_pool_states(proto::saved(state_)));
  autosaved_ = std::move(saved);
  autosaved_changes_ = changes;
  autosaved_at_ = at;
}

void Owner::thermal_tick() {
  const proto::Thermal next = thermal_override_ ? *thermal_override_
                              : ports_.thermal  ? ports_.thermal()
                                                : read_thermal();
  const proto::Thermal before = state_.thermal;
  if (next == before) return;
  log().info("thermal state from={} to={}", serde::to_debug(before), serde::to_debug(next));
  emit(proto::delta::Thermal{next});
  if (auto text = proto::thermal_notice(before, next)) notice(std::move(*text));
}

void Owner::settings_follow_up() {
  const EnginePrefs now{state_.engine_threads, state_.plugin_processes, state_.intel_plugins};
  if (now == last_settings_) return;
  // Only what changed is copied: the file keeps what a safe start did not show.
  if (now.engine_threads != last_settings_.engine_threads)
    prefs_.engine_threads = now.engine_threads;
  if (now.plugin_processes != last_settings_.plugin_processes)
    prefs_.plugin_processes = now.plugin_processes;
  const bool intel_changed = now.intel_plugins != last_settings_.intel_plugins;
  if (intel_changed) prefs_.intel_plugins = now.intel_plugins;
  last_settings_ = now;
  if (intel_changed) scan_settings_changed();
  if (!ports_.files) return;
  std::string error;
  auto text = prefs_text(prefs_, &error);
  if (!text) {
    log().warn("engine settings not saved: {}", error);
    return;
  }
  ports_.files->send(
      session::Io{session::job::Write{ports_.files->dir() / kPrefsFile, std::move(*text)}});
}

void Owner::start_poll(bool on) {
  if (polling_) {
    poll_wanted_ = on;
    return;
  }
  polling_ = on;
  auto report = [sender = inbox_.sender()](std::optional<std::string> error) {
    (void)sender.post(req::RxPollDone{std::move(error)});
  };
  if (ports_.rx_poll) {
    ports_.rx_poll(on, std::move(report));
    return;
  }
  // The setting belongs to another system; the answer still comes from a thread, as there.
  std::thread([report = std::move(report)] {
    report("this system has no network input polling setting");
  }).detach();
}

// Reports in completion order could contradict the user's last choice: the latest wish runs
// once the thread before it has answered, unless that thread already applied it.
void Owner::poll_done(std::optional<std::string> error) {
  proto::NetworkInfo n = state_.network;
  n.rxpoll_error = error.value_or("");
  if (!(n == state_.network)) emit(proto::delta::Network{std::move(n)});
  const std::optional<bool> ran = polling_;
  polling_.reset();
  const std::optional<bool> next = poll_wanted_;
  poll_wanted_.reset();
  if (next && next != ran) start_poll(*next);
}

void Owner::disk_reply(session::Reply reply) {
  if (sessions_->disk(reply)) return;
  std::visit(serde::Overloaded{
                 [&](session::reply::SessionsListed& r) {
                   if (r.sessions != state_.sessions)
                     emit(proto::delta::Sessions{std::move(r.sessions)});
                 },
                 [&](session::reply::StripFilesListed& r) {
                   if (r.strip_files != state_.strip_files)
                     emit(proto::delta::StripFiles{std::move(r.strip_files)});
                 },
                 [&](session::reply::AutosaveFailed& r) { log().warn("{}", r.text); },
                 [&](session::reply::Warning& r) { log().warn("{}", r.text); },
                 [&](auto&) { log().info("session disk answer left for later work"); },
             },
             reply);
}

// Shut-down: the clients hear it first; then the devices close on their own threads while
// the last autosave is written and flushed; the device threads get until 3 s from the start.
void Owner::shutdown() {
  log().info("shutdown requested");
  emit(proto::delta::Stopping{});
  std::optional<std::thread> closing = device_->shut_down();
  if (followers_) followers_->shut_down();
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  bench_shut_down();
  if (ports_.files) {
    ports_.files->autosave(leaving());
    ports_.files->flush();
  }
  leave_services();
  // Every plug-in host ends with the engine.
  pool_.reset();
  if (!closing) return;
  // A done flag, not a timed join: a thread that overruns is left to finish on its own.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread waiter([t = std::move(*closing), done]() mutable {
    t.join();
    done->store(true, std::memory_order_release);
  });
  while (!done->load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  if (done->load(std::memory_order_acquire))
    waiter.join();
  else
    waiter.detach();
}

void Owner::meter_turn() {
  const auto start = now_();
  // Without an open clock device nothing is measured: no frame, and the history waits.
  if (proto::open_of(state_.device_state)) {
    proto::Meters frame;
    read_levels(plan_->records(), state_, frame);
    if (const auto& watch = plan_->input_watch())
      frame.inputs = read_inputs(plan_->records().input_meters, watch->first);
    // The layout is worked out only while someone watches the outputs.
    auto& outs = plan_->records().output_meters;
    if (outs.window && outs.window->load(std::memory_order_relaxed) != 0)
      frame.outputs = read_outputs(outs, plan::hw_layout(state_), state_);
    service_meters(frame);
    frame.sections = plan::section_meters(plan_->records(), state_);
    plan_->write_history(plan::reductions_of(frame.sections));
    spectra(frame);
    plugin_loads(frame);
    if (followers_) frame.devices = followers_->meters(state_);
    // A clock device that is a network endpoint has its entry as a follower endpoint does.
    if (auto clock = device_->net_meter()) frame.devices.insert(frame.devices.begin(), std::move(*clock));
    if (meters_)
      meters_->set(std::make_shared<const MetersFrame>(MetersFrame{std::move(frame), {}}));
  }
  const auto took = now_() - start;
  if (took > worst_meter_turn_) worst_meter_turn_ = took;
}

void Owner::plugin_loads(proto::Meters& frame) {
  if (pool_) {
    std::vector<LoadMember> members;
    members.reserve(pool_->sandboxes().size());
    for (const auto& [id, sb] : pool_->sandboxes()) members.push_back({id, sb.member, sb.rt.get()});
    frame.load = plugin_loads_->read(members, plan::plan_rate(state_),
                                    [this](proto::StripId strip, std::uint32_t busy_us) {
                                      pool_->raise_load_peak(strip, busy_us);
                                    });
  }
  bench_levels(frame);
  if (ports_.perf) ports_.perf->fold_loads(frame.load);
}

void Owner::spectra(proto::Meters& frame) {
  plan::Records& records = plan_->records();
  // A strip that is gone takes its analyser with it.
  std::erase_if(analysers_, [&](const auto& e) { return !records.strips.contains(e.first); });
  const std::uint32_t rate = plan::plan_rate(state_);
  for (const auto& s : state_.strips) {
    const auto it = records.strips.find(s.id);
    if (it == records.strips.end()) continue;
    plan::StripRt& r = *it->second;
    const unsigned watched = r.analysed.load(std::memory_order_relaxed);
    if (watched < 1 || watched > 5 || !r.taps.a || !r.taps.b) {
      analysers_.erase(s.id);
      continue;
    }
    auto& a = analysers_[s.id];
    if (!a || a->rate() != rate) {
      // A new analyser starts from now: what waited in the feeds was played at another rate
      // or for nobody.
      analyser::discard_pending(*r.taps.a);
      analyser::discard_pending(*r.taps.b);
      a = std::make_unique<analyser::Analyser>(rate);
    }
    proto::Spectrum spectrum{static_cast<plan::Stage>(watched - 1), a->curve(0, *r.taps.a),
                             a->curve(1, *r.taps.b)};
    frame.spectra.emplace_back(s.id, std::move(spectrum));
  }
}

}  // namespace engine
