#include "src/engine/mod/owner.hpp"

#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "api/src/client/private_dir.hpp"
#include "api/src/client/product.hpp"
#include "src/engine/mod/decide.hpp"
#include "src/engine/mod/lap.hpp"
#include "src/engine/mod/lines.hpp"
#include "src/engine/mod/log.hpp"
#include "src/engine/mod/notices.hpp"
#include "src/engine/mod/turns.hpp"
#include "src/proto/to_ui.hpp"

namespace engine {

namespace {

using namespace std::chrono_literals;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

enum class Outcome { Applied, NoChange, Refused };

class Owner {
 public:
  Owner(InboxReceiver<Req>& inbox, InboxSender<Req> sender, Broadcast& deltas,
        Latest<MetersFrame>& meters, Latest<PerfFrame>& perf, StartFlags flags)
      : inbox_(inbox),
        sender_(std::move(sender)),
        deltas_(deltas),
        meters_(meters),
        perf_(perf),
        flags_(flags),
        rng_(std::random_device{}()) {}

  asio::awaitable<void> run() {
    start_up();
    const auto now = Clock::now();
    tick_.emplace(now, 500ms, Periodic::Missed::Delay);
    meter_.emplace(now, 33ms, Periodic::Missed::Skip);
    const auto ex = co_await asio::this_coro::executor;

    for (;;) {
      const auto at = Clock::now();
      const auto source = pick({inbox_.ready(), tick_->due(at), meter_->due(at)},
                               static_cast<unsigned>(rng_() % 3));
      if (!source) {
        co_await inbox_.wait_until(std::min(tick_->next(), meter_->next()));
        continue;
      }
      switch (*source) {
        case Source::Inbox:
          if (auto req = inbox_.try_take(); req && !request(std::move(*req))) co_return;
          break;
        case Source::Tick:
          tick_->taken(at);
          tick();
          break;
        case Source::Meter:
          meter_->taken(at);
          meter_turn();
          break;
      }
      // Let the connections run between turns.
      co_await asio::post(ex, asio::use_awaitable);
    }
  }

 private:
  void start_up() {
    if (auto dir = api::client::corvalune().config_dir()) {
      config_dir_ = *dir;
    } else {
      // A per-user folder: a fixed name in the shared temporary folder could be another's.
      config_dir_ = api::client::private_temp_dir("corvalune").value_or("corvalune");
      log().warn("no config folder: sessions go to {}", config_dir_.string());
    }
    ensure_defaults(state_);
  }

  // One request turn; false once the owner is to end.
  bool request(Req req) {
    Lap lap;
    const std::string tag = req_tag(req);
    const bool go_on =
        std::visit(Overloaded{
                       [&](req::Command& c) { return command_turn(std::move(c.command)); },
                       [&](req::UiDropped&) {
                         ui_lost();
                         return true;
                       },
                       [&](req::Subscribe& s) {
                         subscribe(std::move(s.reply));
                         return true;
                       },
                   },
                   req);
    if (!go_on) return false;
    lap.mark(tag);
    lap.report("a request", Lap::Duration::zero());
    return true;
  }

  bool command_turn(proto::Command command) {
    // Commands about the engine itself, taken before the common path.
    if (std::holds_alternative<proto::cmd::Shutdown>(command)) {
      shut_down();
      return false;
    }
    if (std::holds_alternative<proto::cmd::WatchPerf>(command)) {
      perf_until_ = Clock::now() + 5s;
      return true;
    }
    if (std::holds_alternative<proto::cmd::UiLost>(command)) {
      ui_lost();
      return true;
    }

    std::string refusal;
    const Outcome outcome = run_command(command, refusal);
    if (outcome == Outcome::Refused) {
      show_refusal(refusal);
      return true;
    }
    if (outcome == Outcome::Applied) follow_up(command);
    return true;
  }

