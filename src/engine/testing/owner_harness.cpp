/*
 * Runs a real owner one turn at a time on a clock that stands still unless something here moves
 * it. The constructor wires the owner's ports to lambdas that record into, or read from, the
 * harness's own members. Requests enter through the inbox's sender and wait until a method calls
 * `turn` for the inbox. Requests the owner defers wait in `deferred_` instead and reach the inbox
 * only through `post_due`, which `run_for` calls on each pass but `command` and `drain` do not.
 */
#include "src/engine/testing/owner_harness.hpp"

#include <algorithm>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "src/proto/apply/apply.hpp"

#include "src/proto/check/check.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

namespace engine::test {

namespace {
constexpr unsigned kInbox = 0, kTick = 1, kMeter = 2;
}

OwnerHarness::OwnerHarness(Options options) {
  if (options.config_dir)
    files_.emplace(session::spawn(
        *options.config_dir,
        [sender = inbox_.sender()](session::Reply r) {
          return sender.post(req::Disk{std::move(r)});
        },
        std::move(options.disk_hooks)));
  // The lambdas below capture `this`, so a test may change the public members at any moment and
  // the owner's next call sees the new value.
  Ports ports;
  ports.files = files();
  ports.safe = options.safe;
  ports.rx_poll = std::move(options.rx_poll);
  ports.headroom = std::move(options.headroom);
  ports.benchmark_running = [this] { return benchmark; };
  ports.pool_changes = [this] { return pool_changes; };
  ports.thermal = [this] { return system_thermal; };
  ports.journal = [this](std::string_view step) {
    journal.emplace_back(step);
    // Time passes inside the step: with 50 ms set for it, a request deferred later in the same
    // turn is dated from the moved clock.
    if (auto it = step_takes.find(step); it != step_takes.end()) now_ += it->second;
  };
  ports.slow_tick = [this] { ++slow_ticks; };
  ports.defer = [this](Req r, std::chrono::milliseconds wait) {
    deferred_.emplace_back(now_ + wait, std::move(r));
  };
  auto path = [this, inner = std::move(options.path)](proto::MixerState& state,
                                                      const proto::Command& command,
                                                      const proto::LogSink& sink) {
    // A `Rescan` is taken over only while `change` has set `poke_`, and it is not added to
    // `checked`. At other times it goes to `inner` like the rest.
    if (poke_ && std::holds_alternative<proto::cmd::Rescan>(command)) {
      poke_(state);
      // The delta carries only `device_state`; what the poke alters elsewhere is in the state but
      // not in this delta.
      proto::Delta d{proto::delta::DeviceState{state.device_state}};
      proto::apply(state, d);
      return proto::Outcome(std::move(d));
    }
    checked.push_back(command);
    return inner(state, command, sink);
  };
  owner_.emplace(
      inbox_, deltas_, [this] { return now_; }, std::move(path), nullptr, std::move(options.device),
      std::move(ports));
}

OwnerHarness::~OwnerHarness() {
  // The owner was given a raw pointer to the file service, so it has to go first.
  owner_.reset();
  files_.reset();
}

// Posts, in their order, the settle tasks' requests that are due now.
void OwnerHarness::post_due() {
  for (auto it = deferred_.begin(); it != deferred_.end();) {
    // The list is in order of deferral, not of due time, so a later entry may be due before this
    // one and the scan goes on.
    if (it->first > now_) {
      ++it;
      continue;
    }
    (void)inbox_.sender().post(std::move(it->second));
    it = deferred_.erase(it);
  }
}

void OwnerHarness::run_for(Clock::duration d) {
  const auto until = now_ + d;
  for (;;) {
    post_due();
    while (inbox_.ready()) owner_->turn(kInbox);
    // After any work the pass starts again, so requests that the tick caused are taken before
    // another tick or meter turn.
    if (owner_->turn(kTick) == Owner::Turned::Worked) continue;
    if (owner_->turn(kMeter) == Owner::Turned::Worked) continue;
    auto next = owner_->next_due();
    for (const auto& [at, r] : deferred_) next = std::min(next, at);
    // A source due exactly at `until` still runs.
    if (next > until) break;
    // The clock jumps straight to the next due moment, and `max` keeps it from going back when
    // that moment has already passed.
    now_ = std::max(now_, next);
  }
  now_ = until;
}

void OwnerHarness::change(std::function<void(proto::MixerState&)> f) {
  poke_ = std::move(f);
  post(proto::Command{proto::cmd::Rescan{}});
  owner_->turn(kInbox);
  poke_ = nullptr;
  // Throws away the broadcast lines unread so far, those from before the change included.
  lines();
}

Subscription OwnerHarness::subscribe(std::uint64_t conn) {
  OneShot<Subscription> slot(io_.get_executor());
  inbox_.sender().post(req::Subscribe{slot.reply(), conn});
  while (inbox_.ready()) owner_->turn(kInbox);
  std::optional<Subscription> got;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        auto answer = co_await slot.get();
        got = std::move(answer);
      },
      asio::detached);
  // A context that ran out of work counts as stopped, and `poll` would then return without running
  // the coroutine. `poll` does not block, so a missing answer ends in the throw below, not in a
  // hang.
  io_.restart();
  io_.poll();
  if (!got) throw std::logic_error("no subscription came back");
  return std::move(*got);
}

void OwnerHarness::post(std::string_view command_line) {
  auto command = proto::read_command(command_line);
  if (!command) throw std::invalid_argument("not a command: " + std::string(command_line));
  post(std::move(*command));
}

void OwnerHarness::post(proto::Command command, std::uint64_t from) {
  if (!inbox_.sender().post(req::Command{std::move(command), {}, from}))
    throw std::logic_error("the inbox is closed");
}

Owner::Turned OwnerHarness::command(std::string_view command_line) {
  post(command_line);
  // Answers of the disk thread may stand before it in the inbox.
  Owner::Turned last = Owner::Turned::Idle;
  while (inbox_.ready() && last != Owner::Turned::Ended) last = owner_->turn(kInbox);
  return last;
}

void OwnerHarness::drain() {
  while (inbox_.ready()) owner_->turn(kInbox);
}

void OwnerHarness::tick() {
  owner_->force_tick();
}

std::vector<std::string> OwnerHarness::lines() {
  std::vector<std::string> out;
  for (auto next = client_->next(); std::holds_alternative<Line>(next); next = client_->next()) {
    const std::string& l = *std::get<Line>(next);
    out.push_back(l.substr(0, l.size() - 1));
  }
  return out;
}

}  // namespace engine::test
