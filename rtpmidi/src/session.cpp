/*
 * Runs one MIDI session as a detached coroutine and gives its owner a Session handle to it.
 * Session::spawn creates the shared wake, stop flag, queue, connected flag and goodbye slot, then
 * starts run, which repeats connect or accept with a pause between attempts until it is stopped.
 * Both loops take one event at a time from Events and own the Link with its control and data
 * sockets. Session::send only encodes and queues; the task sends. A request sets its state before
 * writing the wake, and the task drains the wake before reading that state, so no request is slept
 * through.
 */
#include "rtpmidi/src/session.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace rtpmidi {

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
// Awaits made with this token return their error code instead of throwing, so a cancelled timer or
// failed send does not unwind the task.
constexpr auto kTok = asio::as_tuple(asio::use_awaitable);

// The role's "rtpmidi" target when it has one (tests log to the default logger).
std::shared_ptr<spdlog::logger> log() {
  auto l = spdlog::get("rtpmidi");
  return l ? l : spdlog::default_logger();
}

std::string addr_text(const udp::endpoint& e) {
  return e.address().to_string() + ":" + std::to_string(e.port());
}

// Which of the sockets have a datagram waiting, without waiting.
std::array<bool, 2> readable(int a, int b) {
  // poll skips a negative descriptor, which lets invite pass -1 for the second. POLLERR counts as
  // readable so that receive fetches the pending error.
  pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  if (::poll(p, 2, 0) <= 0) return {false, false};
  return {(p[0].revents & (POLLIN | POLLERR)) != 0, (p[1].revents & (POLLIN | POLLERR)) != 0};
}

// One receive from a socket that poll found ready: nothing, the length, or the error text.
tl::expected<std::optional<std::size_t>, std::string> receive(udp::socket& s,
                                                              std::vector<std::uint8_t>& buf,
                                                              udp::endpoint& from) {
  boost::system::error_code ec;
  const std::size_t n = s.receive_from(asio::buffer(buf), from, 0, ec);
  // Readiness is only a hint, since a datagram can be discarded after poll reports it. The sockets
  // are non-blocking, so that case ends here instead of stalling the thread.
  if (ec == asio::error::would_block) return std::optional<std::size_t>{};
  return received(ec, n);
}

// One datagram; waits while the socket's send buffer is full (a burst of queued MIDI).
asio::awaitable<std::optional<std::string>> send(udp::socket& s, const Bytes& b,
                                                 const udp::endpoint& to) {
  // `b` and `to` are references held across the suspension, so they must live until the await
  // ends. Callers await in the same expression, which keeps temporary packets alive.
  auto [ec, n] = co_await s.async_send_to(asio::buffer(b), to, kTok);
  (void)n;
  if (ec) co_return ec.message();
  co_return std::nullopt;
}

struct Random {
  std::mt19937 gen{std::random_device{}()};
  std::uint32_t u32() { return static_cast<std::uint32_t>(gen()); }
  // Needs n of at least 1; for 0 the upper bound would wrap to the largest size.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen); }
};

// What one task shares between its attempts.
struct Task {
  // The references point to objects run keeps alive for its whole life; the buffers are reused
  // from one attempt to the next.
  Hooks& hooks;
  Queue& queue;
  std::atomic<bool>& connected;
  ByeSlot& bye;
  Stop& stop;
  asio::posix::stream_descriptor& wake;
  Random rnd;
  std::vector<std::uint8_t> data_buf = std::vector<std::uint8_t>(8192);
  std::vector<std::uint8_t> ctl_buf = std::vector<std::uint8_t>(512);
};

// Empties the goodbye slot before the attempt's sockets go, so bye_now never holds the last
// handle of a socket.
struct ClearBye {
  ByeSlot& slot;
  ~ClearBye() { set_bye(slot, std::nullopt); }
};

enum Event { kStop, kTick, kQueue, kData, kCtl };

// The events ready now, or an empty list; then waits for one of them.
struct Events {
  Task& t;
  Link& link;
  asio::steady_timer& tick;

