#include "src/engine/mod/owner.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <random>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/rt/cpu.hpp"
#include "platform/rt/role.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/analyser/analyser.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/device/view.hpp"
#include "src/engine/mod/bench_files.hpp"
#include "src/engine/mod/bench_rig.hpp"
#include "src/engine/mod/follower_devices.hpp"
#include "src/engine/mod/load_steps.hpp"
#include "src/engine/mod/log.hpp"
#include "src/engine/mod/meter_frame.hpp"
#include "src/serde/overloaded.hpp"
#include "src/engine/mod/preamps.hpp"
#include "src/engine/mod/promotion.hpp"
#include "src/engine/mod/req.hpp"
#include "src/engine/mod/session_desk.hpp"
#include "src/engine/mod/thermal.hpp"
#include "src/engine/net/ctrl.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/meter_read.hpp"
#include "src/engine/plan/rt.hpp"
#include "src/engine/play/port.hpp"
#include "src/engine/record/port.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/wire/hello.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/serde/api.hpp"

namespace engine {

// The set-up and the owner name the manager's dropper and post without its header.
static_assert(std::is_same_v<decltype(DeviceSetup::drop), device::Device::Dropper>);

namespace {

using namespace std::chrono_literals;

std::uint64_t ns_of(Clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// The owner's clock as the plan runtime reads it: measurements run on the time the owner's
// turns see, which tests move by hand.
class NowClock final : public rt::Clock {
 public:
  explicit NowClock(const Owner::Now& now) : now_(now) {}
  std::uint64_t now_ns() const override { return ns_of(now_()); }

 private:
  const Owner::Now& now_;
};

bool stage_on(const strip_dsp::params::Section& s, std::uint8_t stage) {
  switch (stage) {
    case 0:
      return s.gate.on;
    case 1:
      return s.eq.on;
    case 2:
      return s.comp.on;
    case 3:
      return s.deess.on;
    case 4:
      return s.sat.on;
    default:
      return false;
  }
}

proto::delta::Matched matched(proto::StripId strip, std::uint8_t stage, proto::MatchOutcome out) {
  return proto::delta::Matched{
      strip, proto::MatchTarget{proto::match_target::Stage{static_cast<plan::Stage>(stage)}},
      std::move(out)};
}

}  // namespace

std::vector<proto::ConnId> patched_on_removed(const proto::MixerState& state,
                                              const proto::Command& command) {
  const auto* set = std::get_if<proto::cmd::SetSecondaries>(&command);
  if (!set) return {};
  std::vector<std::string> removed;
  for (const auto& s : state.secondaries) {
    const bool kept =
        std::any_of(set->secondaries.begin(), set->secondaries.end(),
                    [&](const proto::Secondary& n) { return n.device.id == s.device.id; });
    if (!kept) removed.push_back(s.device.id);
  }
  if (removed.empty()) return {};
  const auto on_removed = [&](const proto::HwPort& p) {
    return std::find(removed.begin(), removed.end(), p.device) != removed.end();
  };
  std::vector<proto::ConnId> out;
  for (const auto& c : state.connections) {
    const auto* from = std::get_if<proto::source::Hw>(&c.from);
    const auto* to = std::get_if<proto::dest::Hw>(&c.to);
    if ((from && on_removed(from->port)) || (to && on_removed(to->port))) out.push_back(c.id);
  }
  return out;
}

proto::MixerState content(const proto::MixerState& state) {
  proto::MixerState out = proto::saved(state);
  out.session.name.reset();
  out.session.dirty = false;
  return out;
}

device::HostDevices with_endpoint(const proto::MixerState& state,
                                  const device::HostDevices& hardware) {
  device::HostDevices out = hardware;
  for (const auto& e : state.endpoints) out.devices.push_back(e.device());
  for (const auto& l : state.links) {
    out.devices.push_back(l.device());
    out.input_only.push_back("link:" + std::to_string(l.id));
  }
  return out;
}

Owner::Owner(InboxReceiver<Req>& inbox, Broadcast& deltas, Now now, CommandPath path,
             std::shared_ptr<Latest<MetersFrame>> meters, DeviceSetup device, Ports ports)
    : inbox_(inbox),
      deltas_(deltas),
      now_(std::move(now)),
      path_(std::move(path)),
      meters_(std::move(meters)),
      clock_(std::make_unique<NowClock>(now_)),
      ports_(std::move(ports)),
      plan_(std::make_unique<plan::Rt>(*clock_)),
      device_(std::make_unique<device::Device>(*clock_,
                                               device.time.value_or(audio::Time::process()),
                                               device::Device::Starter{}, std::move(device.drop))),
      post_opened_([sender = inbox.sender()](device::Opened& o) {
        // Once the owner has gone the result stays whole with the open thread, which closes
        // its streams off the owner's thread (fade first) rather than dropping them in place.
        Req r{req::DeviceOpened{std::make_shared<device::Opened>(std::move(o))}};
        if (sender.post_if_open(r)) return true;
        o = std::move(*std::get<req::DeviceOpened>(r).opened);
        return false;
      }),
      tick_(now_(), 500ms, Periodic::Missed::Delay),
      meter_(tick_.next(), 33ms, Periodic::Missed::Skip),
      loads_(std::make_unique<LoadWindows>()),
      plugin_loads_(std::make_unique<PluginLoads>()) {
  if (ports_.perf) ports_.perf->names_from([this]() -> const proto::MixerState& { return state_; });
  if (ports_.perf)
    ports_.perf->followers_from([this] {
      // The clock device's network events first: it is the endpoint that runs the console.
      auto events = device_->take_net_events();
      if (followers_)
        for (auto& e : followers_->take_events()) events.push_back(std::move(e));
      return events;
    });
  SessionHands hands;
  hands.state = [this]() -> const proto::MixerState& { return state_; };
  hands.emit = [this](proto::Delta d) { emit(std::move(d)); };
  hands.emit_to = [this](proto::Delta d, Audience to) { emit(std::move(d), std::move(to)); };
  hands.asker = [this] { return asker_; };
  hands.now = now_;
  hands.defer = ports_.defer ? ports_.defer
                             : [sender = inbox.sender()](Req r, std::chrono::milliseconds) {
                                 (void)sender.post(std::move(r));
                               };
  hands.post = [sender = inbox.sender()](Req r) { (void)sender.post(std::move(r)); };
  hands.replaced = [this] {
    held_.reset();
    ++generation_;
  };
  hands.generation = [this] { return generation_; };
  hands.autosave_again = [this] { autosaved_ = proto::MixerState{}; };
  hands.load_mute = [this](bool on) { device_->set_load_mute(on); };
  hands.output_silent = [this] {
    const auto* d = device_->duplex();
    return !d || d->shared->mute_reached.load(std::memory_order_acquire) != 0;
  };
  hands.routes = [this](proto::RoutesResult r) { routes(std::move(r)); };
  hands.glide = [this](float ms) { plan_->request_glide(ms); };
  hands.marker = [this](std::string label) {
    if (recorder_) recorder_->writer().marker(std::move(label));
  };
  hands.end_matches = [this](std::string why) {
    std::vector<std::pair<proto::StripId, std::uint8_t>> running;
    for (const auto& [strip, run] : plan_->matches()) running.emplace_back(strip, run.stage);
    std::sort(running.begin(), running.end());
    for (const auto& [strip, stage] : running) {
      plan_->cancel_match(strip);
      broadcast(matched(strip, stage, proto::match_outcome::Err{why}));
    }
  };
  hands.files = ports_.files;
  if (ports_.pool) pool_hands(hands);
  sessions_ = std::make_unique<SessionDesk>(std::move(hands));
  bench_ = std::make_unique<BenchSide>(*this);
  start_up();
}

void Owner::step(std::string_view name) {
  if (ports_.journal) ports_.journal(name);
}

// Start-up in its fixed order. Nothing here touches the audio hardware: the clock device is
// made closed and the first tick opens it. Steps of parts not running yet are named in the
// journal and do nothing.
void Owner::start_up() {
  step("config folder");  // the runner chose it when it made the session files
  step("session files");
  step("recorder");
  start_recorder();
  make_player();
  step("request sender");
  // Controllers' changes on network endpoints come back as the engine's own commands.
  net::set_owner_send([sender = inbox_.sender()](proto::Command c) {
    sender.post(Req{req::Command{std::move(c)}});
  });
  step("network discovery");
  if (ports_.discovery) ports_.discovery(inbox_.sender());
  step("preamp discovery");
  if (ports_.preamps) preamps_ = ports_.preamps(inbox_.sender());
  // The safe start sets the autosave aside inside the read-back, before anything is read.
  step("safe start");
  step("autosave");
  if (ports_.files) {
    if (auto restored = ports_.files->load_autosave(ports_.safe)) state_ = std::move(*restored);
  }
  step("defaults");
  proto::ensure_defaults(state_);
  step("engine preferences");
  // The record keeps the file's values; a safe start shows its own in the state only.
  if (ports_.files) prefs_ = read_prefs(ports_.files->dir());
  state_.engine_threads = ports_.safe ? std::optional<std::uint8_t>(0) : prefs_.engine_threads;
  state_.plugin_processes = ports_.safe ? std::optional<std::uint8_t>(0) : prefs_.plugin_processes;
  const rt::AutoThreads& workers = rt::auto_threads();
  log().info("{}", workers.text());
  state_.engine_threads_auto = static_cast<std::uint8_t>(workers.workers);
  state_.plugin_processes_auto = auto_plugin_processes(memory_size());
  state_.intel_plugins = prefs_.intel_plugins && !ports_.safe;
  step("intel host");
  intel_host_ = ports_.intel_host ? ports_.intel_host() : decide_intel_host(intel_probe());
  if (const auto* why = std::get_if<std::string>(&intel_host_)) {
    state_.intel_host_why = *why;
    log().info("Intel plugins unavailable: {}", *why);
  } else {
    state_.intel_host_why.reset();
  }
  step("plugin scan");
  start_scan();
  last_settings_ = {state_.engine_threads, state_.plugin_processes, state_.intel_plugins};
  step("benchmark files");
  if (ports_.files) load_bench_files(ports_.files->dir(), state_.benchmark);
  step("link leeways");
  followers_ = std::make_unique<FollowerDevices>(
      inbox_.sender(), ports_.files ? ports_.files->dir() / "link-leeway" : std::filesystem::path());
  followers_->start_leeways(ports_.respawn);
  followers_->count_events(ports_.perf != nullptr);
  // The next plan lays the running followers' links in; their audio meets the clock there.
  followers_->on_links([this](FollowerDevices::Links links) {
    plan_->set_secondary_links(std::move(links));
    plan_->ask_rebuild();
    sync_plan();
  });
  step("autosave bookkeeping");
  autosaved_ = proto::saved(state_);
  autosaved_at_ = now_();
  if (ports_.files) {
    ports_.files->send(session::Io{session::job::ListSessions{}});
    ports_.files->send(session::Io{session::job::ListStrips{}});
  }
  step("plan and sandboxes");
  start_pool();
  autosaved_changes_ = pool_changes();
  device_id_ = device_view().id;
  sync_plan();
  step("interrupted soak");
  // A console left alone during a soak must not play again by itself after a crash.
  if (const auto held = close_interrupted_soak(state_.benchmark)) {
    log().warn("a soak was interrupted: Mute All on held={}", *held);
    if (ports_.files)
      if (auto text = serde::to_text(*state_.benchmark.soak))
        ports_.files->send(
            session::Io{session::job::Write{ports_.files->dir() / kSoakFile, *text + "\n"}});
    (void)proto::run_command(state_, proto::cmd::SetMuteAll{true});
    device_->set_mute_all(state_.mute_all);
    start_message_ = std::string(kSoakRestarted);
  }
  step("timers");
  step("performance");
}

// Streams still open are closed off this thread.
Owner::CommandPath Owner::model_path() {
  return proto::run_command;
}

Owner::~Owner() {
  device_->close();
}

Owner::Turned Owner::turn(unsigned start) {
  CV_EXPECT_ROLE(rt::Role::Owner, "Owner::turn");
  const auto at = now_();
  const auto source = pick({inbox_.ready(), tick_.due(at), meter_.due(at)}, start);
  if (!source) return Turned::Idle;
  switch (*source) {
    case Source::Inbox:
      if (auto req = inbox_.try_take(); req && !request(std::move(*req))) return Turned::Ended;
      break;
    case Source::Tick:
      tick_.taken(at);
      tick();
      break;
    case Source::Meter:
      meter_.taken(at);
      meter_turn();
      break;
  }
  return Turned::Worked;
}

Clock::time_point Owner::next_due() const {
  return std::min(tick_.next(), meter_.next());
}

void Owner::sync_plan() {
  // With plug-ins the pool lays the chains out first and its view goes with the plan.
  if (pool_ && !publishing_) {
    reconcile_pool();
    return;
  }
  hand_over(plan_->sync(state_));
}

// With the clock device open the plan goes to its streams; without, it is freed here, on the
// owner's side, at once.
void Owner::hand_over(std::unique_ptr<plan::Plan> plan) {
  if (!plan) return;
  handed_ = plan->generation;
  if (pool_) pool_->handed(handed_);
  if (device_->duplex())
    device_->push_plan(std::move(plan));
  else
    plan.reset();
}

std::uint64_t Owner::now_ns() const {
  return ns_of(now_());
}

void Owner::watch(const proto::Command& command) {
  std::visit(
      serde::Overloaded{
          [&](const proto::cmd::WatchInputs& c) {
            plan_->watch_inputs(state_, c.device, now_ns());
          },
          [&](const proto::cmd::WatchOutputs&) { plan_->watch_outputs(now_ns()); },
          [&](const proto::cmd::WatchStage& c) {
            plan_->watch_stage(state_, c.strip, c.stage, now_ns());
          },
          [&](const proto::cmd::MatchStage& c) {
            const auto stage = static_cast<std::uint8_t>(c.stage);
            if (!plan_->match_stage(c.strip, stage, plan::plan_rate(state_)))
              broadcast(
                  matched(c.strip, stage, proto::match_outcome::Err{"the strip isn't running"}));
          },
          [&](const proto::cmd::CancelMatch& c) { plan_->cancel_match(c.strip); },
          [&](const proto::cmd::AskReductionHistory& c) {
            const auto db = plan_->reduction_history(c.strip, c.stage);
            broadcast(proto::delta::ReductionHistory{c.strip, c.stage, {db.begin(), db.end()}});
          },
          [](const auto&) {},
      },
      command);
}

void Owner::show_refusal(const std::string& text) {
  if (refusals_.show(text, now_())) notice(fmt::format("Not done: {}", text));
}

// What the consoles show now, as the state's preamp records and the strips that follow gains.
void Owner::sync_preamps() {
  if (preamps_) preamps_->sync(state_, [&](proto::Delta d) { emit(std::move(d)); });
}

// A delta of the owner's own making: applied, then broadcast.
void Owner::emit(proto::Delta delta, Audience to) {
  proto::apply(state_, delta);
  snapshots_.changed();
  broadcast(std::move(delta), std::move(to));
  sync_plan();
  follow_device();
}

void Owner::broadcast(proto::Delta delta, Audience to) {
  // Nobody subscribed: nobody could ever read it.
  if (!deltas_.has_receivers()) return;
  deltas_.send(delta_line(std::make_shared<const proto::Delta>(std::move(delta))), std::move(to));
}

void Owner::notice(std::string text) {
  emit(proto::delta::Notice{std::move(text)});
}

// A list of the console's own endpoints that no longer matches the state goes back through
// the inbox, as the watcher's would.
void Owner::finish_matches() {
  for (auto& done : plan_->finish_matches()) {
    // What the live state says now outweighs what was measured.
    const proto::Strip* strip = proto::find_strip(state_.strips, done.strip);
    proto::MatchOutcome out = proto::match_outcome::Err{std::move(done.error)};
    if (!strip)
      out = proto::match_outcome::Err{"the strip was removed"};
    else if (!stage_on(strip->section, done.stage))
      out = proto::match_outcome::Err{"it was switched off"};
    else if (done.gain_db)
      out = proto::match_outcome::Ok{*done.gain_db};
    broadcast(matched(done.strip, done.stage, std::move(out)));
  }
}

}  // namespace engine
