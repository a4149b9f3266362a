#include "src/engine/owner/core.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "platform/rt/role.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/chan/later_line.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/owner/bench_rig.hpp"
#include "src/engine/owner/device_part.hpp"
#include "src/engine/owner/log.hpp"
#include "src/engine/owner/sandbox_part.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/serde/api.hpp"

namespace engine {

// The set-up and the owner name the manager's dropper without its header.
static_assert(std::is_same_v<decltype(DeviceSetup::drop), device::Device::Dropper>);

namespace {

std::uint64_t ns_of(Clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// The owner's clock as the plan runtime reads it: measurements run on the time the owner's
// turns see, which tests move by hand.
class NowClock final : public rt::Clock {
 public:
  explicit NowClock(const OwnerCore::Now& now) : now_(now) {}
  std::uint64_t now_ns() const override { return ns_of(now_()); }

 private:
  const OwnerCore::Now& now_;
};

}  // namespace

OwnerCore::OwnerCore(InboxReceiver<Req>& inbox_, Broadcast& deltas_, Now now_, CommandPath path_,
                     std::shared_ptr<Latest<MetersFrame>> meters_, DeviceSetup setup, Ports ports_)
    : inbox(inbox_),
      deltas(deltas_),
      now(std::move(now_)),
      path(std::move(path_)),
      meters(std::move(meters_)),
      clock(std::make_unique<NowClock>(now)),
      audio_time(setup.time.value_or(audio::Time::process())),
      ports(std::move(ports_)),
      plan(std::make_unique<plan::Rt>(*clock)),
      device(std::make_unique<device::Device>(*clock, audio_time, device::Device::Starter{},
                                              std::move(setup.drop))) {}

OwnerCore::~OwnerCore() = default;

void OwnerCore::step(std::string_view name) {
  if (ports.journal) ports.journal(name);
}

std::uint64_t OwnerCore::now_ns() const {
  return ns_of(now());
}

bool OwnerCore::benching() const {
  return bench->running() || (ports.benchmark_running && ports.benchmark_running());
}

void OwnerCore::sync_plan() {
  if (sandbox->running()) {
    sandbox->reconcile();
    return;
  }
  hand_over(plan->sync(state));
}

void OwnerCore::hand_over(std::unique_ptr<plan::Plan> next) {
  if (!next) return;
  handed = next->generation;
  sandbox->handed(handed);
  if (device->duplex())
    device->push_plan(std::move(next));
  else
    next.reset();
}

namespace {

// A delta that changes nothing the plan reads: what is shown to the clients (notices, offers,
// menus, peeks, measured results) and the session's name, flags and lists. The pool's layout
// reads the session's loading flag, so a running pool is laid out after each all the same.
bool unseen_by_plan(const proto::Delta& delta) {
  return std::holds_alternative<proto::delta::Notice>(delta) ||
         std::holds_alternative<proto::delta::Offer>(delta) ||
         std::holds_alternative<proto::delta::SessionPeek>(delta) ||
         std::holds_alternative<proto::delta::Matched>(delta) ||
         std::holds_alternative<proto::delta::ReductionHistory>(delta) ||
         std::holds_alternative<proto::delta::Menu>(delta) ||
         std::holds_alternative<proto::delta::Sessions>(delta) ||
         std::holds_alternative<proto::delta::StripFiles>(delta) ||
         std::holds_alternative<proto::delta::Session>(delta);
}

}  // namespace

void OwnerCore::emit(proto::Delta delta, Audience to, Follow follow) {
  CV_EXPECT_ROLE(rt::Role::Owner, "OwnerCore::emit");
  // A sync after such a delta would find what the last one left, at the cost of a whole walk.
  const bool plan_follows = !unseen_by_plan(delta) || plan->owes_sync();
  proto::apply(state, delta);
  snapshots.changed();
  broadcast(std::move(delta), std::move(to));
  if (follow == Follow::Layout) {
    if (plan_follows || sandbox->running()) sync_plan();
    device_part->follow();
    return;
  }
  if (plan_follows) hand_over(plan->sync(state));
  device_part->follow([this](proto::Delta d) { emit(std::move(d), nullptr, Follow::PlanOnly); });
}

void OwnerCore::broadcast(proto::Delta delta, Audience to) {
  // Nobody subscribed: nobody could ever read it.
  if (!deltas.has_receivers()) return;
  auto shared = std::make_shared<const proto::Delta>(for_clients(std::move(delta)));
  if (!long_line(*shared)) {
    deltas.send(delta_line(std::move(shared)), std::move(to));
    return;
  }
  // Its place in the broadcast is taken now, so every line keeps its order.
  auto line = std::make_shared<LaterLine>([d = std::move(shared)] { return delta_line(d); });
  if (!line_writer) line_writer = std::make_unique<LineWriter>();
  // The connections waiting for it are woken on their own thread once it is written.
  line_writer->hand(line, [ex = inbox.executor(), wake = deltas.waker()] { asio::post(ex, wake); });
  deltas.send(std::move(line), std::move(to));
}

void OwnerCore::notice(std::string text) {
  emit(proto::delta::Notice{std::move(text)});
}

void OwnerCore::show_refusal(const std::string& text) {
  if (refusals.show(text, now())) notice(fmt::format("Not done: {}", text));
}

namespace {

// The strip a `SplitSend` splits: the source of the connection it names, when that is a strip.
std::optional<proto::StripId> split_source(const proto::MixerState& state,
                                           const proto::Command& command) {
  const auto* split = std::get_if<proto::cmd::SplitSend>(&command);
  if (!split) return std::nullopt;
  for (const auto& c : state.connections)
    if (c.id == split->conn)
      if (const auto* from = std::get_if<proto::source::Strip>(&c.from)) return from->id;
  return std::nullopt;
}

// The strip a batch brings in, when it brings one.
std::optional<proto::StripId> new_strip(const proto::Delta& delta) {
  const auto* batch = std::get_if<proto::delta::Batch>(&delta);
  if (!batch) return std::nullopt;
  for (const auto& d : batch->list)
    if (const auto* s = std::get_if<proto::delta::Strip>(&d)) return s->strip.id;
  return std::nullopt;
}

}  // namespace

Ran OwnerCore::run(const proto::Command& command) {
  // Read before the path applies the split: the connection it names goes with it.
  const std::optional<proto::StripId> split_from = split_source(state, command);
  std::optional<std::string> fault;
  proto::Outcome out =
      path(state, command, [&](std::string_view text) { fault = std::string(text); });
  if (fault) {
    // The fault first, as the panic hook words one, then the command it ended.
    log().error("panicked: {}", *fault);
    log().error("command {} panicked, state unchanged", serde::to_debug(command));
  }
  if (out.refused()) {
    if (!fault) log().warn("refused {}: {}", serde::to_debug(command), out.refusal());
    show_refusal(out.refusal());
    return Ran::Refused;
  }
  if (!out.has_delta()) return Ran::Nothing;
  // The split's new strip starts with the plug-in settings of the strip it was split from,
  // in the pool before the layout below places its chain.
  if (split_from)
    if (const auto to = new_strip(out.delta())) sandbox->copy_states(*split_from, *to);
  // The path has applied it already; the device follow-up compares clock ids itself.
  snapshots.changed();
  broadcast(std::move(out.delta()));
  sync_plan();
  device_part->follow();
  return Ran::Applied;
}

void OwnerCore::routes(proto::RoutesResult result) {
  auto* batch = std::get_if<proto::delta::Batch>(&result.batch);
  if (!batch) return;
  log().info("template routes added routes={} skipped={}", batch->list.size(),
             result.refusals.size());
  if (!batch->list.empty()) emit(std::move(result.batch));
  if (!result.refusals.empty())
    notice(fmt::format("Routes not added: {}", left_out(result.refusals)));
}

void OwnerCore::write_config(std::string_view stem, std::string text) {
  if (!ports.files) return;
  ports.files->send(
      session::Io{session::job::Write{ports.files->dir() / std::string(stem), text + "\n"}});
}

}  // namespace engine