  std::vector<Event> ready() {
    // Drain first, then look: a notify that comes after the drain leaves the descriptor readable
    // and ends the next wait at once. Draining after the checks could swallow it.
    t.stop.wake()->drain();
    std::vector<Event> r;
    if (t.stop.cancelled()) r.push_back(kStop);
    // Judged by the clock, not by which wait finished, so a tick that falls due while another
    // event is handled is still seen.
    if (tick.expiry() <= Clock::now()) r.push_back(kTick);
    if (t.queue.waiting()) r.push_back(kQueue);
    const auto [d, c] = readable(link.data->native_handle(), link.ctl->native_handle());
    if (d) r.push_back(kData);
    if (c) r.push_back(kCtl);
    return r;
  }
  // The next event to handle; several ready ones are taken in a random order.
  asio::awaitable<Event> next() {
    for (;;) {
      auto r = ready();
      // A source that is ready all the time cannot shut out the rest: with the queue and a stop
      // both ready, each is taken with a chance of one half.
      if (!r.empty()) co_return r[t.rnd.below(r.size())];
      // The first wait to finish cancels the others. Its result is ignored because ready() looks
      // at everything again, and these waits take no data from the sockets.
      co_await (link.ctl->async_wait(udp::socket::wait_read, kTok) ||
                link.data->async_wait(udp::socket::wait_read, kTok) || tick.async_wait(kTok) ||
                t.wake.async_wait(asio::posix::stream_descriptor::wait_read, kTok));
    }
  }
};