  // The command path's core: the command's delta under a guard, applied and broadcast.
  Outcome run_command(const proto::Command& command, std::string& refusal) {
    Decision decision;
    try {
      decision = delta_for(state_, command);
    } catch (const std::exception& e) {
      log().error("command {} panicked, state unchanged: {}", serde::to_debug(command), e.what());
      refusal = "it panicked";
      return Outcome::Refused;
    } catch (...) {
      log().error("command {} panicked, state unchanged", serde::to_debug(command));
      refusal = "it panicked";
      return Outcome::Refused;
    }
    if (auto* r = std::get_if<Refused>(&decision)) {
      log().warn("refused {}: {}", serde::to_debug(command), r->text);
      refusal = std::move(r->text);
      return Outcome::Refused;
    }
    if (std::holds_alternative<NoChange>(decision)) return Outcome::NoChange;
    emit(std::move(std::get<proto::Delta>(decision)));
    return Outcome::Applied;
  }

  void follow_up(const proto::Command& command) {
    if (std::holds_alternative<proto::cmd::MoveAliases>(command) && !state_.takes.empty())
      notice(
          "Takes recorded before the move still play into the old inputs: remap them in the "
          "Recorder");
    if (std::holds_alternative<proto::cmd::NewSession>(command) ||
        std::holds_alternative<proto::cmd::NewSessionNoDevices>(command))
      ++generation_;
  }

  void show_refusal(const std::string& text) {
    if (refusals_.show(text, Clock::now())) notice(fmt::format("Not done: {}", text));
  }

  // The one way the live state changes: apply, then broadcast the delta's line.
  void emit(proto::Delta delta) {
    auto shared = std::make_shared<const proto::Delta>(std::move(delta));
    apply(state_, *shared);
    // Nobody subscribed: nobody could ever read it.
    if (!deltas_.has_receivers()) return;
    deltas_.send(delta_line(std::move(shared)));
  }

  void notice(std::string text) { emit(proto::delta::Notice{std::move(text)}); }

 public:
  // A notice, or an offer with the budget raises that would let the refused step through.
  void offer_or_notice(std::string_view text, std::vector<std::pair<std::uint64_t, float>> raise,
                       bool raise_and_load) {
    if (raise.empty()) {
      notice(std::string(text));
      return;
    }
    emit(proto::delta::Offer{offer_text(text, raise_and_load), std::move(raise), std::nullopt});
  }

 private:
  void subscribe(OneShot<Subscription>::Reply reply) {
    if (!state_.mute_all) startup_message_.reset();
    // Written now, in this turn, together with the receiver: no delta falls between them.
    Subscription sub{snapshot_line(state_), deltas_.subscribe(), startup_message_};
    reply.send(std::move(sub));
  }

  void ui_lost() {
    // Counted with the performance counters once they are kept.
  }

  void shut_down() {
    log().info("shutdown requested");
    emit(proto::delta::Stopping{});
  }

  void tick() {
    Lap lap;
    const auto now = Clock::now();
    one_second_.expire(now);
    lap.report("the tick", worst_meter_turn_);
    worst_meter_turn_ = Lap::Duration::zero();
  }

  void meter_turn() {
    const auto start = Clock::now();
    // Meter frames come from the processing plan once it runs.
    const auto took = Clock::now() - start;
    if (took > worst_meter_turn_) worst_meter_turn_ = took;
  }

  InboxReceiver<Req>& inbox_;
  InboxSender<Req> sender_;  // the owner's own: the inbox never closes while it runs
  Broadcast& deltas_;
  Latest<MetersFrame>& meters_;
  Latest<PerfFrame>& perf_;
  StartFlags flags_;
  std::minstd_rand rng_;

  std::filesystem::path config_dir_;
  proto::MixerState state_;
  std::uint64_t generation_ = 0;
  std::optional<std::string> startup_message_;
  RefusalGate refusals_;
  OneSecond one_second_;
  std::optional<Clock::time_point> perf_until_;
  std::optional<Periodic> tick_;
  std::optional<Periodic> meter_;
  Lap::Duration worst_meter_turn_ = Lap::Duration::zero();
};

}  // namespace

asio::awaitable<void> owner(InboxReceiver<Req>& inbox, InboxSender<Req> sender, Broadcast& deltas,
                            Latest<MetersFrame>& meters, Latest<PerfFrame>& perf,
                            StartFlags flags) {
  Owner o(inbox, std::move(sender), deltas, meters, perf, flags);
  co_await o.run();
}

}  // namespace engine
