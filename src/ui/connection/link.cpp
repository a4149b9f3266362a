#include "src/ui/connection/link.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>

#include <fmt/format.h>

#include "src/proto/wire/hello.hpp"
#include "src/uikit/rx/log.hpp"

namespace ui::connection {

using namespace std::chrono_literals;
using task::Duration;
using task::TimePoint;

namespace {

// Everything the loop waits for arrives on one channel of its own: the requests (moved
// over by one task for the loop's whole life, so none is lost between connections) and the
// items of the current connection, tagged with the connection they belong to.
struct FromConn {
  std::uint64_t conn = 0;
  std::optional<wire::Incoming> item;  // none: the reader ended
};
struct RequestsClosed {};
struct Timeout {};
using Event = std::variant<Req, RequestsClosed, FromConn, Timeout>;

// A link that hears on a pace of its own (Conn::heard_at) has stalled when nothing came for
// longer than that pace allows: the meters' 33 ms while they come (a second is thirty of
// them), else the relay's ping every 3 s. Looked at again this often while it is stalled.
constexpr Duration kStallWhileMeters = 1s;
constexpr Duration kStallWhilePings = 4500ms;
constexpr Duration kStallLook = 250ms;

task::Task<void> forward_requests(task::Receiver<Req> from, task::Sender<Event> to) {
  for (;;) {
    std::optional<Req> r = co_await from.recv();
    if (!r) {
      to.send(RequestsClosed{});
      co_return;
    }
    if (!to.send(std::move(*r))) co_return;
  }
}

task::Task<void> forward_conn(std::shared_ptr<wire::IncomingQueue> from, task::Sender<Event> to,
                              std::uint64_t conn) {
  for (;;) {
    std::optional<wire::Incoming> item = co_await from->recv();
    const bool end = !item;
    if (!to.send(FromConn{conn, std::move(item)}) || end) co_return;
  }
}

// The loop's channel, and the requests that came while nobody served them (during the
// hello wait, a stop or an engine's stopping): the next step that takes requests takes
// these first, in their order.
struct Inbox {
  task::Receiver<Event> rx;
  std::deque<Req> deferred;
  std::optional<Event> try_recv() {
    if (!deferred.empty()) {
      Event e = std::move(deferred.front());
      deferred.pop_front();
      return e;
    }
    return rx.try_recv();
  }
  // Keeps a request for later; anything else is dropped.
  void defer(Event& e) {
    if (auto* r = std::get_if<Req>(&e)) deferred.push_back(std::move(*r));
  }
};

task::Task<Event> next_event(Inbox& inbox) {
  if (auto e = inbox.try_recv()) co_return std::move(*e);
  std::optional<Event> e = co_await inbox.rx.recv();
  if (!e) co_return RequestsClosed{};
  co_return std::move(*e);
}

task::Task<Event> after(Duration d) {
  co_await task::sleep(d);
  co_return Timeout{};
}

// The next event, or Timeout once `deadline` passes.
// Only for waits that take no requests: what the channel holds beyond the deferred ones.
task::Task<Event> next_from_channel(task::Receiver<Event>& rx) {
  std::optional<Event> e = co_await rx.recv();
  if (!e) co_return RequestsClosed{};
  co_return std::move(*e);
}

task::Task<Event> next_until(Inbox& inbox, TimePoint deadline) {
  const Duration left = deadline - task::loop().now();
  if (left <= Duration::zero()) co_return Timeout{};
  std::vector<task::Task<Event>> both;
  both.push_back(next_from_channel(inbox.rx));
  both.push_back(after(left));
  auto any = task::when_any(std::move(both));
  auto got = co_await std::move(any);
  co_return std::move(got.second);
}

void answer(req::ShutDown& r) {
  if (r.ack) r.ack->send(Ack{});
}

// One live connection as the loop and the stop operations see it.
struct Session {
  std::shared_ptr<wire::Conn> conn;
  std::uint64_t id = 0;
  task::TaskHandle forwarder;
};

// An item of the current connection, or none for anything else.
const FromConn* of_conn(const Event& e, const Session& s) {
  auto* f = std::get_if<FromConn>(&e);
  return f && f->conn == s.id ? f : nullptr;
}

// Writes Shutdown, then drops what arrives until the engine closes the connection or 4 s
// pass. Requests that come meanwhile are dropped too (a stop acknowledges its own later).
task::Task<std::optional<std::string>> stop_engine(Session& s, Inbox& inbox) {
  if (auto err = s.conn->send(proto::Command{proto::cmd::Shutdown{}})) co_return err;
  const TimePoint until = task::loop().now() + 4s;
  for (;;) {
    Event e = co_await next_until(inbox, until);
    if (std::holds_alternative<Timeout>(e)) co_return std::nullopt;
    if (auto* f = of_conn(e, s); f && !f->item) co_return std::nullopt;
    inbox.defer(e);
  }
}

task::Task<Outcome> shut_down(Session& s, Inbox& inbox) {
  auto err = co_await stop_engine(s, inbox);
  if (err) co_return outcome::Failed{*err};
  co_return outcome::ShutDown{};
}

task::Task<Outcome> restart_engine(Session& s, Inbox& inbox) {
  auto err = co_await stop_engine(s, inbox);
  if (err) co_return outcome::Failed{*err};
  co_return outcome::Restarted{};
}

// An engine of another protocol, or one that sent a line this UI cannot read: the link says
// so and the connection stays open until it closes or the user stops or restarts it.
task::Task<Outcome> incompatible(std::string text, bool newer, Session& s, Inbox& inbox,
                                 rx::Signal<Link> link) {
  rx::log(rx::Level::Warn, fmt::format("engine is incompatible with this UI: {}{}", text,
                                       newer ? " (this UI is the older build)" : ""));
  link.set(link::Incompatible{text, newer});
  for (;;) {
    auto next = next_event(inbox);
    Event e = co_await std::move(next);
    if (std::holds_alternative<RequestsClosed>(e)) co_return outcome::Closed{};
    if (auto* f = of_conn(e, s)) {
      if (!f->item) co_return outcome::Closed{};
      continue;
    }
    auto* r = std::get_if<Req>(&e);
    if (!r) continue;
    if (auto* sd = std::get_if<req::ShutDown>(r)) {
      Outcome o = co_await shut_down(s, inbox);
      answer(*sd);
      co_return o;
    }
    if (std::holds_alternative<req::Restart>(*r)) co_return co_await restart_engine(s, inbox);
  }
}

template <class T, class K>
void keep_four(std::vector<T>& list, const K& same, T entry) {
  std::erase_if(list, same);
  const bool full = list.size() >= 4;
  list.push_back(std::move(entry));
  if (full) list.erase(list.begin());
}

enum class Mode { Normal, Stop, Restart };

// What the loop keeps across connections.
struct LoopState {
  bool want = true;
  bool rearm = false;
  Mode mode = Mode::Normal;
  std::optional<TimePoint> last_start;
  Duration backoff = 500ms;
};

// Commands that passed their check while the link was up but met it lost: the person is told,
// since a press that silently did nothing is a fault.
void tell_unsent(const notices::Notices& list, std::size_t n) {
  if (n == 0) return;
  const std::string text =
      n == 1 ? std::string("A command was not sent: the link to the engine was lost")
             : fmt::format("{} commands were not sent: the link to the engine was lost", n);
  rx::log(rx::Level::Warn, text);
  list.offer(notices::kWarning, text);
}

// Takes the requests queued while no connection is ready.
void drain_disconnected(Inbox& inbox, LoopState& ls, const notices::Notices& list) {
  std::size_t unsent = 0;
  while (auto e = inbox.try_recv()) {
    auto* r = std::get_if<Req>(&*e);
    if (!r) continue;  // items of a connection that is gone
    std::visit(
        [&](auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, req::Start>) {
            ls.want = true;
            ls.last_start.reset();
            ls.mode = Mode::Normal;
          } else if constexpr (std::is_same_v<X, req::Restart>) {
            ls.want = true;
            ls.last_start.reset();
            ls.mode = Mode::Restart;
          } else if constexpr (std::is_same_v<X, req::ShutDown>) {
            ls.want = false;
            ls.rearm = false;
            ls.mode = Mode::Stop;
            answer(x);
          }
          // Send: commands queued while no connection is ready are lost, and told.
          if constexpr (std::is_same_v<X, req::Send>) ++unsent;
        },
        *r);
  }
  tell_unsent(list, unsent);
}

struct Handler {
  Engine& e;
  const LinkOptions& o;