// One attempt as the inviting side: resolve, bind a port pair, invite on the control port and then
// on the data port, and serve events. Returns nothing when its event loop sees a stop, otherwise
// the reason the attempt ended.
asio::awaitable<std::optional<std::string>> connect(Task& t, const target::Connect& c) {
  auto ex = co_await asio::this_coro::executor;
  const Hooks& h = t.hooks;
  h.on_status(false, fmt::format("Inviting {}:{}", c.host, c.port));

  Resolved addrs;
  if (c.resolve) {
    addrs = c.resolve(c.host, c.port);
  } else {
    udp::resolver resolver(ex);
    auto [ec, results] = co_await resolver.async_resolve(c.host, std::to_string(c.port), kTok);
    if (ec) {
      addrs = tl::unexpected(ec.message());
    } else {
      std::vector<asio::ip::address> v;
      for (const auto& e : results) v.push_back(e.endpoint().address());
      addrs = std::move(v);
    }
  }
  if (!addrs) co_return fmt::format("{}: {}", c.host, addrs.error());
  std::optional<asio::ip::address_v4> ip;
  // The first IPv4 address wins, since Link::bind opens IPv4 sockets only.
  for (const auto& a : *addrs)
    if (a.is_v4()) {
      ip = a.to_v4();
      break;
    }
  if (!ip) co_return fmt::format("{}: no IPv4 address", c.host);
  const udp::endpoint ctl_to(*ip, c.port);
  // The data port is one above the control port, so 5004 gives 5005. At 65535 the sum would not
  // fit 16 bits and would become 0, so it stays.
  const udp::endpoint data_to(*ip, c.port == 65535 ? 65535 : c.port + 1);

  auto bound = Link::bind(ex, 0);
  if (!bound) co_return bound.error();
  Link link = std::move(*bound);
  // Declared after `link` and so destroyed before it, which gives the order ClearBye depends on.
  const ClearBye clear{t.bye};
  // One token serves both invitations and the goodbye; invite accepts only answers that carry it.
  const std::uint32_t token = t.rnd.u32();
  const Bytes by = session_packet(kBy, token, link.c.ssrc, std::nullopt);

  if (h.bye_first) {
    (void)co_await send(*link.ctl, by, ctl_to);
    (void)co_await send(*link.data, by, data_to);
    asio::steady_timer pause(ex, 50ms);
    co_await pause.async_wait(kTok);
  }
  // The data port is invited only once the control port has accepted, and the peer's name is taken
  // from this first answer.
  auto first = co_await invite(*link.ctl, ctl_to, h.name, token, link.c.ssrc, h.invite_every, t.stop);
  if (!first) co_return first.error();
  const std::string peer = first->second;
  auto second = co_await invite(*link.data, data_to, h.name, token, link.c.ssrc, h.invite_every, t.stop);
  if (!second) co_return second.error();

  // Set only after both ports have accepted; until then Session::send refuses messages.
  t.connected.store(true, std::memory_order_relaxed);
  h.on_status(true, fmt::format("Connected to {} ({})", peer, c.host));
  set_bye(t.bye, Goodbye{link.ctl, ctl_to, by});
  asio::steady_timer tick(ex);
  // Already due, so the first clock exchange starts at once instead of one interval later.
  tick.expires_at(Clock::now());
  // If the peer answers each time, the first tick's exchange and these five follow-ups run back to
  // back; after that only ticks start one.
  std::uint8_t extra = 5;
  auto heard = Clock::now();
  Events ev{t, link, tick};
  udp::endpoint from;
  for (;;) {
    switch (co_await ev.next()) {
      case kStop:
        (void)co_await send(*link.ctl, by, ctl_to);
        co_return std::nullopt;
      case kTick: {
        tick.expires_after(h.tick);  // a late tick delays the next: never two close together
        // Only packets on the data socket renew `heard`, so a peer that talks on the control port
        // alone still counts as silent.
        if (Clock::now() - heard > h.silence) {
          (void)co_await send(*link.ctl, by, ctl_to);
          co_return fmt::format("{} stopped answering", peer);
        }
        const auto ck = clock_packet(link.c.ssrc, 0, Link::now(link.c.start), 0, 0);
        if (auto e = co_await send(*link.data, ck, data_to)) co_return e;
        break;
      }
      case kQueue: {
        Bytes list;
        // One list per event, so a stop or an incoming packet gets its turn between the lists of a
        // long queue.
        if (t.queue.pop(list))
          if (auto e = co_await send(*link.data, link.rtp(list), data_to)) co_return e;
        break;
      }
      case kData: {
        auto r = receive(*link.data, t.data_buf, from);
        if (!r) co_return r.error();
        // An empty result means there was no datagram after all. Packets from other addresses are
        // dropped before they can renew `heard`.
        if (!*r || from.address() != ctl_to.address()) break;
        heard = Clock::now();
        const std::span<const std::uint8_t> got(t.data_buf.data(), **r);
        const auto ctl = parse_ctl(got);
        // RTP's first byte lies between 0x80 and 0xBF, so it cannot be mistaken for the 0xFF of a
        // control packet.
        if (!ctl) {
          link.deliver(h.on_midi, got);
        } else if (std::holds_alternative<ctl::Bye>(*ctl)) {
          co_return fmt::format("{} ended the session", peer);
        } else if (const auto* ck = std::get_if<ctl::Clock>(&*ctl)) {
          for (const auto& p : clock_replies(link.c.ssrc, Link::now(link.c.start), ck->count,
                                             ck->ts1, ck->ts2, extra))
            if (auto e = co_await send(*link.data, p, data_to)) co_return e;
        }
        break;
      }
      case kCtl: {
        auto r = receive(*link.ctl, t.ctl_buf, from);
        if (!r) co_return r.error();
        if (!*r || from.address() != ctl_to.address()) break;
        const auto ctl = parse_ctl(std::span<const std::uint8_t>(t.ctl_buf.data(), **r));
        // Only a goodbye matters here, but other datagrams must still be read or the socket would
        // stay ready.
        if (ctl && std::holds_alternative<ctl::Bye>(*ctl))
          co_return fmt::format("{} ended the session", peer);
        break;
      }
    }
  }
}

