#include "src/engine/mod/owner.hpp"

#include <exception>
#include <random>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/rt/rt.hpp"
#include "src/engine/analyser/analyser.hpp"
#include "src/engine/mod/log.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/meter_read.hpp"
#include "src/engine/plan/rt.hpp"
#include "src/proto/apply/apply.hpp"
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

Owner::Owner(InboxReceiver<Req>& inbox, Broadcast& deltas, Now now, CommandPath path,
             std::shared_ptr<Latest<MetersFrame>> meters)
    : inbox_(inbox),
      deltas_(deltas),
      now_(std::move(now)),
      path_(std::move(path)),
      meters_(std::move(meters)),
      clock_(std::make_unique<NowClock>(now_)),
      plan_(std::make_unique<plan::Rt>(*clock_)),
      tick_(now_(), 500ms, Periodic::Missed::Delay),
      meter_(tick_.next(), 33ms, Periodic::Missed::Skip) {
  proto::ensure_defaults(state_);
  sync_plan();
}

Owner::~Owner() = default;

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
  follow_up(command);
  return true;
}

void Owner::sync_plan() {
  hand_over(plan_->sync(state_));
}

// No device stream takes plans yet, so each one is freed here, on the owner's side, at once.
// Once the clock device's stream exists this becomes its queue's push.
void Owner::hand_over(std::unique_ptr<plan::Plan> plan) {
  plan.reset();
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
        co_return;
    }
  }
}

}  // namespace engine
