/*
 * Carries out the owner's reactions to requests, commands, ticks and turn ends for the performance
 * records, follower devices, remote preamps, network polling, thermal state, engine settings and a
 * held command. The parts work on one shared `OwnerCore`: they read its state and send changes out
 * as deltas through `emit` or as commands through `run`. Work on other threads answers as a
 * request through the inbox, whose sender is handed out here. The followers and preamps exist only
 * after their `start`, so the code around them checks for null. Clock device events pass from an
 * early tick step to the load windows through the shared `clock_events`.
 */
#include "src/engine/owner/parts.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "src/engine/device/device.hpp"
#include "src/engine/device/secondaries.hpp"
#include "src/engine/owner/device_part.hpp"
#include "src/engine/owner/follower_devices.hpp"
#include "src/engine/owner/load_steps.hpp"
#include "src/engine/owner/log.hpp"
#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/preamps.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/owner/sandbox_part.hpp"
#include "src/engine/owner/services.hpp"
#include "src/engine/owner/session_desk.hpp"
#include "src/engine/owner/thermal.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/session/files.hpp"
#include "src/engine/tess/kept.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/wire/meters.hpp"
#include "src/serde/api.hpp"

namespace engine {

using namespace std::chrono_literals;

namespace {

// Whole seconds since the system clock's epoch. A clock set before the epoch gives 0: cast
// unchecked, -5 would become a number near 2^64.
std::uint64_t wall_now() {
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return wall > 0 ? static_cast<std::uint64_t>(wall) : 0;
}

// True when the command holds one of the listed alternatives; the fold stops at the first match.
template <class... C>
bool is_one_of(const proto::Command& command) {
  return (std::holds_alternative<C>(command) || ...);
}

// Null when the request is no client command. The pointer looks into `req`, so it must not outlive
// it or be used after the command is moved out.
const proto::Command* command_of(const Req& req) {
  const auto* c = std::get_if<req::Command>(&req);
  return c ? &c->command : nullptr;
}

}  // namespace

// ----- the performance records -----

LoadsPart::LoadsPart(OwnerCore& h) : h_(h), loads_(std::make_unique<LoadWindows>()) {}

// Defaulted here, where `LoadWindows` is complete, as `std::unique_ptr` needs to delete it.
LoadsPart::~LoadsPart() = default;

// A request of this part's kind is taken even when the port that would serve it is absent: the
// answer is still true, so no later part sees it.
bool LoadsPart::request(Req& req) {
  // A connection that ended with an error is a lost client like one that fell behind.
  if (std::holds_alternative<req::UiDropped>(req)) {
    if (h_.ports.ui_lost) h_.ports.ui_lost();
    return true;
  }
  const proto::Command* command = command_of(req);
  if (!command) return false;
  if (std::holds_alternative<proto::cmd::WatchPerf>(*command)) {
    // Each watch sets the end anew, 5 s from now, so a client repeats the command to keep the
    // reports coming: asked at 10 s and again at 13 s, they run until 18 s.
    perf_until_ = h_.now() + 5s;
    return true;
  }
  if (std::holds_alternative<proto::cmd::ResetCounters>(*command)) {
    if (h_.ports.perf_reset) h_.ports.perf_reset(h_.device->duplex() != nullptr);
    return true;
  }
  if (std::holds_alternative<proto::cmd::UiLost>(*command)) {
    if (h_.ports.ui_lost) h_.ports.ui_lost();
    return true;
  }
  return false;
}

void LoadsPart::tick(TickStep step) {
  if (step == TickStep::DeviceEvents) {
    // Moved out of the device on each tick and appended to the kept list, so events of several
    // ticks stay in order until a load step or a new window takes them.
    auto events = h_.device->take_events();
    // Without performance records or a run's meter nobody counts them.
    if (h_.ports.perf || h_.benching())
      h_.clock_events.insert(h_.clock_events.end(), events.begin(), events.end());
    else
      (void)h_.device->take_net_events();
  }
  if (step == TickStep::Performance) {
    if (h_.ports.headroom) {
      // Published in steps of 5 %: the figure moves every report, the state only on a change
      // the user would read.
      proto::Headroom hr = h_.ports.headroom(h_.device->duplex() != nullptr);
      // Integer division drops the remainder: 47 becomes 45 and 4 becomes 0, so a positive figure
      // is never shown higher than it is.
      hr.spare_pct = static_cast<std::int16_t>(hr.spare_pct / 5 * 5);
      if (hr != h_.state.headroom) h_.emit(proto::delta::Headroom{hr});
    }
    // Reports go out only while a watch is running; without a pool the process list is empty.
    if (h_.ports.perf_report && h_.now() < perf_until_) {
      const sandbox::Pool* pool = h_.sandbox->pool();
      h_.ports.perf_report(h_.device->duplex() != nullptr, h_.now_ns(),
                           pool ? pool->process_list() : sandbox::Pool::ProcessList{});
    }
  }
}

// The window is opened before the step, so the step in the same turn already works with it.
void LoadsPart::finish(FinishStep step, const TurnEnd& turn) {
  if (step != FinishStep::Loads) return;
  // A command that started a plug-in host without a window of its own opens one.
  if (h_.sandbox->started_host() && turn.command && !turn.labelled && !h_.benching())
    open_window("plugin load");
  // `this->` is needed: the parameter `step` hides the method.
  if (!h_.benching()) this->step();
}

// Gathers what the load windows must know about the engine and moves them one step on. Reached at
// the end of a request turn unless a benchmark runs; without performance records there is nothing
// to step.
void LoadsPart::step() {
  if (!h_.ports.perf) return;
  h_.sandbox->events_out();
  LoadInputs in;
  // The clock device's own load mute: an optimise's mutes the outputs as a session load's does.
  in.muted = h_.device->load_mute_since().has_value() || !h_.device->duplex();
  in.busy = h_.sandbox->busy();
  in.recording = std::holds_alternative<proto::recorder::Recording>(h_.state.recorder);
  // The kept events come first, then those the device gathered since the tick, so the list runs
  // from older to newer. `std::exchange` leaves the kept list empty, so no event is handed over
  // twice.
  auto take = [this] {
    auto events = std::exchange(h_.clock_events, {});
    for (auto& e : h_.device->take_events()) events.push_back(std::move(e));
    return events;
  };
  loads_->step(*h_.ports.perf, in, h_.now(), wall_now(), take, [this] { h_.device->cut(); });
}

// Opens a labelled load window, with events collected as in `step`. A benchmark keeps it from
// opening, whoever asks.
void LoadsPart::open_window(std::string_view label) {
  if (!h_.ports.perf || h_.benching()) return;
  h_.sandbox->events_out();
  auto take = [this] {
    auto events = std::exchange(h_.clock_events, {});
    for (auto& e : h_.device->take_events()) events.push_back(std::move(e));
    return events;
  };
  loads_->open(*h_.ports.perf, label, h_.now(), wall_now(), take, [this] { h_.device->cut(); });
}

// ----- the follower devices -----

FollowersPart::FollowersPart(OwnerCore& h) : h_(h) {}

FollowersPart::~FollowersPart() = default;

// Builds the follower devices and ties them to the plan. Without session files the leeway path is
// empty.
void FollowersPart::start() {
  f_ = std::make_unique<FollowerDevices>(
      h_.inbox.sender(),
      h_.ports.files ? h_.ports.files->dir() / tess::kLeewayFile : std::filesystem::path(),
      std::make_unique<device::Secondaries>(h_.audio_time), h_.audio_time);
  f_->start_leeways(h_.ports.respawn);
  f_->count_events(h_.ports.perf != nullptr);
  // The next plan lays the running followers' links in; their audio meets the clock there.
  f_->on_links([this](FollowerDevices::Links links) {
    // The links go in before the rebuild is asked for and the plan synced, so the new plan finds
    // them.
    h_.plan->set_secondary_links(std::move(links));
    h_.plan->ask_rebuild();
    h_.sync_plan();
  });
}

std::vector<std::string> FollowersPart::candidates() const {
  return f_ ? f_->candidates(h_.state) : std::vector<std::string>{};
}

void FollowersPart::take_events(std::vector<device::SecEvent>& events) {
  if (f_)
    for (auto& e : f_->take_events()) events.push_back(std::move(e));
}

// Before `start` the answer is true here and false in `count_clock_back`; callers get these
// defaults while there are no followers.
bool FollowersPart::count_clock_lost(const std::string& id) {
  return !f_ || f_->count_clock_lost(id);
}

bool FollowersPart::count_clock_back(const std::string& id) {
  return f_ && f_->count_clock_back(id);
}

// Replaces the frame's device list instead of adding to it, so an entry for the clock device must
// be appended after this call, as the meter turn does.
void FollowersPart::meters(proto::Meters& frame) {
  if (f_) frame.devices = f_->meters(h_.state);
}

void FollowersPart::shut_down() {
  if (f_) f_->shut_down();
}

// Takes the answer of a follower's opening. One that carries no device, or comes before `start`,
// is still taken and dropped.
bool FollowersPart::request(Req& req) {
  auto* o = std::get_if<req::SecOpened>(&req);
  if (!o) return false;
  if (!f_ || !o->opened) return true;
  // The name is copied, and the reason looked up, before `accept`: the opened device is moved away
  // there, and `told` must say how things stood when it came back.
  const std::string id = o->opened->name;
  // The followers tell the return of one they hold a reason for.
  const bool told = f_->manager().reason(id).has_value();
  if (f_->accept(std::move(o->opened), h_.state)) {
    f_->publish(h_.state, [&](proto::Delta d) { h_.emit(std::move(d)); });
    if (h_.device_part) h_.device_part->follower_opened(id, told);
  }
  return true;
}

// The outcome is not looked at: a cue is passed on, and the three session and link commands forget
// the resume, whatever the model's path did.
void FollowersPart::command(const proto::Command& command, Ran,
                            const std::optional<proto::Strip>&) {
  if (const auto* cue = std::get_if<proto::cmd::Cue>(&command); cue && f_) f_->cue(*cue);
  if (is_one_of<proto::cmd::NewSession, proto::cmd::NewSessionNoDevices, proto::cmd::SetLinks>(
          command))
    forget_resume();
}

void FollowersPart::forget_resume() {
  if (f_) f_->forget_resume();
}

// The held command's step, `Removing`, comes earlier in the tick than `Followers`. A command still
// held here is therefore one whose wait is not over, and its devices are named to the followers as
// leaving.
void FollowersPart::tick(TickStep step) {
  if (!f_) return;
  const auto emit = [&](proto::Delta d) { h_.emit(std::move(d)); };
  switch (step) {
    case TickStep::Followers:
      // A device change held for the tick is under way: the followers it takes are leaving.
      f_->tick(h_.state, h_.benching(), emit,
               h_.held ? removed_by(h_.state, *h_.held) : std::vector<std::string>{});
      break;
    case TickStep::RecentTexts:
      f_->forget_texts(h_.now());
      break;
    case TickStep::LinkNotices:
      f_->link_notices(h_.now(), emit);
      break;
    case TickStep::LinkRenames:
    case TickStep::FarEndChanges: {
      // A far end's change passes the checks a client's command does before it runs.
      const FollowerDevices::CommandPort port{
          [&](const proto::Command& c) -> std::optional<std::string> {
            // A trial only: the delta is worked out and dropped, so nothing is emitted. No text
            // means the command would pass.
            auto out = proto::guarded_delta_for(h_.state, c);
            if (out.refused()) return std::string(out.refusal());
            return std::nullopt;
          },
          [&](const proto::Command& c) -> std::optional<std::string> {
            // Only a refusal counts as a failure; a command that changed nothing is reported as
            // done.
            if (h_.run(c) == Ran::Refused) return std::string("the command was refused");
            return std::nullopt;
          }};
      if (step == TickStep::LinkRenames)
        f_->renames(h_.state, port);
      else
        f_->far_end_changes(h_.state, port, emit, h_.now());
      break;
    }
    default:
      break;
  }
}

// ----- the remote preamps -----

PreampsPart::PreampsPart(OwnerCore& h) : h_(h) {}

PreampsPart::~PreampsPart() = default;

// Without the port `p_` stays null for good, and the calls on it are skipped.
void PreampsPart::start() {
  if (h_.ports.preamps) p_ = h_.ports.preamps(h_.inbox.sender());
}

bool PreampsPart::request(Req& req) {
  const auto emit = [&](proto::Delta d) { h_.emit(std::move(d)); };
  if (const proto::Command* command = command_of(req)) {
    const auto* find = std::get_if<proto::cmd::FindConsole>(command);
    if (!find) return false;
    // The search is taken even with no preamps to run it, so it does not go on to the parts
    // behind.
    if (p_) p_->command(h_.state, *find);
    return true;
  }
  if (auto* c = std::get_if<req::ConsolesFound>(&req)) {
    consoles_found(h_.state, std::move(c->consoles), emit);
    return true;
  }
  if (auto* p = std::get_if<req::PreampPost>(&req)) {
    // `p_` may be null here and is passed on as it is.
    preamp_post(h_.state, p_.get(), p->serial, std::move(p->post), emit);
    return true;
  }
  return false;
}

void PreampsPart::command(const proto::Command& command, Ran, const std::optional<proto::Strip>&) {
  // Runs after the model's path, so `h_.state` already holds the new gain or phantom setting if it
  // was applied.
  if (p_ && is_one_of<proto::cmd::SetGain, proto::cmd::SetPhantom>(command))
    p_->command(h_.state, command);
}

void PreampsPart::tick(TickStep step) {
  if (step == TickStep::Consoles && p_)
    p_->announce(h_.state, [&](proto::Delta d) { h_.emit(std::move(d)); });
  if (step == TickStep::Preamps) sync();
}

void PreampsPart::finish(FinishStep step, const TurnEnd&) {
  if (step == FinishStep::Preamps) sync();
}

// The matching pass, run both on the tick and at the end of each request turn, and held off while
// a benchmark runs.
void PreampsPart::sync() {
  if (h_.benching()) return;
  if (p_) p_->sync(h_.state, [&](proto::Delta d) { h_.emit(std::move(d)); });
}

// ----- the network's input polling -----

bool NetworkPart::request(Req& req) {
  if (auto* f = std::get_if<req::NetworkFound>(&req)) {
    // The polling error is the owner's own text, not the thread's.
    proto::NetworkInfo n = std::move(f->info);
    n.rxpoll_error = h_.state.network.rxpoll_error;
    // Compared first, so a finding equal to the known state sends no delta to the clients.
    if (!(n == h_.state.network)) h_.emit(proto::delta::Network{std::move(n)});
    return true;
  }
  if (auto* d = std::get_if<req::RxPollDone>(&req)) {
    poll_done(std::move(d->error));
    return true;
  }
  return false;
}

void NetworkPart::command(const proto::Command& command, Ran, const std::optional<proto::Strip>&) {
  const auto* poll = std::get_if<proto::cmd::SetRxPoll>(&command);
  if (!poll) return;
  // The old error is cleared before the new attempt starts, so it is not taken for the answer to
  // this one.
  if (!h_.state.network.rxpoll_error.empty()) {
    proto::NetworkInfo n = h_.state.network;
    n.rxpoll_error.clear();
    h_.emit(proto::delta::Network{std::move(n)});
  }
  start_poll(poll->on);
}

// Lets one polling change run at a time. `polling_` holds the value being applied and
// `poll_wanted_` the last wish made meanwhile, each overwriting the one before.
void NetworkPart::start_poll(bool on) {
  if (polling_) {
    poll_wanted_ = on;
    return;
  }
  polling_ = on;
  // Captures a sender and not the part, so the report can come from another thread; the state is
  // touched only when the posted answer is taken as a request.
  auto report = [sender = h_.inbox.sender()](std::optional<std::string> error) {
    (void)sender.post(req::RxPollDone{std::move(error)});
  };
  if (h_.ports.rx_poll) {
    h_.ports.rx_poll(on, std::move(report));
    return;
  }
  // The setting belongs to another system; the answer still comes from a thread, as there.
  std::thread([report = std::move(report)] {
    report("this system has no network input polling setting");
  }).detach();
}

// Reports in completion order could contradict the user's last choice: the latest wish runs
// once the thread before it has answered, unless that thread already applied it.
void NetworkPart::poll_done(std::optional<std::string> error) {
  proto::NetworkInfo n = h_.state.network;
  n.rxpoll_error = error.value_or("");
  if (!(n == h_.state.network)) h_.emit(proto::delta::Network{std::move(n)});
  // Both fields are emptied before `start_poll`, which would otherwise see a change still running
  // and only store the wish again. With "on" just answered, a waiting "off" starts now, while a
  // waiting "on" starts nothing, even if the answer was an error.
  const std::optional<bool> ran = polling_;
  polling_.reset();
  const std::optional<bool> next = poll_wanted_;
  poll_wanted_.reset();
  if (next && next != ran) start_poll(*next);
}

// ----- the thermal state -----

bool ThermalPart::request(Req& req) {
  // Sets or lifts a test value that stands in for the measured state. It shows at the next
  // `Thermal` step, not in this turn.
  const proto::Command* command = command_of(req);
  const auto* test = command ? std::get_if<proto::cmd::TestThermal>(command) : nullptr;
  if (!test) return false;
  if (test->state)
    override_ = proto::thermal_of_grade(*test->state);
  else
    override_.reset();
  return true;
}

void ThermalPart::tick(TickStep step) {
  if (step != TickStep::Thermal) return;
  // The test value wins over the port, and the port over the direct reading.
  const proto::Thermal next = override_          ? *override_
                              : h_.ports.thermal ? h_.ports.thermal()
                                                 : read_thermal();
  // A copy, because `emit` comes before the notice, which needs the old state as well as the new.
  const proto::Thermal before = h_.state.thermal;
  if (next == before) return;
  log().info("thermal state from={} to={}", serde::to_debug(before), serde::to_debug(next));
  h_.emit(proto::delta::Thermal{next});
  if (auto text = proto::thermal_notice(before, next)) h_.notice(std::move(*text));
}

// ----- the engine settings file -----

void SettingsPart::finish(FinishStep step, const TurnEnd&) {
  // Compares the settings with those last seen at this step, so whichever command changed them,
  // they are saved in the same turn.
  if (step != FinishStep::Settings) return;
  const EnginePrefs now{h_.state.engine_threads, h_.state.plugin_processes, h_.state.intel_plugins};
  EnginePrefs& last = h_.last_settings;
  if (now == last) return;
  // Only what changed is copied: the file keeps what a safe start did not show.
  if (now.engine_threads != last.engine_threads) h_.prefs.engine_threads = now.engine_threads;
  if (now.plugin_processes != last.plugin_processes)
    h_.prefs.plugin_processes = now.plugin_processes;
  const bool intel_changed = now.intel_plugins != last.intel_plugins;
  if (intel_changed) h_.prefs.intel_plugins = now.intel_plugins;
  // Noted before the saving: if the text cannot be made, the warning comes once and not at each
  // turn until the next change.
  last = now;
  if (intel_changed) {
    // The scan and the pool hear of the change before `reconcile`, so the chains are laid out
    // under the new setting.
    h_.services->scan_settings_changed();
    if (h_.sandbox) {
      h_.sandbox->intel_changed();
      h_.sandbox->reconcile();
    }
  }
  // Without session files the preferences change in memory only.
  if (!h_.ports.files) return;
  std::string error;
  auto text = prefs_text(h_.prefs, &error);
  if (!text) {
    log().warn("engine settings not saved: {}", error);
    return;
  }
  h_.ports.files->send(
      session::Io{session::job::Write{h_.ports.files->dir() / kPrefsFile, std::move(*text)}});
}

// ----- the held command -----

void HeldPart::tick(TickStep step) {
  if (step != TickStep::Removing) return;
  // The wait is checked only on the 500 ms tick, so it is at least 200 ms and often longer: held
  // 100 ms before a tick, the command runs at the one after, 600 ms on.
  if (!h_.held || h_.now() - h_.held_at < 200ms) return;
  // Taken out of the core before it is checked and run, so a refused command is not tried again on
  // the next tick.
  proto::Command command = std::move(*h_.held);
  h_.held.reset();
  // Checked first: a refusal here is logged, not shown to the users as a client's would be.
  proto::Outcome check = proto::guarded_delta_for(h_.state, command);
  if (check.refused()) {
    log().warn("refused {}: {}", serde::to_debug(command), check.refusal());
    log().warn("the removed devices stay in the list: {}", check.refusal());
    return;
  }
  (void)h_.run(command);
}

}  // namespace engine