// One attempt as the invited side. Unlike connect, it outlives its peers: a goodbye puts it back
// to waiting on the same sockets, and it returns only on a stop or a socket error.
asio::awaitable<std::optional<std::string>> accept(Task& t, const target::Listen& l) {
  auto ex = co_await asio::this_coro::executor;
  const Hooks& h = t.hooks;
  const ListenClock& clock = l.clock;
  auto bound = Link::bind(ex, l.port);
  if (!bound) co_return bound.error();
  Link link = std::move(*bound);
  const ClearBye clear{t.bye};
  const std::string waiting = fmt::format("Waiting for invitation on port {}", l.port);
  h.on_status(false, waiting);

  // No Peer means waiting; a Peer without `data` was accepted on the control port only; with
  // `data` the session is up.
  struct Peer {
    std::string name;
    udp::endpoint ctl;
    std::uint32_t token;
    std::optional<udp::endpoint> data;
    Clock::time_point heard;
  };
  std::optional<Peer> peer;
  std::uint8_t extra = 0;
  asio::steady_timer tick(ex);
  tick.expires_at(Clock::now());
  Events ev{t, link, tick};
  udp::endpoint from;

  // Used for both sockets, and only a goodbye from the current peer's address counts. The slot is
  // emptied too, so bye_now has no departed peer to write to.
  const auto bye_from = [&](const udp::endpoint& src) {
    if (!peer || src.address() != peer->ctl.address()) return false;
    peer.reset();
    set_bye(t.bye, std::nullopt);
    t.connected.store(false, std::memory_order_relaxed);
    h.on_status(false, waiting);
    return true;
  };

  for (;;) {
    switch (co_await ev.next()) {
      case kStop:
        if (peer)
          (void)co_await send(*link.ctl, session_packet(kBy, peer->token, link.c.ssrc, std::nullopt),
                     peer->ctl);
        co_return std::nullopt;
      case kTick:
        tick.expires_after(clock.tick);
        if (peer && peer->data) {
          // Silence changes only the status text here. The peer stays connected and still gets
          // queued lists, and a tick after its next data packet reports it connected again.
          if (clock.now() - peer->heard <= 60s)
            h.on_status(true, fmt::format("Connected to {}", peer->name));
          else
            h.on_status(false, fmt::format("{} silent", peer->name));
        }
        break;
      case kQueue: {
        Bytes list;
        // pop comes first so that a list is taken off even with no peer to send it to. Left in
        // place, it would keep the queue ready and the loop spinning.
        if (t.queue.pop(list) && peer && peer->data)
          if (auto e = co_await send(*link.data, link.rtp(list), *peer->data)) co_return e;
        break;
      }
      case kCtl: {
        auto r = receive(*link.ctl, t.ctl_buf, from);
        if (!r) co_return r.error();
        if (!*r) break;
        const auto ctl = parse_ctl(std::span<const std::uint8_t>(t.ctl_buf.data(), **r));
        if (!ctl) break;
        if (const auto* in = std::get_if<ctl::Invite>(&*ctl)) {
          // Only a connected peer at another address, heard within 30 seconds, keeps a newcomer
          // out. Whole seconds are compared, so 29.9 still counts as busy and 30.0 does not. The
          // same address may invite again at any time.
          const bool busy =
              peer && peer->data && from.address() != peer->ctl.address() &&
              std::chrono::duration_cast<std::chrono::seconds>(clock.now() - peer->heard).count() < 30;
          if (busy) {
            (void)co_await send(*link.ctl, session_packet(kNo, in->token, link.c.ssrc, std::nullopt), from);
            log()->info("midi: invitation from {} ({}) declined, session in use", in->name,
                        addr_text(from));
            break;
          }
          // Not connected from before the OK leaves, so no send slips in between.
          t.connected.store(false, std::memory_order_relaxed);
          if (auto e = co_await send(*link.ctl, session_packet(kOk, in->token, link.c.ssrc, h.name), from))
            co_return e;
          log()->info("midi: invitation from {} ({})", in->name, addr_text(from));
          // Set before the data port is invited, so bye_now also reaches a peer that is only
          // halfway in.
          set_bye(t.bye, Goodbye{link.ctl, from, session_packet(kBy, in->token, link.c.ssrc, std::nullopt)});
          peer = Peer{in->name, from, in->token, std::nullopt, clock.now()};
        } else if (std::holds_alternative<ctl::Bye>(*ctl)) {
          (void)bye_from(from);
        }
        break;
      }
      case kData: {
        auto r = receive(*link.data, t.data_buf, from);
        if (!r) co_return r.error();
        if (!*r || !peer || from.address() != peer->ctl.address()) break;
        peer->heard = clock.now();
        const std::span<const std::uint8_t> got(t.data_buf.data(), **r);
        const auto ctl = parse_ctl(got);
        if (!ctl) {
          // MIDI that arrives before the data port's invitation is dropped.
          if (peer->data) link.deliver(h.on_midi, got);
        } else if (const auto* in = std::get_if<ctl::Invite>(&*ctl)) {
          if (auto e = co_await send(*link.data, session_packet(kOk, in->token, link.c.ssrc, h.name), from))
            co_return e;
          // Taken from where the invitation came from, not worked out from the control port, so
          // the peer's data port may be any number.
          peer->data = from;
          t.connected.store(true, std::memory_order_relaxed);
          h.on_status(true, fmt::format("Connected to {}", peer->name));
          // Each data invitation renews the follow-up budget, and the packet below opens the first
          // exchange without waiting for a tick.
          extra = 5;
          if (auto e = co_await send(*link.data, clock_packet(link.c.ssrc, 0, Link::now(link.c.start), 0, 0), from))
            co_return e;
        } else if (std::holds_alternative<ctl::Bye>(*ctl)) {
          (void)bye_from(from);
        } else if (const auto* ck = std::get_if<ctl::Clock>(&*ctl)) {
          for (const auto& p : clock_replies(link.c.ssrc, Link::now(link.c.start), ck->count,
                                             ck->ts1, ck->ts2, extra))
            if (auto e = co_await send(*link.data, p, from)) co_return e;
        }
        break;
      }
    }
  }
}

}  // namespace

