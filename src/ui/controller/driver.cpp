// The unit driver: outbox pacing, status reports, the engine link and the main loop.

#include "src/ui/controller/driver.hpp"

#include <pthread.h>

#include <array>
#include <cmath>
#include <random>

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "src/proto/apply/apply.hpp"
#include "src/serde/api.hpp"
#include "src/ui/connection/wire.hpp"

namespace ui::controller::xtouch_ext {

namespace {

using namespace asio::experimental::awaitable_operators;
using std::chrono::milliseconds;
// Runs one control surface from a single coroutine that handles one ready event per pass: stop,
// MIDI in, session status, a new view, engine results or the 10 ms tick. Handlers change the
// surface, and the requests it leaves are then drained: MIDI into the outbox, commands over the
// engine link, the rest to the window's queue. The outbox empties on ticks, a few messages at a
// time. Session hooks and the link's reader run beside the loop on the same executor; they fill
// queues and wake it. Engine trouble is noted as a pending drop, carried out after the drain, and
// a later tick reconnects.
constexpr auto kTok = asio::as_tuple(asio::use_awaitable);

// Pitch bend has one status byte per channel, 0xE0 to 0xEF, so the first byte alone tells which
// fader a message moves.
bool is_fader(const Bytes& m) {
  return !m.empty() && m[0] >= 0xE0 && m[0] <= 0xEF;
}
// Byte 4 is left out of the match, so messages that differ there still count as the same kind. The
// size check also covers byte 6, which put() reads as the cell.
bool is_scribble(const Bytes& m) {
  return m.size() >= 7 && m[0] == 0xF0 && m[1] == 0x00 && m[2] == 0x00 && m[3] == 0x66 &&
         m[5] == 0x12;
}

}  // namespace

// A newer fader position or cell text takes the place of the queued one and keeps its turn. With
// E0 01 10 waiting, E0 03 30 overwrites it where it stands, while E1 00 00 joins the end. Other
// messages are not merged, since each press or light change counts.
void Outbox::put(Bytes m) {
  const bool fader = is_fader(m), scribble = is_scribble(m);
  if (fader || scribble)
    for (auto& q : q_) {
      if (q.empty()) continue;
      if ((fader && is_fader(q) && q[0] == m[0]) || (scribble && is_scribble(q) && q[6] == m[6])) {
        q = std::move(m);
        return;
      }
    }
  q_.push_back(std::move(m));
}

std::vector<Bytes> Outbox::take(std::size_t n) {
  std::vector<Bytes> out;
  while (out.size() < n && !q_.empty()) {
    out.push_back(std::move(q_.front()));
    q_.pop_front();
  }
  return out;
}

// A swallowed text does not become last_. After "does not answer", an inviting text is dropped and
// last_ stays, so the next "does not answer" equals it and is dropped too.
bool StatusFilter::report(bool up, const std::string& text) {
  if (text == last_) return false;
  const bool inviting = text.starts_with("Inviting");
  if (inviting && !up && !last_.empty() && !last_.starts_with("Connected")) return false;
  last_ = text;
  return true;
}

// ---- The engine link ----

struct Link::Shared {
  explicit Shared(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::deque<ReadResult> results;
  // Set once by the reader after its last result; results may still be waiting then.
  bool ended = false;
  bool aborted = false;
  std::function<void()> on_read;
};

// The reader holds its own reference to the shared state, so the state outlives the link until the
// cancelled read has resumed. A moved-from link has no state and leaves at once.
Link::~Link() {
  if (!shared_) return;
  // Set before the cancel, so that the reader, when it resumes, stops without queueing a result or
  // calling back.
  shared_->aborted = true;
  shared_->on_read = {};
  boost::system::error_code ec;
  shared_->socket.shutdown(tcp::socket::shutdown_send, ec);
  shared_->socket.cancel(ec);
}

namespace {

asio::awaitable<void> reader(std::shared_ptr<Link::Shared> s) {
  std::string buffer;
  std::string line;
  for (;;) {
    // One read may bring more than a line. n counts up to and including the newline; the bytes
    // after it stay in the buffer for the next round.
    auto [ec, n] = co_await asio::async_read_until(
        s->socket, asio::dynamic_buffer(buffer, connection::wire::kMaxLine), '\n', kTok);
    if (s->aborted) break;
    // A line cut by the limit, or one the stream ended inside, is read as it stands: the
    // parser's text then says where it broke off.
    if (ec == asio::error::not_found || (ec == asio::error::eof && !buffer.empty())) {
      // A failed read reports n as 0, so the length comes from the buffer itself.
      n = buffer.size();
    } else if (ec || n == 0) {
      break;
    }
    line.assign(buffer, 0, n);
    buffer.erase(0, n);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    auto item = connection::wire::read_item(line, true);
    if (auto* m = std::get_if<proto::ToUi>(&item)) {
      s->results.emplace_back(std::move(*m));
      if (s->on_read) s->on_read();
      continue;
    }
    // The first unreadable line ends the reading; whatever follows it in the buffer is not parsed.
    s->results.emplace_back(std::get<connection::wire::Unreadable>(item).text);
    break;
  }
  // Set before the last callback, so whoever it wakes finds the end already marked.
  s->ended = true;
  if (!s->aborted && s->on_read) s->on_read();
}

}  // namespace

asio::awaitable<std::optional<Link>> connect(tcp::endpoint to, std::function<void()> on_read) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  asio::steady_timer limit(ex, std::chrono::seconds(1));
  // Whichever finishes first cancels the other. Errors come back as values, so a refused
  // connection also counts as finished and is told by its code below. The limit runs on real time,
  // even when the driver has a manual clock.
  auto done = co_await (socket.async_connect(to, kTok) || limit.async_wait(kTok));
  if (done.index() != 0 || std::get<0>(std::get<0>(done))) co_return std::nullopt;
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (ec) co_return std::nullopt;
  auto shared = std::make_shared<Link::Shared>(std::move(socket));
  // In place before the reader starts, so its first result already finds someone to wake.
  shared->on_read = std::move(on_read);
  asio::co_spawn(ex, reader(shared), asio::detached);
  co_return Link(shared);
}

// The text lives in this coroutine's frame, so neither path may return while a write still uses
// it. A timeout can leave part of a line on the wire, after which the link is of no more use;
// run() drops it on any error.
asio::awaitable<std::error_code> send(Link& link, const proto::Command& command,
                                      DriverClock* clock) {
  std::string buf;
  buf.reserve(128);
  try {
    buf = serde::to_json(command);
  } catch (const std::exception&) {
    co_return std::make_error_code(std::errc::invalid_argument);
  }
  buf.push_back('\n');
  // Keeps the socket alive across the waits below, whatever becomes of the link.
  auto shared = link.shared_;
  const auto ex = shared->socket.get_executor();
  if (!clock || !clock->manual()) {
    asio::steady_timer limit(ex, milliseconds(200));
    auto done = co_await (asio::async_write(shared->socket, asio::buffer(buf), kTok) ||
                          limit.async_wait(kTok));
    if (done.index() == 1) co_return std::make_error_code(std::errc::timed_out);
    const auto ec = std::get<0>(std::get<0>(done));
    co_return std::error_code(ec.value(), std::generic_category());
  }
  // A manual clock: the write goes on while the clock is moved; each move rechecks the limit.
  struct Write {
    explicit Write(const asio::any_io_executor& ex) : signal(ex) {}
    bool done = false;
    boost::system::error_code ec;
    // Used as a wake-up and not as a timer: it is set to the far end of time, and cancelling it
    // resumes the loop below.
    asio::steady_timer signal;
    asio::cancellation_signal cancel;
  };
  auto w = std::make_shared<Write>(ex);
  const auto deadline = clock->now() + milliseconds(200);
  asio::async_write(shared->socket, asio::buffer(buf),
                    asio::bind_cancellation_slot(w->cancel.slot(),
                                                 [w](boost::system::error_code ec, std::size_t) {
                                                   w->done = true;
                                                   w->ec = ec;
                                                   w->signal.cancel();
                                                 }));
  bool timed_out = false;
  // Past the deadline the loop cancels the write once and then still waits for its handler,
  // because the buffer is in use until that has run.
  while (!w->done) {
    if (!timed_out && clock->now() >= deadline) {
      timed_out = true;
      w->cancel.emit(asio::cancellation_type::terminal);
    }
    w->signal.expires_at(asio::steady_timer::time_point::max());
    if (!timed_out)
      clock->idle(deadline, [ex, weak = std::weak_ptr<Write>(w)] {
        // The clock may call this from another thread, so the cancel is posted to the executor.
        // The weak pointer lets the clock keep the callback after the write is over.
        asio::post(ex, [weak] {
          if (auto s = weak.lock()) s->signal.cancel();
        });
      });
    co_await w->signal.async_wait(kTok);
  }
  if (timed_out) co_return std::make_error_code(std::errc::timed_out);
  co_return std::error_code(w->ec.value(), std::generic_category());
}

// The end can be reported together with the last results, so a caller handles these before acting
// on it.
std::vector<ReadResult> take_results(Link& link, bool& ended) {
  std::vector<ReadResult> out(std::make_move_iterator(link.shared_->results.begin()),
                              std::make_move_iterator(link.shared_->results.end()));
  link.shared_->results.clear();
  ended = link.shared_->ended;
  return out;
}

// ---- The process-wide session list ----

namespace {
std::mutex& sessions_lock() {
  static std::mutex m;
  return m;
}
std::vector<std::shared_ptr<rtpmidi::Session>>& sessions() {
  static std::vector<std::shared_ptr<rtpmidi::Session>> list;
  return list;
}
}  // namespace

// Holds the same lock as the constructor and destructor of Live, so the list cannot change during
// the walk.
void bye_all() {
  std::lock_guard g(sessions_lock());
  for (const auto& s : sessions()) s->bye_now();
}

Live::Live(rtpmidi::Session s) : session_(std::make_shared<rtpmidi::Session>(std::move(s))) {
  std::lock_guard g(sessions_lock());
  sessions().push_back(session_);
}

Live::~Live() {
  session_->stop().cancel();
  std::lock_guard g(sessions_lock());
  std::erase(sessions(), session_);
}

// ---- The driver ----

namespace {

// Touched on the driver's executor alone, hence no lock; other threads post to it. The hooks hold
// it weakly, so a late one does nothing once the driver has returned.
struct Inbox {
  explicit Inbox(const asio::any_io_executor& ex) : wake(ex) {}
  asio::steady_timer wake;
  std::deque<Bytes> midi;
  std::deque<std::pair<bool, std::string>> status;
  bool session_gone = false;
  // Ends a wait in progress and stores nothing. No event is lost without a wait, as the loop looks
  // at the queues again before it sleeps.
  void poke() { wake.cancel(); }
};

// Ends with the session task's hooks: the session task is gone. Made in place and never
// copied: a copy's end would report the session gone while it still runs.
struct SessionGuard {
  SessionGuard(std::weak_ptr<Inbox> in, asio::any_io_executor e)
      : inbox(std::move(in)), ex(std::move(e)) {}
  SessionGuard(const SessionGuard&) = delete;
  SessionGuard& operator=(const SessionGuard&) = delete;
  std::weak_ptr<Inbox> inbox;
  asio::any_io_executor ex;
  ~SessionGuard() {
    asio::post(ex, [w = inbox] {
      if (auto in = w.lock()) {
        in->session_gone = true;
        in->poke();
      }
    });
  }
};

std::string thread_name() {
  std::array<char, 32> name{};
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0 || name[0] == 0)
    return "(unnamed)";
  return name.data();
}

struct SteadyClock final : DriverClock {
  Instant now() override { return Clock::now(); }
};

// The louder side counts: 1.0 gives 0 dB, 0.5 about −6 dB. Silence is handled apart, as it has no
// finite logarithm.
float peak_db(const std::array<float, 2>& v) {
  const float m = std::max(v[0], v[1]);
  return m > 0 ? 20.0f * std::log10(m) : -std::numeric_limits<float>::infinity();
}

}  // namespace

