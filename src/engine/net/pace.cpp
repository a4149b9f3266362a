#include "src/engine/net/pace.hpp"

#include "platform/rt/atomic.hpp"
#include "src/engine/audio/log.hpp"
#include "src/proto/records/devices/rate.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine::net {
namespace {

constexpr std::uint64_t kMaxSleep = 2'000'000;
constexpr std::uint64_t kStopLimit = 1'000'000'000;
constexpr int kPerSocket = 32;
constexpr int kTicksClock = 3;
constexpr int kTicksFollower = 16;
constexpr std::uint64_t kRejoinEvery = 5'000'000'000;

using rt::atomic_max;
using rt::atomic_min;

// A 25 µs histogram bucket, the last one open.
std::size_t bucket(std::uint64_t ns) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(ns / 25'000, 31));
}

// Datagrams one wake takes from a receive socket: what the most ticks a wake runs carry, a
// packet every `fpp` frames (native flows: 4, the fewest, when the flow does not fix it), and
// never fewer than 32. A flow on a 1 ms tick brings a dozen packets a
// tick; at 32 a wake, the catch-up burst of a sender that stalled for a few milliseconds would
// stay queued ahead of packets that are due, and those would be read as missing while waiting.
int rx_flow_take(std::uint32_t tick, const std::optional<std::uint32_t>& fpp) {
  const std::uint32_t per = std::max<std::uint32_t>(fpp.value_or(4), 1);
  const std::uint32_t packets = (tick + per - 1) / per;
  return static_cast<int>(
      std::max<std::uint64_t>(kPerSocket, std::uint64_t{kTicksFollower} * packets));
}

// An AES67 stream's packets may be as short as 125 µs: a 64-channel stream on a 1 ms tick
// brings 8 a tick, and a 32-datagram cap starved it.
int rx_stream_take(std::uint32_t tick, std::uint32_t rate) {
  return rx_flow_take(tick, std::max<std::uint32_t>(rate / 8000, 1));
}

// Takes up to `take` datagrams, a batch a system call, from the socket `source()` gives (none:
// stop). `use` sees each in arrival order; one that returns false stops the take at once.
template <class Source, class Use>
void receive_many(Source source, aoip::sock::RxBatch& batch, int take, Use use) {
  std::size_t left = static_cast<std::size_t>(std::max(take, 0));
  while (left > 0) {
    aoip::sock::Rx* r = source();
    if (r == nullptr) return;
    const auto got = r->try_recv_many(batch, std::min(left, batch.capacity()));
    if (!got || *got == 0) return;
    for (std::size_t k = 0; k < *got; ++k) {
      if constexpr (std::is_void_v<decltype(use(batch.datagram(k), batch.bytes(k)))>) {
        use(batch.datagram(k), batch.bytes(k));
      } else if (!use(batch.datagram(k), batch.bytes(k))) {
        return;
      }
    }
    left -= *got;
  }
}

bool set(const std::atomic<std::uint8_t>* f) {
  return f != nullptr && f->load(std::memory_order_relaxed) != 0;
}

// Every served flow's staged packets, whole packets in order, on its own socket.
std::uint64_t send_native(Pacer& pacer, PaceCounts& counts, const rt::Clock& clock) {
  const std::uint64_t t0 = clock.now_ns();
  const std::size_t len = pacer.native()->packet_len;
  for (auto& f : pacer.native_flows()) {
    if (!f || f->staged == 0) continue;
    for (std::uint64_t k = 0; k < f->staged && (k + 1) * len <= f->packets.size(); ++k) {
      const bool sent =
          f->socket && f->socket->send({f->packets.data() + k * len, len}).has_value();
      if (!sent) counts.tx_errs.fetch_add(1, std::memory_order_relaxed);
    }
    f->staged = 0;
  }
  return clock.now_ns() - t0;
}

// One served flow per wake, round robin: up to 4 datagrams from its socket; those from its
// receiver are signs of life.
void keepalives(Pacer& pacer, std::size_t& next, std::uint64_t now) {
  auto& flows = pacer.native_flows();
  for (std::size_t turn = 0; turn < flows.size(); ++turn) {
    NativeFlow* f = flows[next % flows.size()].get();
    next = (next + 1) % flows.size();
    if (f == nullptr || !f->socket) continue;
    std::uint8_t buf[2048];
    for (int n = 0; n < 4; ++n) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      if (::recvfrom(f->socket->fd(), buf, sizeof buf, MSG_DONTWAIT,
                     reinterpret_cast<sockaddr*>(&from), &fl) < 0 ||
          from.sin_family != AF_INET)
        break;
      if (ntohl(from.sin_addr.s_addr) == f->peer) f->heard = now;
    }
    return;
  }
}

}  // namespace