// An eventfd is a counter: several notifies add up, and a single read returns the sum and clears
// it. Non-blocking mode lets drain return at once when the count is zero.
Wake::Wake() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
Wake::~Wake() {
  if (fd_ >= 0) ::close(fd_);
}
void Wake::notify() const {
  const std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}
void Wake::drain() const {
  std::uint64_t n = 0;
  (void)!::read(fd_, &n, sizeof n);
}

Stop::Stop(std::shared_ptr<Wake> wake)
    : flag_(std::make_shared<std::atomic<bool>>(false)), wake_(std::move(wake)) {}
void Stop::cancel() const {
  // The flag goes first: a task woken by the notify must already find it set, or it would go back
  // to sleep.
  flag_->store(true);
  wake_->notify();
}
bool Stop::cancelled() const { return flag_->load(); }

bool Queue::push(Bytes list) {
  if (closed_.load()) return false;
  if (!q_.enqueue(std::move(list))) return false;  // no memory for it: refused, not queued
  // Only after the list is in the queue, so that the woken task finds it there.
  wake_->notify();
  return true;
}
void Queue::discard() {
  Bytes b;
  while (q_.try_dequeue(b)) {
  }
}

void set_bye(ByeSlot& slot, std::optional<Goodbye> bye) {
  // Outlives the lock's scope, so the former goodbye, with its packet and socket handle, is
  // released after the mutex is free.
  std::optional<Goodbye> old;
  {
    std::lock_guard lock(slot.mutex);
    old.swap(slot.bye);
    slot.bye = std::move(bye);
  }
}

tl::expected<std::optional<std::size_t>, std::string> received(const boost::system::error_code& ec,
                                                               std::size_t n) {
  // A refused earlier send can show up as an error on a later receive. Taken as no datagram, it
  // lets invite keep trying a peer whose port is not open yet.
  if (ec == asio::error::connection_refused || ec == asio::error::connection_reset)
    return std::optional<std::size_t>{};
  if (ec) return tl::unexpected(ec.message());
  return std::optional<std::size_t>{n};
}

