// The owner's request turn and command path: a request taken, the engine's own commands, the
// model's guarded path and what follows an applied command.
#include "src/engine/mod/owner.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "src/engine/device/device.hpp"
#include "src/engine/mod/follower_devices.hpp"
#include "src/engine/mod/load_steps.hpp"
#include "src/engine/mod/log.hpp"
#include "src/engine/mod/preamps.hpp"
#include "src/engine/mod/req.hpp"
#include "src/engine/mod/session_desk.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/serde/api.hpp"
#include "src/serde/overloaded.hpp"

namespace engine {

using namespace std::chrono_literals;

namespace {

// The commands that load the processor: their glitches are filed to a window of their own.
std::optional<std::string_view> load_label(const proto::Command& command) {
  // The labels are string literals, so the views returned here stay valid after the request is
  // gone.
  if (std::holds_alternative<proto::cmd::OptimizePlugins>(command)) return "optimize";
  if (std::holds_alternative<proto::cmd::RestartInserts>(command)) return "plugin restart";
  return std::nullopt;
}

// Wall time in whole seconds since the epoch, for the load windows. They also get the owner's own
// clock, which tests step by hand; this one follows the system clock.
std::uint64_t wall_now() {
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // A system clock set before the epoch gives 0. A plain cast would wrap: -1 second would become
  // 18446744073709551615.
  return wall > 0 ? static_cast<std::uint64_t>(wall) : 0;
}

}  // namespace

// One request turn, the task boundary of a request: a fault in it is logged and the owner
// goes on with the next turn. Returns false once the owner is to end.
bool Owner::request(Req req) {
  // A request the gate turns away ends here with none of the follow-up steps below, and the owner
  // goes on to its next turn.
  if (!bench_gate(req)) return true;
  Lap lap(now_());
  // Taken before the visit, because the handlers move the contents out of the request and both the
  // fault log and the lap need the tag afterwards.
  const std::string tag = req_tag(req);
  // This pointer stays good for the checks after the visit: the command handler passes the command
  // on by const reference and moves nothing out of it.
  const auto* cmd = std::get_if<req::Command>(&req);
  const std::optional<std::string_view> label = cmd ? load_label(cmd->command) : std::nullopt;
  // The window opens before the command runs, so that the glitches the command causes fall inside
  // it.
  if (label) open_load_window(*label);
  bool go_on = true;
  try {
    go_on = std::visit(serde::Overloaded{
                           [&](req::Command& c) {
                             asker_ = c.from;
                             // The guard puts the asker back to 0 on a normal return and also when
                             // command_turn throws. Without it a later turn that no connection
                             // asked for would still carry this connection's number.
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
                             // An equal record sends nothing, so a search that finds the same
                             // network again costs the clients no delta.
                             if (!(n == state_.network)) emit(proto::delta::Network{std::move(n)});
                             return true;
                           },
                           [&](req::ConsolesFound& c) {
                             consoles_found(state_, std::move(c.consoles),
                                            [&](proto::Delta d) { emit(std::move(d)); });
                             return true;
                           },
                           [&](req::SecOpened& o) {
                             // The follower devices publish only when accept returns true; without
                             // followers the opened device is ignored.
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
                             // This generic handler takes the whole request, not the alternative.
                             // A new request kind added without a handler of its own above still
                             // compiles and ends up at the pool.
                             pool_request(req);
                             return true;
                           },
                       },
                       req);
  } catch (...) {
    log().error("request {} failed: {}", tag, what_of(std::current_exception()));
    // A Shutdown ends the owner even when its last delta could not go out.
    const auto* c = std::get_if<req::Command>(&req);
    // After a fault the owner ends for a Shutdown and goes on for everything else: a SetStrip that
    // throws gives true and still runs the follow-up steps below.
    go_on = !c || !std::holds_alternative<proto::cmd::Shutdown>(c->command);
  }
  // A finished Shutdown skips the follow-up steps, since the parts they work on have been shut
  // down.
  if (!go_on) return false;
  sessions_->loaded();
  // Comes before the host check, so a host process started here is counted in this turn. That
  // check asks the pool first in its condition for a reason: each call moves its mark forward.
  // Were `cmd` tested first, a host started by some other request would be counted later and open
  // a window for an unrelated command.
  pool_after_turn();
  // A command that started a plug-in host without a window of its own opens one.
  if (pool_started_host() && cmd && !label && !benching()) open_load_window("plugin load");
  // During a benchmark the load watch and the preamp matching rest, while the engine settings are
  // still followed.
  if (!benching()) step_loads();
  settings_follow_up();
  if (!benching()) sync_preamps();
  lap.mark(tag, now_());
  lap.report("a request", Lap::Duration::zero(), now_());
  return true;
}

// True when the command holds one of the listed types. Each must be an alternative of the command
// variant, or the call does not compile.
template <class... C>
bool is_one_of(const proto::Command& command) {
  return (std::holds_alternative<C>(command) || ...);
}

// Runs one client command: the engine's own ones first, then a possible hold, then the guarded
// path, and last the parts that react to it. Returns false for a Shutdown and true in every other
// case, refusals included.
bool Owner::command_turn(const proto::Command& command) {
  // A command taken early skips the guarded path, the session desk and the services.
  if (early(command)) return !std::holds_alternative<proto::cmd::Shutdown>(command);

  // A new device choice replaces a held one before anything else happens.
  if (is_one_of<proto::cmd::NewSession, proto::cmd::NewSessionNoDevices, proto::cmd::SelectDevice,
                proto::cmd::SetSecondaries, proto::cmd::MakeMaster>(command))
    held_.reset();

  // Patches on devices the command removes go first, each as a command of its own; the
  // command itself waits for the tick.
  if (const auto patched = patched_on_removed(state_, command); !patched.empty()) {
    // A trial check before anything is unpatched. If the command would be refused, the patches
    // stay and it falls through to the common path, which refuses it and shows why. If it would
    // pass, say with two connections on a removed device, two Disconnects go out and the command
    // is held.
    if (!proto::guarded_delta_for(state_, command).refused()) {
      log().info("unpatching the devices being removed patches={}", patched.size());
      // The ids were collected beforehand, so the state can change under this loop. The explicit
      // `this->` is needed because the parameter hides the method of the same name.
      for (const auto conn : patched) (void)this->command(proto::cmd::Disconnect{conn});
      held_ = command;
      held_at_ = now_();
      return true;
    }
  }

  // The strip must be copied before the command runs, since the path changes the state in place.
  // It stays empty for other commands and for a strip id not in the console yet.
  std::optional<proto::Strip> before;
  if (const auto* set = std::get_if<proto::cmd::SetStrip>(&command))
    if (const auto* s = proto::find_strip(state_.strips, set->strip.id)) before = *s;

  const Ran ran = this->command(command);
  // A refused command, a fault included, changed nothing, so no other part hears of it. One that
  // was accepted without a delta goes on, because the parts below may still have work to do for
  // it.
  if (ran == Ran::Refused) return true;
  if (const auto* burn = std::get_if<proto::cmd::TestBurn>(&command);
      burn && ran == Ran::Nothing && pool_)
    pool_->burn(burn->strip, burn->us);
  // Called after the guarded path, so the state handed over already holds the new gain or phantom
  // setting.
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
    // An old polling error is cleared for all clients before the new attempt. The attempt's own
    // result comes back later as a request of its own.
    if (!state_.network.rxpoll_error.empty()) {
      proto::NetworkInfo n = state_.network;
      n.rxpoll_error.clear();
      emit(proto::delta::Network{std::move(n)});
    }
    start_poll(poll->on);
  }
  // These two need a changed state. The copy of the old strip is lent to the session desk first
  // and moved into follow_up last, so their order matters.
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
                          // Each command sets the end anew instead of adding to it: sent at 10 s
                          // and again at 13 s, the watch ends at 18 s, not at 20 s.
                          perf_until_ = now_() + 5s;
                          return true;
                        },
                        [&](const proto::cmd::TestThermal& c) {
                          // A command without a state lifts the override.
                          if (c.state)
                            thermal_override_ = proto::thermal_of_grade(*c.state);
                          else
                            thermal_override_.reset();
                          return true;
                        },
                        [&](const proto::cmd::ResetCounters&) {
                          // Tells the port whether a clock stream is open at this moment.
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
                          // Without preamps the command is still taken here and does nothing.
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
  // A fault also comes back as a refusal. It is logged here as an error, so the warning below is
  // left out, but the client still gets to see the refusal.
  if (fault) {
    log().error("command {} panicked, state unchanged", serde::to_debug(command));
    log().error("the fault: {}", *fault);
  }
  if (out.refused()) {
    if (!fault) log().warn("refused {}: {}", serde::to_debug(command), out.refusal());
    show_refusal(out.refusal());
    return Ran::Refused;
  }
  // Accepted with nothing to change: no broadcast, no new plan and no look at the clock device.
  if (!out.has_delta()) return Ran::Nothing;
  // The path has applied it already; the device follow-up compares clock ids itself.
  snapshots_.changed();
  // Uses broadcast and not emit, because emit is for deltas that still have to be applied to the
  // state.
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
  // Either half can be empty. Three routes and one refusal give one delta and one notice; no
  // routes and one refusal give the notice alone.
  if (!batch->list.empty()) emit(std::move(result.batch));
  if (!result.refusals.empty())
    notice(fmt::format("Routes not added: {}", left_out(result.refusals)));
}