// GCC 12's false -Wmismatched-new-delete: Asio's coroutine frame comes from aligned_alloc
// through the frame's operator new, and its operator delete frees it with free.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Surface, outbox and link have no lock of their own, so the executor must run on one thread.
// Returning destroys the link and the session holder, which ends both.
asio::awaitable<bool> run(settings::Controller controller, task::WatchReceiver<View> view,
                          std::shared_ptr<OutQueue> out, task::WatchReceiver<void> stop,
                          DriverOptions options) {
  auto ex = co_await asio::this_coro::executor;
  const std::string host = controller.host;
  const std::shared_ptr<DriverClock> clock =
      options.clock ? options.clock : std::make_shared<SteadyClock>();
  auto inbox = std::make_shared<Inbox>(ex);
  // A wake may come from any thread. Posted, it runs once the coroutine is suspended, so a change
  // that arrives just after the readiness check still ends the wait that follows.
  const auto poke_from_anywhere = [ex, w = std::weak_ptr<Inbox>(inbox)] {
    asio::post(ex, [w] {
      if (auto in = w.lock()) in->poke();
    });
  };
  view.on_wake(poke_from_anywhere);
  stop.on_wake(poke_from_anywhere);

  rtpmidi::Hooks hooks;
  hooks.name = "Corvalune";
  hooks.tick = milliseconds(500);
  hooks.silence = milliseconds(2000);
  hooks.invite_every = milliseconds(250);
  hooks.retry = milliseconds(250);
  hooks.bye_first = true;
  auto guard = std::make_shared<SessionGuard>(inbox, ex);
  hooks.on_midi = [w = std::weak_ptr<Inbox>(inbox), guard](std::span<const std::uint8_t> m) {
    if (auto in = w.lock()) {
      in->midi.emplace_back(m.begin(), m.end());
      in->poke();
    }
  };
  hooks.on_status = [w = std::weak_ptr<Inbox>(inbox), guard](bool up, std::string text) {
    if (auto in = w.lock()) {
      in->status.emplace_back(up, std::move(text));
      in->poke();
    }
  };
  // From here the two hooks alone hold the guard. With this reference kept, the guard would
  // outlive the session task and its end would go unnoticed.
  guard.reset();
  Live live(rtpmidi::Session::spawn(ex, std::move(hooks),
                                    rtpmidi::target::Connect{host, options.unit_port, {}}));
  spdlog::info("controller {}: on thread {}", host, thread_name());

  Surface surface(controller.strips, controller.filter, clock->now());
  surface.set_view(view.borrow_and_update());
  // Cleared when the view's sender is gone; otherwise that source would be ready on every pass and
  // the loop would not sleep.
  bool view_open = true;

  std::optional<Link> link;
  auto reconnect_at = clock->now();
  std::optional<Clock::duration> pending_drop;
  Outbox outbox;
  StatusFilter status;
  auto next_tick = clock->now();
  std::minstd_rand rng(std::random_device{}());
  // The first reason wins: a 5 s drop for an unreadable line is not shortened by a 1 s one noted
  // in the same pass.
  const auto set_drop = [&](Clock::duration d) {
    if (!pending_drop) pending_drop = d;
  };

  const auto drain = [&]() -> asio::awaitable<void> {
    // The list is taken out whole, so requests added later wait for the next drain.
    auto reqs = std::exchange(surface.requests, {});
    for (auto& r : reqs) {
      if (auto* m = std::get_if<out::Midi>(&r)) {
        outbox.put(std::move(m->bytes));
      } else if (auto* e = std::get_if<out::Engine>(&r)) {
        // After a failed write the link is being dropped: no further command waits on it.
        if (!link || pending_drop) continue;
        // The loop stands still during a send, up to 200 ms. Skipping the commands behind a failed
        // one keeps a burst from costing that much for each. Commands without a link are discarded
        // and not kept for the next one.
        if (co_await send(*link, e->command, clock.get())) set_drop(std::chrono::seconds(1));
      } else {
        (void)out->push(std::move(r));
      }
    }
  };

  const auto on_engine = [&](ReadResult r) {
    if (auto* text = std::get_if<std::string>(&r)) {
      spdlog::warn("controller {}: unreadable from the engine: {}", host, *text);
      set_drop(std::chrono::seconds(5));
      return;
    }
    auto& m = std::get<proto::ToUi>(r);
    if (auto* h = std::get_if<proto::to_ui::Hello>(&m)) {
      if (h->hello.version != proto::kProtocol) {
        spdlog::warn("controller {}: the engine speaks protocol {}, this build {}", host,
                     h->hello.version, proto::kProtocol);
        set_drop(std::chrono::seconds(5));
      } else {
        // Meters are asked for after the version check, on each new link. The request leaves with
        // the drain that follows.
        surface.requests.emplace_back(out::Engine{proto::cmd::WatchMeters{}});
      }
    } else if (auto* s = std::get_if<proto::to_ui::Snapshot>(&m)) {
      for (auto& f : surface.faders)
        if (f.touched) f.blocked = true;
      surface.mirror = *s->state;
      surface.page_slots.reset();
      surface.recompute_offset();
      surface.mirror_valid = true;
      surface.dirty = true;
    } else if (auto* d = std::get_if<proto::to_ui::Delta>(&m)) {
      const auto& delta = *d->delta;
      // Must come before the delta is applied, since the batch is judged against the state it is
      // about to change.
      if (surface.fader_recall || surface.send_recall) {
        if (std::holds_alternative<proto::delta::Batch>(delta) && surface.mirror &&
            !is_recall::only_levels(*surface.mirror, delta)) {
          surface.fader_recall.reset();
          surface.send_recall.reset();
          for (auto& f : surface.faders)
            if (f.touched) f.blocked = true;
        }
      }
      if (std::holds_alternative<proto::delta::Loaded>(delta))
        for (auto& f : surface.faders)
          if (f.touched) f.blocked = true;
      if (surface.mirror) {
        // Compared before apply() for the same reason: afterwards the mirror already holds the
        // change. Until a first snapshot there is no mirror, and deltas leave it that way.
        const bool same = same_page(*surface.mirror, delta);
        proto::apply(*surface.mirror, delta);
        surface.dirty = true;
        if (!same) {
          surface.page_slots.reset();
          surface.recompute_offset();
        }
      }
    } else if (auto* mt = std::get_if<proto::to_ui::Meters>(&m)) {
      for (std::size_t i = 0; i < 8; ++i) {
        const auto& shows = surface.faders[i].shows;
        // Levels are looked up by the strip a fader shows, not by position. A fader without a
        // strip, or whose strip the frame lacks, falls to minus infinity and does not keep an old
        // level.
        const auto* v = shows ? proto::find_keyed(mt->meters.strips, *shows) : nullptr;
        surface.meter_db[i] = v ? peak_db(*v) : -std::numeric_limits<float>::infinity();
      }
    }
  };

  // The reader runs on this same executor, so the poke needs no post.
  const auto wake_on_read = [w = std::weak_ptr<Inbox>(inbox)] {
    if (auto in = w.lock()) in->poke();
  };

  for (;;) {
    const auto now = clock->now();
    const bool link_ready = link && (!link->shared_->results.empty() || link->shared_->ended);
    // The order matches the case numbers of the switch below; both must change together.
    const std::array<bool, 6> ready = {stop.changed() || stop.sender_gone(),
                                       !inbox->midi.empty(),
                                       !inbox->status.empty() || inbox->session_gone,
                                       view_open && (view.changed() || view.sender_gone()),
                                       link_ready,
                                       now >= next_tick};
    int pick = -1;
    // The search starts at a random source, so a flood of MIDI cannot hold back the tick or the
    // stop. With 1 and 5 ready and a start of 4, source 4 is passed over and 5 is taken.
    const int start = static_cast<int>(rng() % 6);
    for (int k = 0; k < 6 && pick < 0; ++k)
      if (ready[(start + k) % 6]) pick = (start + k) % 6;
    if (pick < 0) {
      if (clock->manual()) {
        // Real time must not end this wait: the clock's wake or a poke does.
        inbox->wake.expires_at(asio::steady_timer::time_point::max());
        clock->idle(next_tick, poke_from_anywhere);
      } else {
        inbox->wake.expires_at(next_tick);
      }
      co_await inbox->wake.async_wait(kTok);
      continue;
    }
    switch (pick) {
      case 0:
        co_return true;
      case 1: {
        const auto bytes = std::move(inbox->midi.front());
        inbox->midi.pop_front();
        if (const auto in = mcu::parse(bytes)) surface.input(*in, now);
        break;
      }
      case 2: {
        // Queued texts are handled before the session's end is acted on, so its last words still
        // get out.
        if (inbox->status.empty()) {
          spdlog::error("controller {}: its session task died", host);
          co_return false;
        }
        auto [up, text] = std::move(inbox->status.front());
        inbox->status.pop_front();
        if (status.report(up, text)) {
          spdlog::info("controller {}: {}", host, text);
          (void)out->push(out::Status{host, text, up});
        }
        // Done for each status that is down, told or not: MIDI queued for the lost session is not
        // sent to the next.
        if (!up) outbox.clear();
        surface.session(up, now);
        break;
      }
      case 3:
        // A last view written before the sender went is still read; the source is closed on the
        // pass after that.
        if (view.sender_gone() && !view.changed()) {
          view_open = false;
          break;
        }
        surface.set_view(view.borrow_and_update());
        break;
      case 4: {
        bool ended = false;
        auto results = take_results(*link, ended);
        for (auto& r : results) on_engine(std::move(r));
        // Waits for a pass that brings no results. If the last one was unreadable, its 5 s drop
        // has been noted by then.
        if (ended && results.empty()) set_drop(std::chrono::seconds(1));
        break;
      }
      case 5: {
        // What this tick renders is drained after it, with every other event's requests: it
        // leaves on the next tick, behind what was queued before.
        surface.tick(now);
        // Five messages per 10 ms tick bound the flow to about 500 a second.
        for (const auto& m : outbox.take(5)) {
          if (options.on_send) options.on_send(m);
          (void)live.session().send(m);
        }
        if (!link && clock->now() >= reconnect_at) {
          link = co_await connect(options.engine, wake_on_read);
          // Counted from the end of the attempt, which may itself take up to 1 s and holds up the
          // loop meanwhile.
          reconnect_at = clock->now() + std::chrono::seconds(1);
        }
        next_tick += milliseconds(10);
        // Missed ticks are skipped, not caught up, and the 10 ms grid is kept. With the next tick
        // due at 100 and the time at 123, late is 23, and 123 + 10 − 3 gives 130.
        if (next_tick <= clock->now()) {
          const auto late = clock->now() - next_tick;
          next_tick = clock->now() + milliseconds(10) - late % milliseconds(10);
        }
        break;
      }
    }
    co_await drain();
    if (pending_drop) {
      // The link goes first, so engine commands the release asks for are discarded by the second
      // drain, while its MIDI and window requests still go out.
      link.reset();
      surface.release_pressed();
      // The mirror itself is kept, but marked out of date until the next snapshot.
      surface.mirror_valid = false;
      surface.watched.reset();
      surface.meter_db.fill(-std::numeric_limits<float>::infinity());
      // Counted from the drop: a write begun at 0 times out at 200 ms, and with a 1 s delay the
      // next link opens at 1200 ms.
      reconnect_at = clock->now() + *pending_drop;
      pending_drop.reset();
      co_await drain();
    }
  }
}
#pragma GCC diagnostic pop

}  // namespace ui::controller::xtouch_ext