tl::expected<Link, std::string> Link::bind(const asio::any_io_executor& ex, std::uint16_t port) {
  // Each step runs only if the one before succeeded. Null covers every failure, and the half-open
  // socket closes as `s` goes.
  const auto open = [&](std::uint16_t p) -> std::unique_ptr<udp::socket> {
    auto s = std::make_unique<udp::socket>(ex);
    boost::system::error_code ec;
    s->open(udp::v4(), ec);
    if (!ec) s->bind(udp::endpoint(asio::ip::address_v4::any(), p), ec);
    // receive counts on this to get would_block instead of waiting.
    if (!ec) s->non_blocking(true, ec);
    if (ec) return nullptr;
    return s;
  };
  Link l;
  if (port == 65535)
    return tl::unexpected(fmt::format("UDP port {} leaves no room for the data port", port));
  if (port != 0) {
    auto c = open(port);
    auto d = c ? open(static_cast<std::uint16_t>(port + 1)) : nullptr;
    if (!c || !d) return tl::unexpected(fmt::format("UDP port {}/{} in use", port, port + 1));
    l.ctl = std::move(c);
    l.data = std::move(d);
  } else {
    // The system picks the first port, and the one above may be taken or not exist. A failed round
    // closes what it opened and tries another, up to 20 times.
    for (int i = 0; i < 20 && !l.ctl; ++i) {
      auto c = open(0);
      if (!c) continue;
      boost::system::error_code ec;
      const auto p = c->local_endpoint(ec).port();
      if (ec || p == 65535) continue;
      auto d = open(static_cast<std::uint16_t>(p + 1));
      if (!d) continue;
      l.ctl = std::move(c);
      l.data = std::move(d);
    }
    if (!l.ctl) return tl::unexpected(std::string("no free UDP port pair"));
  }
  // Each bind starts a new clock at zero with a fresh random SSRC and sequence start, so a new
  // attempt does not continue the old stream's numbers.
  Random rnd;
  l.c.start = Clock::now();
  l.c.ssrc = rnd.u32();
  l.c.seq = static_cast<std::uint16_t>(rnd.u32());
  l.c.running = 0;
  return l;
}

std::uint64_t Link::now(Clock::time_point start) { return clock_at(start, Clock::now()); }

// Invites on one socket and returns the peer's SSRC and name, or the reason it failed. The
// endpoint, name and stop are taken by value, so the coroutine's frame owns them across its waits.
asio::awaitable<tl::expected<std::pair<std::uint32_t, std::string>, std::string>> invite(
    udp::socket& socket, udp::endpoint to, std::string name, std::uint32_t token,
    std::uint32_t ssrc, std::chrono::milliseconds every, Stop stop) {
  auto ex = co_await asio::this_coro::executor;
  // The stream descriptor closes what it holds, so it gets a duplicate and the Wake keeps its own.
  asio::posix::stream_descriptor wake(ex, ::dup(stop.wake()->fd()));
  const Bytes in = session_packet(kIn, token, ssrc, name);
  std::vector<std::uint8_t> buf(512);
  asio::steady_timer deadline(ex);
  udp::endpoint from;
  for (int tries = 0;;) {
    if (auto e = co_await send(socket, in, to)) co_return tl::unexpected(*e);
    ++tries;
    deadline.expires_after(every);
    for (;;) {
      stop.wake()->drain();
      // This text does not reach the status: run checks the stop before it reports a reason.
      if (stop.cancelled()) co_return tl::unexpected(std::string("cancelled"));
      // Leaves the inner loop to send the invitation again, or to give up after the last round.
      if (deadline.expiry() <= Clock::now()) break;
      if (!readable(socket.native_handle(), -1)[0]) {
        co_await (socket.async_wait(udp::socket::wait_read, kTok) || deadline.async_wait(kTok) ||
                  wake.async_wait(asio::posix::stream_descriptor::wait_read, kTok));
        continue;
      }
      auto r = receive(socket, buf, from);
      if (!r) co_return tl::unexpected(r.error());
      if (!*r || from.address() != to.address()) continue;
      const auto ctl = parse_ctl(std::span<const std::uint8_t>(buf.data(), **r));
      if (!ctl) continue;
      // An answer with another token belongs to some other invitation and is passed over, while
      // the deadline keeps running.
      if (const auto* ok = std::get_if<ctl::Accept>(&*ctl); ok && ok->token == token)
        co_return std::pair{ok->ssrc, ok->name};
      if (const auto* no = std::get_if<ctl::Decline>(&*ctl); no && no->token == token)
        co_return tl::unexpected(fmt::format("{} declined the invitation", addr_text(to)));
    }
    // Checked after the wait, so the fifth invitation gets its full time too: at 1000 ms each, the
    // call gives up after about five seconds.
    if (tries >= 5) co_return tl::unexpected(fmt::format("No answer from {}", addr_text(to)));
  }
}

