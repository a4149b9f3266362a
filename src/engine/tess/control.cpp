#include "src/engine/tess/control.hpp"

#include <algorithm>

#include "src/proto/records/sessions/one_line.hpp"

namespace engine::tess {
namespace {

namespace ctl = tessarine::control;
using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point start, Clock::time_point t) {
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
    std::lock_guard l(dev.reply_mu);
    reply = dev.reply;
  }
  if (reply != st.peer) {
    auto remembered = std::move(st.peer);
    st.peer.reset();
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
  st.queue.ack(r->ack);
  if (!st.cue.take(r->seq)) return;
  std::string name(r->name.as_str());
  proto::to_one_line(name, proto::kOneLineMax);
  live.set_cue(HeardCue{std::move(name), now, r->value, r->status});
}

void control_loop(std::shared_ptr<tessarine::clock_end::Dev> dev, std::shared_ptr<Live> live,
                  tessarine::net::Socket sock, const std::atomic<bool>& stop) {
  ControlState st(Clock::now());
  (void)sock.set_recv_timeout_us(st.timeout_ms * 1000);
  while (!stop.load(std::memory_order_relaxed)) {
    control_step(st, *dev, *live, sock, Clock::now());
    const std::uint64_t timeout = st.queue.recv_timeout_ms(ms_since(st.start, Clock::now()));
    if (timeout != st.timeout_ms && sock.set_recv_timeout_us(timeout * 1000)) {
      st.timeout_ms = timeout;
    }
    tessarine::net::Addr from;
    auto n = sock.recv_from(st.rx, from);
    if (!n) {
      if (!tessarine::net::is_quiet_error(n.error())) {
        tessarine::net::sleep_until_ns(tessarine::net::monotonic_ns() + st.timeout_ms * 1'000'000);
      }
      continue;
    }
    control_receive(st, *live, {st.rx.data(), *n}, from, Clock::now());
  }
}

}  // namespace engine::tess
