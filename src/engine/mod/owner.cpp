#include "src/engine/mod/owner.hpp"

#include <exception>
#include <algorithm>
#include <random>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/rt/cpu.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/analyser/analyser.hpp"
#include "src/engine/device/view.hpp"
#include "src/engine/mod/log.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/meter_read.hpp"
#include "src/engine/plan/rt.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/serde/api.hpp"

namespace engine {

namespace {

using namespace std::chrono_literals;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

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
             std::shared_ptr<Latest<MetersFrame>> meters, DeviceSetup device)
    : inbox_(inbox),
      deltas_(deltas),
      now_(std::move(now)),
      path_(std::move(path)),
      meters_(std::move(meters)),
      clock_(std::make_unique<NowClock>(now_)),
      plan_(std::make_unique<plan::Rt>(*clock_)),
      device_(std::make_unique<device::Device>(
          *clock_, device.time.value_or(audio::Time::process()), device::Device::Starter{},
          std::move(device.drop))),
      post_opened_([sender = inbox.sender()](device::Opened& o) {
        // The sender takes the message whole; once the owner has gone it is dropped here,
        // on the open thread, never on the owner's.
        return sender.post(req::DeviceOpened{std::move(o)});
      }),
      tick_(now_(), 500ms, Periodic::Missed::Delay),
      meter_(tick_.next(), 33ms, Periodic::Missed::Skip) {
  proto::ensure_defaults(state_);
  const rt::AutoThreads& workers = rt::auto_threads();
  log().info("{}", workers.text());
  state_.engine_threads_auto = static_cast<std::uint8_t>(workers.workers);
  device_id_ = device_view().id;
  sync_plan();
}

// Streams still open are closed off this thread.
Owner::~Owner() { device_->close(); }

Owner::Turned Owner::turn(unsigned start) {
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

// One request turn, the task boundary of a request: a fault in it is logged and the owner
// goes on with the next turn. Returns false once the owner is to end.
bool Owner::request(Req req) {
  Lap lap(now_());
  const std::string tag = req_tag(req);
  bool go_on = true;
  try {
    go_on = std::visit(Overloaded{
                           [&](req::Command& c) { return command_turn(c.command); },
                           [&](req::UiDropped&) { return true; },
                           [&](req::Subscribe& s) {
                             subscribe(std::move(s.reply));
                             return true;
                           },
                           [&](req::HostDevices& h) {
                             host_devices(std::move(h.devices));
                             return true;
                           },
                           [&](req::DeviceOpened& o) {
                             device_opened(std::move(o.opened));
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
  lap.mark(tag, now_());
  lap.report("a request", Lap::Duration::zero(), now_());
  return true;
}

bool Owner::command_turn(const proto::Command& command) {
  // Commands about the engine itself, taken before the common path.
  if (std::holds_alternative<proto::cmd::Shutdown>(command)) {
    log().info("shutdown requested");
    emit(proto::delta::Stopping{});
    return false;
  }
  // Nothing to keep for these until performance figures and lost-UI counters exist.
  if (std::holds_alternative<proto::cmd::WatchPerf>(command) ||
      std::holds_alternative<proto::cmd::UiLost>(command))
    return true;

  std::optional<std::string> fault;
  proto::Outcome out =
      path_(state_, command, [&](std::string_view text) { fault = std::string(text); });
  if (fault)
    log().error("command {} panicked, state unchanged: {}", serde::to_debug(command), *fault);
  if (out.refused()) {
    if (!fault) log().warn("refused {}: {}", serde::to_debug(command), out.refusal());
    show_refusal(out.refusal());
    return true;
  }
  watch(command);
  if (!out.has_delta()) return true;
  // The path has applied it already.
  snapshots_.changed();
  broadcast(std::move(out.delta()));
  sync_plan();
  follow_device();
  follow_up(command);
  return true;
}

void Owner::sync_plan() {
  hand_over(plan_->sync(state_));
}

// With the clock device open the plan goes to its streams; without, it is freed here, on the
// owner's side, at once.
void Owner::hand_over(std::unique_ptr<plan::Plan> plan) {
  if (!plan) return;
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

void Owner::write_device_state(const proto::DeviceState& ds) {
  if (ds == state_.device_state) return;
  emit(proto::delta::DeviceState{ds});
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
    proto::Delta delta{proto::delta::DeviceState{std::move(ds)}};
    proto::apply(state_, delta);
    snapshots_.changed();
    broadcast(std::move(delta));
    hand_over(plan_->forced_rebuild(state_));
    follow_device();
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
      Overloaded{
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

void Owner::follow_up(const proto::Command& command) {
  if (std::holds_alternative<proto::cmd::MoveAliases>(command) && !state_.takes.empty())
    notice(
        "Takes recorded before the move still play into the old inputs: remap them in the "
        "Recorder");
}

void Owner::show_refusal(const std::string& text) {
  if (refusals_.show(text, now_())) notice(fmt::format("Not done: {}", text));
}

// A delta of the owner's own making: applied, then broadcast.
void Owner::emit(proto::Delta delta) {
  proto::apply(state_, delta);
  snapshots_.changed();
  broadcast(std::move(delta));
  sync_plan();
  follow_device();
}

void Owner::broadcast(proto::Delta delta) {
  // Nobody subscribed: nobody could ever read it.
  if (!deltas_.has_receivers()) return;
  deltas_.send(delta_line(std::make_shared<const proto::Delta>(std::move(delta))));
}

void Owner::notice(std::string text) {
  emit(proto::delta::Notice{std::move(text)});
}

void Owner::subscribe(OneShot<Subscription>::Reply reply) {
  // The line and the receiver in this one turn: no delta falls between them.
  reply.send(Subscription{snapshots_.of(state_), deltas_.subscribe(), std::nullopt});
}

void Owner::tick() {
  Lap lap(now_());
  // Watches the UI stopped asking for lapse; ghosts go once their fades have played.
  plan_->lapse_watches(state_, now_ns());
  finish_matches();
  hand_over(plan_->expire_ghosts());
  device_tick();
  for (auto& e : device_->take_events()) (void)e;  // counted once performance figures exist
  lap.report("the tick", worst_meter_turn_, now_());
  worst_meter_turn_ = Lap::Duration::zero();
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

void Owner::meter_turn() {
  const auto start = now_();
  // Without an open clock device nothing is measured: no frame, and the history waits.
  if (proto::open_of(state_.device_state)) {
    proto::Meters frame;
    frame.sections = plan::section_meters(plan_->records(), state_);
    plan_->write_history(plan::reductions_of(frame.sections));
    spectra(frame);
    if (meters_)
      meters_->set(std::make_shared<const MetersFrame>(MetersFrame{std::move(frame), {}}));
  }
  const auto took = now_() - start;
  if (took > worst_meter_turn_) worst_meter_turn_ = took;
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

asio::awaitable<void> owner(InboxReceiver<Req>& inbox, Broadcast& deltas,
                            std::shared_ptr<Latest<MetersFrame>> meters) {
  Owner o(inbox, deltas, Clock::now, proto::run_command, std::move(meters));
  std::minstd_rand rng(std::random_device{}());
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    switch (o.turn(static_cast<unsigned>(rng() % 3))) {
      case Owner::Turned::Idle:
        co_await inbox.wait_until(o.next_due());
        break;
      case Owner::Turned::Worked:
        co_await asio::post(ex, asio::use_awaitable);
        break;
      case Owner::Turned::Ended:
        o.shut_down_device();
        co_return;
    }
  }
}

}  // namespace engine