// The task is detached, so its arguments are taken by value and the shared pointers keep the state
// alive even if the Session goes first.
asio::awaitable<void> run(Hooks hooks, Target target, std::shared_ptr<Queue> queue,
                          std::shared_ptr<std::atomic<bool>> connected,
                          std::shared_ptr<ByeSlot> bye, Stop stop) {
  auto ex = co_await asio::this_coro::executor;
  // A destructor closes the queue on every way out of the coroutine, exceptions included.
  struct Close {
    Queue& q;
    ~Close() { q.close(); }
  } const close{*queue};
  asio::posix::stream_descriptor wake(ex, ::dup(stop.wake()->fd()));
  Task t{hooks, *queue, *connected, *bye, stop, wake, {}};
  for (;;) {
    std::fill(t.data_buf.begin(), t.data_buf.end(), 0);
    std::fill(t.ctl_buf.begin(), t.ctl_buf.end(), 0);
    std::optional<std::string> reason;
    if (const auto* c = std::get_if<target::Connect>(&target))
      reason = co_await connect(t, *c);
    else
      reason = co_await accept(t, std::get<target::Listen>(target));
    // Cleared here for every way an attempt can end, so connect and accept need not do it on each
    // return.
    connected->store(false, std::memory_order_relaxed);
    set_bye(*bye, std::nullopt);
    if (stop.cancelled()) co_return;
    if (reason) hooks.on_status(false, *reason);
    // Lists left from the ended attempt are dropped, otherwise old notes would sound at the next
    // connection. It comes after `connected` is cleared, when send already turns new messages
    // away.
    queue->discard();
    asio::steady_timer pause(ex, hooks.retry);
    // The queue shares this wake, so a wake-up need not mean a stop; the loop goes on until the
    // pause is over or a stop is seen.
    for (;;) {
      stop.wake()->drain();
      if (stop.cancelled()) co_return;
      if (pause.expiry() <= Clock::now()) break;
      co_await (pause.async_wait(kTok) ||
                wake.async_wait(asio::posix::stream_descriptor::wait_read, kTok));
    }
  }
}

Session Session::spawn(const asio::any_io_executor& ex, Hooks hooks, Target target) {
  auto wake = std::make_shared<Wake>();
  Stop stop(wake);
  // Stop and queue share one wake, so the task needs a single descriptor to hear of both.
  auto queue = std::make_shared<Queue>(wake);
  auto connected = std::make_shared<std::atomic<bool>>(false);
  auto bye = std::make_shared<ByeSlot>();
  asio::co_spawn(ex, run(std::move(hooks), std::move(target), queue, connected, bye, stop),
                 asio::detached);
  return Session(stop, queue, connected, bye);
}

// True means the list was queued, not that it was sent or arrived.
bool Session::send(std::span<const std::uint8_t> midi) const {
  if (midi.size() > 2000) {
    log()->warn("midi: {} byte message too long for RTP-MIDI, not sent", midi.size());
    return false;
  }
  Bytes list = build_list(midi);
  if (list.empty()) {
    log()->warn("midi: no complete MIDI message in {}, not sent", hex_list(midi));
    return false;
  }
  // Short input can still grow too long, because each message gets its own status and delta time:
  // C0 with 1999 data bytes becomes 2 + 1998 * 3 = 5996 bytes.
  if (list.size() > kMaxList) {
    log()->warn("midi: {} byte message needs a {} byte command list, over RTP-MIDI's {}, not sent",
                midi.size(), list.size(), kMaxList);
    return false;
  }
  if (!connected()) return false;
  return out_->push(std::move(list));
}

void Session::bye_now() const {
  // The send and the drop happen under the lock: the task empties the slot (taking the lock)
  // before its socket goes, so this never closes the socket nor races its closing.
  std::lock_guard lock(bye_->mutex);
  if (!bye_->bye) return;
  const Goodbye& g = *bye_->bye;
  (void)::sendto(g.socket->native_handle(), g.packet.data(), g.packet.size(),
                 MSG_DONTWAIT | MSG_NOSIGNAL, g.to.data(), static_cast<socklen_t>(g.to.size()));
  // Emptied after the send, so a second call finds no goodbye and sends nothing.
  bye_->bye.reset();
}

}  // namespace rtpmidi
