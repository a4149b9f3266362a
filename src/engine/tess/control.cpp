/*
 * Each pass of the loop steps the command queue and then handles at most one datagram. A step
 * settles the peer first, then queues the presses, then pumps, so a fresh press can leave in the
 * same pass. ControlState carries the queue, peer and cue filter from call to call with no lock of
 * its own, so one thread at a time must own it.
 */
#include "src/engine/tess/control.hpp"

#include <algorithm>

#include "src/proto/records/sessions/one_line.hpp"

namespace engine::tess {
namespace {

namespace ctl = tessarine::control;
using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point start, Clock::time_point t) {
  // A press can be stamped before the link's start; without this a negative difference would wrap
  // to a huge unsigned time.
  if (t <= start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
}

void run_pump(ControlState& st, Live& live, const tessarine::net::Socket& sock,
              std::uint64_t now_ms) {
  st.events.clear();
  st.queue.pump(now_ms, st.events);
  for (const auto& e : st.events) {
    if (e.kind == ctl::Event::GiveUp) {
      live.notice(ctl::no_answer_notice(e.action));
    } else if (st.peer) {
      // A failed send is ignored because the command stays queued and a later pump sends it again.
      tessarine::wire::encode(st.tx, tessarine::wire::Control{tessarine::wire::CueCommand{
                                         st.peer->first, e.seq, e.action, e.age_ms}});
      (void)sock.send_to(st.tx, st.peer->second);
    }
  }
}

}  // namespace

void control_step(ControlState& st, tessarine::clock_end::Dev& dev, Live& live,
                  const tessarine::net::Socket& sock, Clock::time_point now) {
  std::optional<std::pair<std::uint32_t, tessarine::net::Addr>> reply;
  {
    // Held just for the copy, so sending and notices happen outside the lock.
    std::lock_guard l(dev.reply_mu);
    reply = dev.reply;
  }
  if (reply != st.peer) {
    auto remembered = std::move(st.peer);
    // A moved-from optional still holds a value. Unless it is emptied here, the pump below would
    // send to the old peer.
    st.peer.reset();
    // The largest possible time puts every deadline in the past, so waiting commands end as
    // notices before the queue is reset.
    run_pump(st, live, sock, UINT64_MAX);
    st.queue.reset();
    st.cue = {};
    if (remembered || reply) live.set_cue(std::nullopt);
    st.peer = reply;
  }
  const std::uint64_t now_ms = ms_since(st.start, now);
  for (const auto& p : live.take_presses()) {
    if (!st.peer) {
      live.notice(ctl::not_connected_notice(p.action));
      continue;
    }
    // Age counts from the press itself, not from this pass: pressed at 0 ms and sent at 3 ms, it
    // goes out with age 3.
    if (auto busy = st.queue.press(p.action, ms_since(st.start, p.at))) live.notice(*busy);
  }
  run_pump(st, live, sock, now_ms);
}

void control_receive(ControlState& st, Live& live, std::span<const std::uint8_t> bytes,
                     const tessarine::net::Addr& from, Clock::time_point now) {
  auto d = tessarine::wire::decode(bytes);
  if (!d || !st.peer) return;
  auto* c = std::get_if<tessarine::wire::Control>(&*d);
  auto* r = c ? std::get_if<tessarine::wire::CueReport>(c) : nullptr;
  if (!r || from != st.peer->second || r->id != st.peer->first) return;
  // Acknowledge before the cue filter: a report too old to change the cue can still confirm a
  // command.
  st.queue.ack(r->ack);
  if (!st.cue.take(r->seq)) return;
  std::string name(r->name.as_str());
  proto::to_one_line(name, proto::kOneLineMax);
  live.set_cue(HeardCue{std::move(name), now, r->value, r->status});
}

Clock::time_point control_due(const ControlState& st, Clock::time_point now) {
  return st.start + std::chrono::milliseconds(st.queue.due_ms(ms_since(st.start, now)));
}

void control_loop(std::shared_ptr<tessarine::clock_end::Dev> dev, std::shared_ptr<Live> live,
                  tessarine::net::Socket sock, const std::atomic<bool>& stop) {
  ControlState st(Clock::now());
  while (!stop.load(std::memory_order_relaxed)) {
    control_step(st, *dev, *live, sock, Clock::now());
    const auto due = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            control_due(st, Clock::now()).time_since_epoch())
            .count());
    // A socket receive timeout counts in scheduler ticks and ends up to a tick late; the wait
    // ends on the monotonic clock at the due instant.
    const auto readable = sock.wait_readable_until_ns(due);
    if (!readable) {
      // A socket that cannot be waited on is not spun on: the pass waits out its due time.
      tessarine::net::sleep_until_ns(due);
      continue;
    }
    if (!*readable) continue;
    tessarine::net::Addr from;
    auto n = sock.try_recv_from(st.rx, from);
    // Readiness doesn't promise a datagram, so an empty read just starts the next pass.
    if (!n) continue;
    control_receive(st, *live, {st.rx.data(), *n}, from, Clock::now());
  }
}

}  // namespace engine::tess