  void on_delta(const proto::Delta& d) {
    if (auto* p = std::get_if<proto::delta::Peaks>(&d)) {
      e.take_peaks.update([&](auto& l) {
        keep_four(
            l, [&](const TakePeaks& t) { return t.take == p->take; },
            TakePeaks{p->take, p->points, p->seconds});
      });
    } else if (auto* n = std::get_if<proto::delta::Notice>(&d)) {
      e.notices.offer(notices::kWarning, n->text);
    } else if (auto* of = std::get_if<proto::delta::Offer>(&d)) {
      e.notices.offer(notices::kWarning, of->text, of->raise, of->then);
    } else if (auto* sp = std::get_if<proto::delta::SessionPeek>(&d)) {
      Peek peek = sp->peek ? Peek(*sp->peek) : Peek(sp->error.value_or(""));
      e.session_peeks.update([&](auto& l) {
        keep_four(
            l, [&](const auto& x) { return x.first == sp->path; },
            std::pair{sp->path, std::move(peek)});
      });
    } else if (auto* m = std::get_if<proto::delta::Matched>(&d)) {
      e.match_answer.set(MatchAnswer{m->strip, m->target, m->gain_db});
    } else if (auto* rh = std::get_if<proto::delta::ReductionHistory>(&d)) {
      e.reduction_history.set(Reduction{rh->strip, rh->stage, rh->db});
    } else if (auto* menu = std::get_if<proto::delta::Menu>(&d)) {
      auto at = o.embedded ? o.embedded() : std::nullopt;
      if (at && at->first == menu->strip && at->second == menu->slot)
        e.plugin_menu.set(PluginMenu{menu->strip, menu->slot, menu->token, menu->at, menu->items});
    } else {
      if (auto* b = std::get_if<proto::delta::Batch>(&d))
        for (const auto& inner : b->list)
          if (auto* n2 = std::get_if<proto::delta::Notice>(&inner))
            e.notices.offer(notices::kWarning, n2->text);
      e.keyed->apply(d);
    }
  }
};

// Steps 5 to 7 of one connection: the hello, the ready step and serving.
task::Task<Outcome> serve(Session& s, Inbox& inbox, Engine e, const LinkOptions& o, LoopState& ls,
                          std::uint64_t own_mtime) {
  TimePoint hello_by = task::loop().now() + 2s;
  bool held_over = false;
  proto::Hello hello;
  bool stale = false, newer = false;
  for (;;) {
    Event first = co_await next_until(inbox, hello_by);
    // A UI thread held past the deadline (a first render on a loaded machine) meets the timer
    // before the line the reader had already queued: that engine answered, so its line is
    // waited for once more rather than the link dropped.
    if (std::holds_alternative<Timeout>(first) && !held_over &&
        (s.conn->incoming()->holds() || inbox.rx.holds())) {
      held_over = true;
      hello_by = task::loop().now() + 2s;
      continue;
    }
    if (std::holds_alternative<Req>(first)) {  // requests wait for the ready step
      inbox.defer(first);
      continue;
    }
    const FromConn* f = of_conn(first, s);
    if (std::holds_alternative<FromConn>(first) && !f) continue;  // an older connection's
    if (f && f->item) {
      if (auto* u = std::get_if<wire::Unreadable>(&*f->item))
        co_return co_await incompatible(u->text, false, s, inbox, e.link);
      if (auto* h = std::get_if<proto::to_ui::Hello>(&std::get<proto::ToUi>(*f->item))) {
        hello = h->hello;
        break;
      }
    }
    co_return outcome::Failed{"no hello from the engine"};
  }
  stale = o.check_build && hello.exe_mtime != own_mtime;
  newer = o.check_build && own_mtime < hello.exe_mtime;
  const Mode mode = std::exchange(ls.mode, Mode::Normal);
  if (mode == Mode::Stop) co_return co_await shut_down(s, inbox);
  if (mode == Mode::Restart && (hello.version != proto::kProtocol || stale))
    co_return co_await restart_engine(s, inbox);
  if (mode == Mode::Normal && hello.version != proto::kProtocol && o.other_protocol)
    o.other_protocol(hello.version);
  if (mode == Mode::Normal && hello.version != proto::kProtocol)
    co_return co_await incompatible("protocol " + std::to_string(hello.version) + ", this UI " +
                                        std::to_string(proto::kProtocol),
                                    newer, s, inbox, e.link);

  // Ready: what was asked before now is settled first.
  std::vector<Event> held;
  while (auto ev = inbox.try_recv()) {
    auto* r = std::get_if<Req>(&*ev);
    if (!r) {
      held.push_back(std::move(*ev));
      continue;
    }
    if (auto* sd = std::get_if<req::ShutDown>(r)) {
      Outcome out = co_await shut_down(s, inbox);
      answer(*sd);
      co_return out;
    }
    if (std::holds_alternative<req::Restart>(*r)) co_return co_await restart_engine(s, inbox);
    // Send and Start are dropped; a Send was meant for the connection before.
    if (std::holds_alternative<req::Send>(*r)) tell_unsent(e.notices, 1);
  }
  rx::log(rx::Level::Info,
          fmt::format("connected to engine pid {}{}", hello.pid, stale ? " (older build)" : ""));
  bool got_snapshot = false;
  const TimePoint snapshot_by = task::loop().now() + 10s;
  Handler handle{e, o};
  std::size_t replay = 0;
  std::optional<TimePoint> last_meters;
  const auto stall_limit = [&](TimePoint heard) {
    return last_meters && heard - *last_meters < kStallWhileMeters ? kStallWhileMeters
                                                                   : kStallWhilePings;
  };

  for (;;) {
    Event ev = Timeout{};
    const std::optional<TimePoint> heard = got_snapshot ? s.conn->heard_at() : std::nullopt;
    if (replay < held.size()) {
      ev = std::move(held[replay++]);
    } else if (!got_snapshot) {
      ev = co_await next_until(inbox, snapshot_by);
    } else if (heard) {
      const TimePoint due =
          e.stalled.peek() ? task::loop().now() + kStallLook : *heard + stall_limit(*heard);
      ev = co_await next_until(inbox, due);
      if (std::holds_alternative<Timeout>(ev)) {
        const TimePoint last = s.conn->heard_at().value_or(*heard);
        const bool quiet = task::loop().now() - last >= stall_limit(last);
        if (quiet != e.stalled.peek()) {
          rx::log(rx::Level::Info,
                  quiet ? "the link to the engine stalled" : "the link to the engine is back");
          e.stalled.set(quiet);
          if (!quiet) e.stall_told.set(false);
        }
        continue;
      }
    } else {
      auto next = next_event(inbox);
      ev = co_await std::move(next);
    }
    if (std::holds_alternative<Timeout>(ev))
      co_return outcome::Failed{"no snapshot from the engine"};
    if (std::holds_alternative<RequestsClosed>(ev)) co_return outcome::Closed{};
    if (auto* r = std::get_if<Req>(&ev)) {
      if (auto* send = std::get_if<req::Send>(r)) {
        if (auto err = s.conn->send(send->command)) {
          tell_unsent(e.notices, 1);
          co_return outcome::Failed{*err};
        }
      } else if (auto* sd = std::get_if<req::ShutDown>(r)) {
        Outcome out = co_await shut_down(s, inbox);
        answer(*sd);
        co_return out;
      } else if (std::holds_alternative<req::Restart>(*r)) {
        co_return co_await restart_engine(s, inbox);
      }
      continue;
    }
    const FromConn* f = of_conn(ev, s);
    if (!f) continue;
    if (!f->item) {
      // A writer that could not write ended the stream: the connection failed with its error.
      if (auto why = s.conn->write_failure()) co_return outcome::Failed{*why};
      co_return outcome::Closed{};
    }
    if (auto* u = std::get_if<wire::Unreadable>(&*f->item))
      co_return co_await incompatible(u->text, newer, s, inbox, e.link);
    if (e.stalled.peek()) {
      rx::log(rx::Level::Info, "the link to the engine is back");
      e.stalled.set(false);
      e.stall_told.set(false);
    }
    const proto::ToUi& m = std::get<proto::ToUi>(*f->item);
    if (auto* snap = std::get_if<proto::to_ui::Snapshot>(&m)) {
      e.keyed->snapshot(*snap->state);
      if (!got_snapshot) {
        got_snapshot = true;
        ENGINE_STOPPING = false;
        e.link.set(link::Connected{hello.pid, stale, newer});
      }
    } else if (auto* meters = std::get_if<proto::to_ui::Meters>(&m)) {
      last_meters = task::loop().now();
      if (meters->meters.clips != 0) {
        const std::uint64_t sum = std::uint64_t{e.clips.peek()} + meters->meters.clips;
        e.clips.set(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max())));
      }
      e.meters.set(meters->meters);
    } else if (auto* perf = std::get_if<proto::to_ui::Perf>(&m)) {
      e.perf.set(perf->perf);
    } else if (auto* d = std::get_if<proto::to_ui::Delta>(&m)) {
      if (std::holds_alternative<proto::delta::Stopping>(*d->delta)) {
        rx::log(rx::Level::Info, "the engine is stopping: asked elsewhere");
        ENGINE_STOPPING = true;
        const TimePoint until = task::loop().now() + 4s;
        for (;;) {
          Event x = co_await next_until(inbox, until);
          if (std::holds_alternative<Timeout>(x)) break;
          if (auto* fx = of_conn(x, s); fx && !fx->item) break;
          // Requests that come meanwhile wait for the next pass.
          inbox.defer(x);
        }
        co_return outcome::Stopped{};
      }
      handle.on_delta(*d->delta);
    }
    // A Hello again is ignored.
  }
}

}  // namespace

