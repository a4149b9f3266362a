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

namespace {

// The commands that load the processor: their glitches are filed to a window of their own.
std::optional<std::string_view> load_label(const proto::Command& command) {
  if (std::holds_alternative<proto::cmd::OptimizePlugins>(command)) return "optimize";
  if (std::holds_alternative<proto::cmd::RestartInserts>(command)) return "plugin restart";
  return std::nullopt;
}

std::uint64_t wall_now() {
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return wall > 0 ? static_cast<std::uint64_t>(wall) : 0;
}

}  // namespace

// One request turn, the task boundary of a request: a fault in it is logged and the owner
// goes on with the next turn. Returns false once the owner is to end.
bool Owner::request(Req req) {
  if (!bench_gate(req)) return true;
  Lap lap(now_());
  const std::string tag = req_tag(req);
  const auto* cmd = std::get_if<req::Command>(&req);
  const std::optional<std::string_view> label = cmd ? load_label(cmd->command) : std::nullopt;
  if (label) open_load_window(*label);
  bool go_on = true;
  try {
    go_on = std::visit(serde::Overloaded{
                           [&](req::Command& c) {
                             asker_ = c.from;
                             struct Clear {
                               std::uint64_t& asker;
                               ~Clear() { asker = 0; }
                             } clear{asker_};
                             return command_turn(c.command);
                           },
                           [&](req::UiDropped&) { return true; },
                           [&](req::Subscribe& s) {
                             subscribe(std::move(s.reply), s.conn);
                             return true;
                           },
                           [&](req::HostDevices& h) {
                             host_devices(std::move(h.devices));
                             return true;
                           },
                           [&](req::DeviceOpened& o) {
                             device_opened(std::move(*o.opened));
                             return true;
                           },
                           [&](req::Disk& d) {
                             disk_reply(std::move(d.reply));
                             return true;
                           },
                           [&](req::RxPollDone& d) {
                             poll_done(std::move(d.error));
                             return true;
                           },
                           [&](req::Recorder& r) {
                             recorder_report(std::move(r.report));
                             return true;
                           },
                           [&](req::Player& p) {
                             player_report(std::move(p.report));
                             return true;
                           },
                           [&](req::ScanResult& s) {
                             scan_report(std::move(s.report));
                             return true;
                           },
                           [&](req::NetworkFound& f) {
                             // The polling error is the owner's own text, not the thread's.
                             proto::NetworkInfo n = std::move(f.info);
                             n.rxpoll_error = state_.network.rxpoll_error;
                             if (!(n == state_.network)) emit(proto::delta::Network{std::move(n)});
                             return true;
                           },
                           [&](req::ConsolesFound& c) {
                             consoles_found(state_, std::move(c.consoles),
                                            [&](proto::Delta d) { emit(std::move(d)); });
                             return true;
                           },
                           [&](req::SecOpened& o) {
                             if (followers_ && followers_->accept(std::move(o.opened), state_))
                               followers_->publish(state_,
                                                   [&](proto::Delta d) { emit(std::move(d)); });
                             return true;
                           },
                           [&](req::PreampPost& p) {
                             preamp_post(state_, preamps_.get(), p.serial, std::move(p.post),
                                         [&](proto::Delta d) { emit(std::move(d)); });
                             return true;
                           },
                           [&](req::SwitchDue& s) {
                             sessions_->switch_due(std::move(s));
                             return true;
                           },
                           [&](req::PartialDue& p) {
                             sessions_->partial_due(std::move(p));
                             return true;
                           },
                           [&](req::PartialSaveDue& p) {
                             sessions_->partial_save_due(std::move(p));
                             return true;
                           },
                           [&](req::StripSaveDue& d) {
                             sessions_->strip_save_due(std::move(d));
                             return true;
                           },
                           [&](req::StripCopyDue& d) {
                             sessions_->strip_copy_due(std::move(d));
                             return true;
                           },
                           [&](req::TemplateClosed& t) {
                             sessions_->template_closed(t);
                             return true;
                           },
                           [&](auto&) {  // the plug-in hosts' reports
                             pool_request(req);
                             return true;
                           },
                       },
                       req);
  } catch (...) {
    log().error("request {} failed: {}", tag, what_of(std::current_exception()));
    // A Shutdown ends the owner even when its last delta could not go out.
    const auto* c = std::get_if<req::Command>(&req);
    go_on = !c || !std::holds_alternative<proto::cmd::Shutdown>(c->command);
  }
  if (!go_on) return false;
  sessions_->loaded();
  pool_after_turn();
  // A command that started a plug-in host without a window of its own opens one.
  if (pool_started_host() && cmd && !label && !benching()) open_load_window("plugin load");
  if (!benching()) step_loads();
  settings_follow_up();
  if (!benching()) sync_preamps();
  lap.mark(tag, now_());
  lap.report("a request", Lap::Duration::zero(), now_());
  return true;
}