void record_wake(PaceCounts& c, const WakeTimes& w, std::uint64_t ms,
                 PriorityFn priority) noexcept {
  constexpr auto rx = std::memory_order_relaxed;
  atomic_max<std::uint64_t>(c.pace_busy_max_us, w.busy / 1000);
  const std::uint64_t own = w.busy > w.core ? w.busy - w.core : 0;
  c.busy_hist[bucket(own)].fetch_add(1, rx);
  if (w.lateness) c.late_hist[bucket(*w.lateness)].fetch_add(1, rx);
  const std::uint64_t late = w.lateness.value_or(0);
  audio::PaceRecord* r = nullptr;
  if (w.busy > 1'000'000 || late > 1'000'000)
    r = &c.slow_1ms;
  else if (own > 200'000 || late > 200'000)
    r = &c.slow_200us;
  if (r == nullptr) return;
  r->pri.store(priority(), rx);
  r->last_ms.store(ms, rx);
  r->overslept_us.store(late / 1000, rx);
  r->drain_us.store(w.receive / 1000, rx);
  r->wake_us.store(w.prep / 1000, rx);
  r->send_us.store(w.send / 1000, rx);
  r->slowest_send_us.store(w.slowest_send / 1000, rx);
  r->read_us.store(w.gather / 1000, rx);
  r->count.fetch_add(1, std::memory_order_release);
}

void publish_windows(PaceCounts& c, PaceWindows& w) noexcept {
  atomic_min<std::int64_t>(c.margin_min_us, w.margin_min_us);
  atomic_max<std::uint64_t>(c.gap_max_us, w.gap_max_us);
  atomic_max<std::int64_t>(c.native_used_max_us, w.native_used_max_us);
  atomic_max<std::int64_t>(c.ptp_late_max_ns, w.ptp_late_max_ns);
  for (std::size_t i = 0; i < PaceWindows::kPhases; ++i) {
    if (w.phase_min_us[i] != PaceWindows::kNone)
      atomic_min<std::int64_t>(c.phase_margin_min[i],
                               std::exchange(w.phase_min_us[i], PaceWindows::kNone));
    if (w.phase_low[i] != 0)
      c.phase_low[i].fetch_add(std::exchange(w.phase_low[i], 0), std::memory_order_relaxed);
  }
}

std::optional<std::int64_t> thread_priority() noexcept {
  int policy = 0;
  sched_param p{};
  if (::pthread_getschedparam(::pthread_self(), &policy, &p) != 0) return std::nullopt;
  return p.sched_priority;
}

