/*
 * Builds the engine handle, words the link state for the user, and turns start, stop and peek
 * calls into requests for the connection loop. `make_engine` gives the receiving end of one
 * channel to the loop and keeps the sending end in the handle; both hold copies of the same
 * signals, so what the loop writes is what components read. A stop or restart first raises the
 * overlay signals, then a task on the root scope queues the request after a short pause.
 */
#include "src/ui/connection/engine.hpp"

#include <algorithm>
#include <cstdlib>

#include "src/ui/connection/link.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::connection {

using namespace std::chrono_literals;

std::string link_text(const Link& link, bool mirrored, bool stalled) {
  if (stalled && std::holds_alternative<link::Connected>(link)) return std::string(kStalledText);
  return link_text(link, mirrored);
}

std::string link_text(const Link& link, bool mirrored) {
  // A reason for the wait wins over both general texts, whether or not a mirror is present. A
  // connected link falls through to the empty string.
  if (auto* c = std::get_if<link::Connecting>(&link); c && !c->text.empty()) return c->text;
  if (std::holds_alternative<link::Connecting>(link))
    return mirrored ? "Engine lost: reconnecting…" : "Connecting to the engine…";
  if (std::holds_alternative<link::Stopped>(link)) return "Engine stopped";
  if (auto* i = std::get_if<link::Incompatible>(&link))
    return "Engine is incompatible (" + i->text + ")";
  return {};
}

Engine make_engine(rx::Scope& root, notices::Notices notices, alert::AlertStore alerts,
                   LinkOptions options) {
  auto [tx, rx] = task::channel<Req>();
  Engine e{.notices = std::move(notices), .alerts = std::move(alerts), .tx = tx, .root = &root};
  // Only the variable's presence counts: set to an empty value it still starts locked.
  e.start_locked.set(std::getenv("CV_START_LOCKED") != nullptr);
  task::spawn(root, run(std::move(rx), e, std::move(options)));
  return e;
}

Engine use_engine(notices::Notices notices, alert::AlertStore alerts, LinkOptions options) {
  return vdom::use_hook<Engine>([&] {
    return make_engine(vdom::component_scope(), std::move(notices), std::move(alerts),
                       std::move(options));
  });
}

Engine use_engine(notices::Notices notices, alert::AlertStore alerts) {
  return use_engine(std::move(notices), std::move(alerts), LinkOptions{});
}

const proto::Strip* use_strip(proto::StripId id) {
  return vdom::use_context<Engine>().keyed->strip(id);
}
const std::vector<proto::Connection>& use_routes() {
  return vdom::use_context<Engine>().keyed->routes();
}
const proto::DeviceState* use_device() {
  return vdom::use_context<Engine>().keyed->device();
}

// Out of line: inlined into its callers, GCC 12 warns of a variant alternative it never
// builds there.
[[gnu::noinline]] bool Engine::queue(Req r) const {
  return tx.send(std::move(r));
}

void Engine::start() const {
  (void)queue(req::Start{});
}

namespace {
task::Task<void> hand_over(Engine e, Req request, std::uint32_t generation) {
  co_await task::sleep(50ms);
  // A request the loop no longer takes is dropped, and a stop's acknowledgement with it.
  (void)e.queue(std::move(request));
  co_await task::sleep(10s);
  // The overlay is lowered only by the latest call's task. With a stop as generation 1 and a
  // restart 5 s later as generation 2, the first task wakes, finds 2 and leaves the overlay to the
  // second.
  if (e.stop_generation.peek() == generation) e.stopping.set(false);
}
}  // namespace

void Engine::stopping_then(Req request) const {
  stopping.set(true);
  restarting.set(std::holds_alternative<req::Restart>(request));
  const std::uint32_t generation = stop_generation.peek() + 1;
  stop_generation.set(generation);
  task::spawn(*root, hand_over(*this, std::move(request), generation));
}

task::OnceReceiver<Ack> Engine::stop_and_wait() const {
  auto [ack, done] = task::oneshot<Ack>();
  stopping_then(req::ShutDown{std::move(ack)});
  return std::move(done);
}

std::optional<Peek> Engine::peeked(const std::string& path) const {
  for (const auto& [p, peek] : session_peeks.get())
    if (p == path) return peek;
  return std::nullopt;
}

bool Engine::peek(const std::string& path) const {
  auto& asks = *peek_asks;
  // Another session list may mean changed files, so the times noted under the old one no longer
  // hold back an ask.
  if (const auto& s = state.peek(); s && s->sessions != asks.list) {
    asks.list = s->sessions;
    asks.sent.clear();
  }
  const auto now = task::loop().now();
  auto it = std::find_if(asks.sent.begin(), asks.sent.end(),
                         [&](const auto& a) { return a.first == path; });
  // Asked at 10 s, a path is turned down at 11.5 s and may be asked for again from 12 s.
  if (it != asks.sent.end() && now - it->second < kPeekPause) return false;
  // The time is noted only after a successful send, so a failed ask can be repeated at once.
  if (!send_with(proto::cmd::PeekSession{path}, true)) return false;
  if (it != asks.sent.end())
    it->second = now;
  else
    asks.sent.emplace_back(path, now);
  // Paths long gone from view are forgotten.
  std::erase_if(asks.sent, [&](const auto& a) { return now - a.second >= kPeekPause; });
  return true;
}

}  // namespace ui::connection