template <class... C>
bool is_one_of(const proto::Command& command) {
  return (std::holds_alternative<C>(command) || ...);
}

bool Owner::command_turn(const proto::Command& command) {
  if (early(command)) return !std::holds_alternative<proto::cmd::Shutdown>(command);

  // A new device choice replaces a held one before anything else happens.
  if (is_one_of<proto::cmd::NewSession, proto::cmd::NewSessionNoDevices, proto::cmd::SelectDevice,
                proto::cmd::SetSecondaries, proto::cmd::MakeMaster>(command))
    held_.reset();

  // Patches on devices the command removes go first, each as a command of its own; the
  // command itself waits for the tick.
  if (const auto patched = patched_on_removed(state_, command); !patched.empty()) {
    if (!proto::guarded_delta_for(state_, command).refused()) {
      log().info("unpatching the devices being removed patches={}", patched.size());
      for (const auto conn : patched) (void)this->command(proto::cmd::Disconnect{conn});
      held_ = command;
      held_at_ = now_();
      return true;
    }
  }

  std::optional<proto::Strip> before;
  if (const auto* set = std::get_if<proto::cmd::SetStrip>(&command))
    if (const auto* s = proto::find_strip(state_.strips, set->strip.id)) before = *s;

  const Ran ran = this->command(command);
  if (ran == Ran::Refused) return true;
  if (const auto* burn = std::get_if<proto::cmd::TestBurn>(&command);
      burn && ran == Ran::Nothing && pool_)
    pool_->burn(burn->strip, burn->us);
  if (preamps_ && is_one_of<proto::cmd::SetGain, proto::cmd::SetPhantom>(command))
    preamps_->command(state_, command);
  if (const auto* cue = std::get_if<proto::cmd::Cue>(&command); cue && followers_)
    followers_->cue(*cue);
  // Leeways kept from before a crash belong to the links and session of that run.
  if (followers_ && is_one_of<proto::cmd::NewSession, proto::cmd::NewSessionNoDevices,
                              proto::cmd::SetLinks>(command))
    followers_->forget_resume();
  watch(command);
  pool_command_turn(command);
  if (const auto* poll = std::get_if<proto::cmd::SetRxPoll>(&command)) {
    if (!state_.network.rxpoll_error.empty()) {
      proto::NetworkInfo n = state_.network;
      n.rxpoll_error.clear();
      emit(proto::delta::Network{std::move(n)});
    }
    start_poll(poll->on);
  }
  if (ran == Ran::Applied) {
    sessions_->applied(command, before);
    follow_up(command, std::move(before));
  }
  sessions_->command(command);
  service_command(command);
  return true;
}

// The nine commands about the engine itself; those of parts not running yet do nothing.
bool Owner::early(const proto::Command& command) {
  return std::visit(serde::Overloaded{
                        [&](const proto::cmd::Shutdown&) {
                          shutdown();
                          return true;
                        },
                        [&](const proto::cmd::WatchPerf&) {
                          perf_until_ = now_() + 5s;
                          return true;
                        },
                        [&](const proto::cmd::TestThermal& c) {
                          if (c.state)
                            thermal_override_ = proto::thermal_of_grade(*c.state);
                          else
                            thermal_override_.reset();
                          return true;
                        },
                        [&](const proto::cmd::ResetCounters&) {
                          if (ports_.perf_reset) ports_.perf_reset(device_->duplex() != nullptr);
                          return true;
                        },
                        [&](const proto::cmd::UiLost&) {
                          if (ports_.ui_lost) ports_.ui_lost();
                          return true;
                        },
                        [&](const proto::cmd::StartBenchmark& c) {
                          start_benchmark(c.spec);
                          return true;
                        },
                        [&](const proto::cmd::SetBenchSpec& c) {
                          set_bench_spec(c.spec);
                          return true;
                        },
                        [&](const proto::cmd::CancelBenchmark&) {
                          cancel_benchmark();
                          return true;
                        },
                        [&](const proto::cmd::FindConsole& c) {
                          if (preamps_) preamps_->command(state_, c);
                          return true;
                        },
                        [](const auto&) { return false; },
                    },
                    command);
}