namespace {

void loop(Pacer& pacer, std::optional<Socks>& socks, Rejoin* rejoin, PaceCounts& counts,
          const PaceStop& stop, const rt::Clock& clock, PaceSink* sink) {
  constexpr auto rx = std::memory_order_relaxed;
  // A received stream may carry 64 channels (9228 bytes at 48 kHz): room for any datagram,
  // made before the loop. A datagram still cut short counts in `other`.
  std::vector<std::uint8_t> buf(65536);
  // The streams' and flows' datagrams come a batch a call, each slot room for any.
  aoip::sock::RxBatch batch(kPerSocket, buf.size());
  std::optional<std::uint64_t> stop_seen;
  // The first rejoin request too comes 5 s after the start, with sockets or without.
  std::uint64_t heard = clock.now_ns(), next_rejoin = heard + kRejoinEvery, last_pkts = 0;
  std::size_t next_heard = 0;
  std::uint64_t no_room = 0;
  std::optional<std::uint64_t> last_target;  // the previous wait's target
  std::uint64_t last_reset = clock.now_ns();
  pacer.time_core_with(&clock);
  // Sleeps until the next deadline, the next due bundle packet or 2 ms on; the target.
  const auto wait = [&](std::uint64_t after) {
    std::uint64_t target = std::min(pacer.grid().deadline(), after + kMaxSleep);
    if (pacer.native())
      if (const auto due = next_bundle_due(pacer.bundles()))
        target = std::min(target, std::max(*due, after));
    clock.sleep_until(target);
    const std::uint64_t woke = clock.now_ns();
    atomic_max<std::uint64_t>(counts.oversleep_max_us, woke > target ? (woke - target) / 1000 : 0);
    return target;
  };
  for (;;) {
    const std::uint64_t now = clock.now_ns();
    counts.wakes.fetch_add(1, rx);
    WakeTimes times;
    if (last_target) times.lateness = now > *last_target ? now - *last_target : 0;
    if (set(stop.request)) {
      if (!stop_seen) {
        stop_seen = now;
        pacer.begin_stop_fade();
      }
      // Split mode: drained once the mixer thread has ended and its last blocks played out.
      const Split* split = pacer.split();
      const bool faded = split != nullptr
                             ? split->shared().gone.load(std::memory_order_acquire) &&
                                   split->gone_count() + 1 >= 2 * split->ticks_per_block()
                             : (stop.faded != nullptr ? set(stop.faded) : pacer.stop_faded());
      if (faded || now - *stop_seen >= kStopLimit) break;
    }

    // Send-only wake: a bundle packet is due before the next tick; nothing else is done.
    if (pacer.native() && now < pacer.grid().deadline())
      if (const auto due = next_bundle_due(pacer.bundles()); due && *due <= now) {
        counts.tx_errs.fetch_add(send_bundle(pacer.bundles(), now), rx);
        last_target = wait(now);
        continue;
      }

    // Receive: PTP first, then every stream, a bounded number each.
    aoip::sock::Rx* const ptp[2] = {socks ? &socks->ptp_event : nullptr,
                                    socks ? &socks->ptp_general : nullptr};
    for (aoip::sock::Rx* r : ptp) {
      if (r == nullptr) continue;
      for (int n = 0; n < kPerSocket; ++n) {
        auto d = r->try_recv(buf);
        if (!d) break;
        const auto fed = pacer.receive_ptp({buf.data(), d->len}, d->at.value_or(clock.now_ns()));
        if (fed.kind == 1) counts.ptp_outliers.fetch_add(1, rx);
        if (fed.kind == 2) counts.ptp_steps.fetch_add(1, rx);
      }
    }
    std::uint64_t truncated = 0;
    const std::size_t streams = socks ? socks->rx.size() : 0;
    const int stream_take = rx_stream_take(pacer.sizes().tick, pacer.sizes().rate);
    for (std::size_t i = 0; i < streams; ++i) {
      receive_many([&] { return &socks->rx[i]; }, batch, stream_take,
                   [&](const aoip::sock::Datagram& d, std::span<const std::uint8_t> bytes) {
                     counts.rx_bytes.fetch_add(d.len + 46, rx);
                     pacer.receive(i, bytes, d.from, now, d.at);
                   });
      truncated += socks->rx[i].truncated();
    }
    // Native receive flows, each on its own socket.
    if (pacer.native()) {
      auto& rxf = pacer.rx_flows();
      for (std::size_t i = 0; i < rxf.size(); ++i) {
        const int take = rxf[i] ? rx_flow_take(pacer.sizes().tick, rxf[i]->fixed_fpp) : 0;
        // A received packet may end the flow (and its socket) within the pacer: the batch
        // stops at once when the flow goes, and the socket is looked up again for each call.
        const auto socket = [&]() -> aoip::sock::Rx* {
          return rxf[i] && rxf[i]->socket ? &*rxf[i]->socket : nullptr;
        };
        receive_many(socket, batch, take,
                     [&](const aoip::sock::Datagram& d, std::span<const std::uint8_t> bytes) {
                       counts.rx_bytes.fetch_add(d.len + 46, rx);
                       pacer.receive_native(i, bytes, d.from, d.port, now, d.at);
                       return rxf[i] && rxf[i]->socket;
                     });
      }
    }

    times.receive = clock.now_ns() - now;

    // Ticks that are due, and their packets.
    const int limit = pacer.clock_mode() ? kTicksClock : kTicksFollower;
    for (int t = 0; t < limit; ++t) {
      const std::uint64_t at = clock.now_ns();
      if (at < pacer.grid().deadline()) break;
      atomic_max<std::uint64_t>(counts.pace_late_max_us, (at - pacer.grid().deadline()) / 1000);
      // The previous block's multicast packets all go before this block's are written.
      for (auto& b : pacer.bundles())
        if (b) counts.tx_errs.fetch_add(flush_bundle(*b), rx);
      pacer.native_queue_work(at);
      const auto w = pacer.wake_at(at, at);
      times.prep += clock.now_ns() - at;
      if (pacer.native()) {
        // This block's multicast packets, spread evenly over one block.
        const std::uint64_t after = clock.now_ns();
        const std::uint64_t block_ns = std::uint64_t{pacer.sizes().block} * 1'000'000'000 /
                                       proto::rate_or_one(pacer.sizes().rate);
        for (auto& b : pacer.bundles())
          if (b) {
            b->t0 = after;
            b->spacing = std::min<std::uint64_t>(b->packet_period,
                                                 block_ns / std::max<std::size_t>(b->staged, 1));
          }
      }
      if (w.processed && w.packets > 0 && socks)
        for (std::size_t i = 0; i < socks->tx.size() && i < pacer.streams().size(); ++i) {
          const std::uint64_t s0 = clock.now_ns();
          if (!socks->tx[i].send(pacer.streams()[i].packet)) counts.tx_errs.fetch_add(1, rx);
          const std::uint64_t took = clock.now_ns() - s0;
          times.send += took;
          times.slowest_send = std::max(times.slowest_send, took);
        }
      if (pacer.native()) {
        times.send += send_native(pacer, counts, clock);
        const std::uint64_t b0 = clock.now_ns();
        counts.tx_errs.fetch_add(send_bundle(pacer.bundles(), b0), rx);
        times.send += clock.now_ns() - b0;
      }
      const std::uint64_t g0 = clock.now_ns();
      pacer.deferred_gather(at);
      times.gather += clock.now_ns() - g0;
    }

    if (pacer.native()) keepalives(pacer, next_heard, now);

    // Counters.
    std::uint64_t pkts = 0, late = 0, dup = 0, restarts = 0, other = truncated;
    for (const auto& f : pacer.flows()) {
      pkts += f.jitter.packets();
      late += f.jitter.late();
      dup += f.jitter.duplicates();
      restarts += f.jitter.reanchors();
      other += f.foreign;
    }
    std::uint32_t receivers = 0;
    if (pacer.native())
      for (const auto& f : pacer.rx_flows()) {
        if (!f) continue;
        ++receivers;
        pkts += f->jitter.packets();
        late += f->jitter.late();
        dup += f->jitter.duplicates();
        restarts += f->jitter.reanchors();
        other += f->rejected;
      }
    counts.receivers.store(receivers, rx);
    counts.tx_errs.fetch_add(pacer.no_room() - no_room, rx);
    no_room = pacer.no_room();
    counts.pkts.store(pkts, rx);
    counts.late.store(late, rx);
    counts.dup.store(dup, rx);
    counts.restarts.store(restarts, rx);
    counts.other.store(other, rx);
    counts.concealed.store(pacer.missed_ticks(), rx);
    counts.tx_pkts.store(pacer.rtp_packets(), rx);
    counts.tx_late.store(pacer.late_ticks(), rx);
    counts.restamps.store(pacer.grid().relocks(), rx);
    counts.tx_native.store(pacer.native_packets(), rx);
    counts.native_bytes.store(pacer.native_bytes(), rx);
    counts.native_silenced.store(pacer.native_silenced(), rx);
    const auto st = aoip::servo::state(pacer.follower(), clock.now_ns());
    counts.ptp.store(st.ptp, rx);
    counts.ptp_master.store(st.master, rx);
    counts.ptp_ppm.store(st.ppm, rx);
    publish_windows(counts, pacer.windows());
    if (const Split* split = pacer.split()) {
      counts.mixer_late.store(split->shared().missed.load(rx), rx);
      counts.mixer_skipped.store(split->shared().dropped.load(rx), rx);
    }
    const std::uint64_t done = clock.now_ns();
    times.busy = done - now;
    times.core = pacer.take_core_ns();
    record_wake(counts, times, done / 1'000'000,
                []() noexcept -> std::int64_t { return thread_priority().value_or(-1); });
    if (done >= last_reset + 1'000'000'000) {
      pacer.new_second();
      if (const auto pri = thread_priority()) atomic_min<std::int64_t>(counts.pri_min, *pri);
      last_reset = done;
    }
    if (sink != nullptr) sink->woke(pacer, counts, now);

    // Rejoin: ask for fresh sockets when there are none, or when the streams went quiet.
    if (pkts != last_pkts) last_pkts = pkts, heard = now;
    if (rejoin != nullptr) {
      const bool quiet = !pacer.flows().empty() && now >= heard + kRejoinEvery;
      if (now >= next_rejoin && (!socks || quiet)) {
        rejoin->wanted.store(true);
        next_rejoin = now + kRejoinEvery;
      }
      if (adopt(*rejoin, socks)) counts.rejoins.fetch_add(1, rx);
    }

    if (pacer.native()) counts.tx_errs.fetch_add(send_bundle(pacer.bundles(), clock.now_ns()), rx);
    last_target = wait(clock.now_ns());
  }
}

}  // namespace