// GCC 12's false -Wsubobject-linkage: the coroutine's frame, which no other file sees, holds
// types of this file's anonymous namespace.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#endif
task::Task<void> run(task::Receiver<Req> requests, Engine e, LinkOptions o) {
  if (!o.transport) o.transport = wire::tcp();
  if (!o.spawn) o.spawn = spawn_engine;
  const std::uint64_t own_mtime = o.own_mtime ? *o.own_mtime : o.check_build ? engine_mtime() : 0;

  auto [to_inbox, rx] = task::channel<Event>();
  Inbox inbox{std::move(rx), {}};
  task::TaskHandle pump = task::spawn(*e.root, forward_requests(std::move(requests), to_inbox));
  LoopState ls;
  std::uint64_t next_id = 1;
  std::string refused;  // the last attempt's refusal that asked for a wait

  for (;;) {
    drain_disconnected(inbox, ls, e.notices);
    const Link want_link = ls.want ? Link(link::Connecting{refused}) : Link(link::Stopped{});
    if (e.link.peek() != want_link) e.link.set(want_link);

    auto attempt = o.transport->connect();
    auto dialed = co_await std::move(attempt);
    if (!dialed) {
      if (auto hold = o.transport->hold_after(dialed.error())) {
        refused = dialed.error();
        if (ls.want) e.link.set(link::Connecting{refused});
        co_await task::sleep(*hold);
        continue;
      }
      refused.clear();
      const TimePoint now = task::loop().now();
      if (ls.want && (!ls.last_start || now - *ls.last_start > 3s)) {
        o.spawn();
        ls.last_start = now;
      }
      co_await task::sleep(ls.backoff);
      ls.backoff = std::min<Duration>(ls.backoff * 2, 5s);
      continue;
    }

    refused.clear();
    Session s{*dialed, next_id++, {}};
    s.forwarder = task::spawn(*e.root, forward_conn(s.conn->incoming(), to_inbox, s.id));
    const TimePoint made = task::loop().now();
    if (ls.rearm) {
      ls.rearm = false;
      ls.want = true;
    }
    auto served = serve(s, inbox, e, o, ls, own_mtime);
    Outcome out = co_await std::move(served);

    // The end of a connection.
    e.stalled.set(false);
    e.stall_told.set(false);
    s.forwarder.cancel();
    s.conn->close();
    tell_unsent(e.notices, s.conn->unsent());
    s.conn.reset();
    e.meters.set(proto::Meters{});
    e.perf.set(std::nullopt);
    e.plugin_menu.set(std::nullopt);
    ls.backoff = 500ms;
    const bool restarted = std::holds_alternative<outcome::Restarted>(out);
    if (!restarted && task::loop().now() - made < 1s) co_await task::sleep(500ms);
    const TimePoint now = task::loop().now();
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, outcome::Closed>) {
            rx::log(rx::Level::Info, "engine connection closed");
            ls.last_start = now;
          } else if constexpr (std::is_same_v<X, outcome::ShutDown>) {
            ls.want = false;
            ls.last_start = now;
          } else if constexpr (std::is_same_v<X, outcome::Stopped>) {
            ls.want = false;
            ls.rearm = true;
            ls.last_start = now;
          } else if constexpr (std::is_same_v<X, outcome::Restarted>) {
            ls.last_start.reset();
          } else {
            rx::log(rx::Level::Info, fmt::format("engine connection lost: {}", x.text));
            ls.last_start = now;
          }
        },
        out);
  }
  (void)pump;
}
#pragma GCC diagnostic pop

}  // namespace ui::connection