Owner::Ran Owner::command(const proto::Command& command) {
  std::optional<std::string> fault;
  proto::Outcome out =
      path_(state_, command, [&](std::string_view text) { fault = std::string(text); });
  if (fault) {
    log().error("command {} panicked, state unchanged", serde::to_debug(command));
    log().error("the fault: {}", *fault);
  }
  if (out.refused()) {
    if (!fault) log().warn("refused {}: {}", serde::to_debug(command), out.refusal());
    show_refusal(out.refusal());
    return Ran::Refused;
  }
  if (!out.has_delta()) return Ran::Nothing;
  // The path has applied it already; the device follow-up compares clock ids itself.
  snapshots_.changed();
  broadcast(std::move(out.delta()));
  sync_plan();
  follow_device();
  return Ran::Applied;
}

void Owner::routes(proto::RoutesResult result) {
  auto* batch = std::get_if<proto::delta::Batch>(&result.batch);
  if (!batch) return;
  log().info("template routes added routes={} skipped={}", batch->list.size(),
             result.refusals.size());
  if (!batch->list.empty()) emit(std::move(result.batch));
  if (!result.refusals.empty())
    notice(fmt::format("Routes not added: {}", left_out(result.refusals)));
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

device::View Owner::device_view() const {
  // One core after repeated worker stalls; else the console's count, else the automatic one,
  // one fewer for a network endpoint, whose own thread needs a core.
  std::size_t threads = 0;
  if (device_->one_core()) {
    threads = 0;
  } else if (state_.engine_threads) {
    threads = *state_.engine_threads;
  } else {
    threads = rt::auto_threads().workers;
    const auto id = state_.acting_master ? state_.acting_master
                    : state_.device      ? std::optional<std::string>(state_.device->id)
                                         : std::nullopt;
    if (id && threads > 0 && proto::endpoint(state_.endpoints, *id)) --threads;
  }
  return device::view_of(state_, threads);
}

void Owner::shut_down_device() {
  if (auto t = device_->shut_down()) t->join();
}

// What the users hear of a change of the clock device's state: its loss once, and its return.
std::optional<std::string> Owner::device_notice(const proto::DeviceState& ds) {
  const std::optional<std::string> id = wanted_clock(state_);
  std::optional<std::string> text;
  if (proto::open_of(ds)) {
    if (reported_lost_ && reported_lost_ == id) {
      text = "is back";
      reported_lost_.reset();
    }
  } else if (const auto* lost = std::get_if<proto::device_state::Lost>(&ds)) {
    if (id && id != reported_lost_) {
      reported_lost_ = id;
      text = fmt::format("lost ({}): waiting for it", lost->reason);
    }
  }
  if (!text) return std::nullopt;
  std::optional<std::string> label;
  if (state_.device && state_.device->id == *id) label = state_.device->name;
  for (const auto& s : state_.secondaries)
    if (!label && s.device.id == *id) label = s.device.name;
  if (!label) return std::nullopt;
  return fmt::format("{} {}", *label, *text);
}

void Owner::write_device_state(const proto::DeviceState& ds) {
  if (ds == state_.device_state) return;
  const auto at = now_();
  if (std::holds_alternative<proto::device_state::Lost>(ds))
    lost_since_ = lost_since_.value_or(at);
  else
    lost_since_.reset();
  open_since_ = proto::open_of(ds) ? std::optional(at) : std::nullopt;
  auto text = device_notice(ds);
  emit(proto::delta::DeviceState{ds});
  if (text) notice(std::move(*text));
}

void Owner::device_tick() {
  write_device_state(device_->tick(device_view(), post_opened_));
}

void Owner::follow_device() {
  // A device state written by the manager is itself a change: no second look from inside.
  if (following_) return;
  following_ = true;
  device_->set_mute_all(state_.mute_all);
  const device::View view = device_view();
  if (view.id != device_id_) {
    log().info("clock device changed device={}", view.id.value_or("none"));
    device_id_ = view.id;
    device_->close();
    device_->device_changed();
    device_tick();
  } else if (device_->block_changed(view)) {
    device_tick();
  }
  following_ = false;
}

void Owner::host_devices(device::HostDevices hardware) {
  hardware_ = hardware;
  device::HostDevices list = with_endpoint(state_, hardware);
  if (list.devices != state_.devices) emit(proto::delta::Devices{std::move(list.devices)});
  if (list.input_only != state_.input_only)
    emit(proto::delta::InputOnly{std::move(list.input_only)});
  if (auto ds = device_->devices_changed(device_view())) write_device_state(*ds);
  // The first list lets an open start; a device back in the list is tried at once.
  device_tick();
}

void Owner::device_opened(device::Opened msg) {
  const bool was_open = proto::open_of(state_.device_state) != nullptr;
  proto::DeviceState ds = device_->opened(std::move(msg), device_view());
  if (!was_open && device_->duplex() && proto::open_of(ds)) {
    // Streams just installed get a plan built for them at once, without comparing: the only
    // plan of this change.
    auto text = device_notice(ds);
    proto::Delta delta{proto::delta::DeviceState{std::move(ds)}};
    proto::apply(state_, delta);
    snapshots_.changed();
    broadcast(std::move(delta));
    hand_over(plan_->forced_rebuild(state_));
    // The chains are laid out for the stream just opened, under a new device number.
    tag_stream_ = nullptr;
    reconcile_pool();
    follow_device();
    if (text) notice(std::move(*text));
  } else {
    write_device_state(ds);
  }
  if (auto text = device_->take_notice()) notice(std::move(*text));
  if (auto text = device_->take_block_note()) notice(std::move(*text));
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

void Owner::follow_up(const proto::Command& command, std::optional<proto::Strip> before) {
  if (std::holds_alternative<proto::cmd::MoveAliases>(command) && !state_.takes.empty())
    notice(
        "Takes recorded before the move still play into the old inputs: remap them in the "
        "Recorder");
  if (is_one_of<proto::cmd::NewSession, proto::cmd::NewSessionNoDevices>(command)) {
    ++generation_;
    sessions_->switched();
  }
  // A strip newly linked to a template gets that template's routes.
  if (const auto* set = std::get_if<proto::cmd::SetStrip>(&command); set && before) {
    const proto::Strip* now = proto::find_strip(state_.strips, set->strip.id);
    if (now && now->template_ && now->template_ != before->template_)
      routes(proto::auto_routes(state_, now->id));
  }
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
void Owner::device_list_tick() {
  if (!hardware_) return;
  const device::HostDevices joined = with_endpoint(state_, *hardware_);
  if (joined.devices != state_.devices || joined.input_only != state_.input_only)
    (void)inbox_.sender().post(req::HostDevices{*hardware_});
}

bool Owner::plugins_busy() const {
  return pool_ && (!pool_->all_chains_running(state_) || !pool_->holding().empty());
}

void Owner::step_loads() {
  if (!ports_.perf) return;
  pool_events_out();
  LoadInputs in;
  in.muted = sessions_->load_muted() || !device_->duplex();
  in.busy = plugins_busy();
  in.recording = std::holds_alternative<proto::recorder::Recording>(state_.recorder);
  auto take = [this] {
    auto events = std::exchange(clock_events_, {});
    for (auto& e : device_->take_events()) events.push_back(std::move(e));
    return events;
  };
  loads_->step(*ports_.perf, in, now_(), wall_now(), take, [this] { device_->cut(); });
}

void Owner::open_load_window(std::string_view label) {
  if (!ports_.perf || benching()) return;
  pool_events_out();
  auto take = [this] {
    auto events = std::exchange(clock_events_, {});
    for (auto& e : device_->take_events()) events.push_back(std::move(e));
    return events;
  };
  loads_->open(*ports_.perf, label, now_(), wall_now(), take, [this] { device_->cut(); });
}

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