void pace(Pacer& pacer, std::optional<Socks>& socks, Rejoin* rejoin, PaceCounts& counts,
          const PaceStop& stop, const rt::Clock& clock, PaceSink* sink, const ClockGroup* group) {
  // Denormals in a decaying tail would cost the cycle many times its normal price.
  rt::set_flush_to_zero();
  const bool promoted = aoip::sock::promote(pacer.sizes().block, pacer.sizes().rate);
  counts.promoted.store(promoted, std::memory_order_relaxed);
  if (!promoted) audio::audio_log().warn("network audio: real-time promotion refused");
  // Joined before the loop (after the promotion, so the priority logged is the one it runs
  // at), left after it, also after a throw.
  std::optional<Membership> member;
  if (group != nullptr) {
    const std::uint64_t period = std::uint64_t{pacer.sizes().block} * 1'000'000'000 /
                                 proto::rate_or_one(pacer.sizes().rate);
    member.emplace(join_for_pace(*group, period, clock,
                                 [](const std::string& l) { audio::audio_log().info("{}", l); }));
    if (member->joined() && group->interval) pacer.use_workgroup(member->group(), period);
  }
  try {
    loop(pacer, socks, rejoin, counts, stop, clock, sink);
  } catch (...) {
    if (stop.failed != nullptr) stop.failed->store(1, std::memory_order_relaxed);
  }
  if (stop.stopped != nullptr) stop.stopped->store(1, std::memory_order_release);
}

}  // namespace engine::net