// Runs after an applied command, so the state is the new one and `before` holds the strip as it
// was.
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
    // Looked up afresh, because the applied command may have replaced the strip. Going from no
    // template or another one to template A adds A's routes; staying on A or dropping the template
    // adds none.
    const proto::Strip* now = proto::find_strip(state_.strips, set->strip.id);
    if (now && now->template_ && now->template_ != before->template_)
      routes(proto::auto_routes(state_, now->id));
  }
}

// Without a pool no plug-in runs, so nothing is busy.
bool Owner::plugins_busy() const {
  return pool_ && (!pool_->all_chains_running(state_) || !pool_->holding().empty());
}

void Owner::step_loads() {
  if (!ports_.perf) return;
  // The pool's events go to the records first, so that the step below finds them there.
  pool_events_out();
  LoadInputs in;
  // Counts as muted also while no clock stream is open.
  in.muted = sessions_->load_muted() || !device_->duplex();
  in.busy = plugins_busy();
  in.recording = std::holds_alternative<proto::recorder::Recording>(state_.recorder);
  // Joins the events kept from the tick with those still waiting in the device, the kept ones
  // first: two kept and three waiting give five. The exchange empties the kept list, so no event
  // is folded twice.
  auto take = [this] {
    auto events = std::exchange(clock_events_, {});
    for (auto& e : device_->take_events()) events.push_back(std::move(e));
    return events;
  };
  loads_->step(*ports_.perf, in, now_(), wall_now(), take, [this] { device_->cut(); });
}

// Does nothing without performance records or during a benchmark.
void Owner::open_load_window(std::string_view label) {
  if (!ports_.perf || benching()) return;
  pool_events_out();
  // The same hand-over as in step_loads: events from before the opening are taken out here and do
  // not turn up again in a later step.
  auto take = [this] {
    auto events = std::exchange(clock_events_, {});
    for (auto& e : device_->take_events()) events.push_back(std::move(e));
    return events;
  };
  loads_->open(*ports_.perf, label, now_(), wall_now(), take, [this] { device_->cut(); });
}

}  // namespace engine
