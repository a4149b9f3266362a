/*
 * Turns seeded draws into a fate for each packet, then uses it in two ways: schedule() works out
 * delivery times on paper, and Proxy relays live datagrams. Both go through decide(), which also
 * fills the log. The proxy's thread receives, decides, holds copies with a due time and sends what
 * is due. The log has no lock, so finish() joins that thread before reading it.
 */
#include "aoip/src/impair.hpp"

#include <poll.h>

#include <algorithm>
#include <deque>

namespace aoip::impair {

Fate Impair::decide(std::size_t index) {
  Fate f;
  // Every draw is taken for every packet, so one setting never shifts another's sequence.
  const double lost = unit(), dup = unit(), reorder = unit(), late = unit(), jitter = unit();
  f.delay_ns = s_.base_ns + static_cast<std::uint64_t>(jitter * static_cast<double>(s_.jitter_ns));
  // Tested first, so an index in both spare and drop is delivered.
  if (s_.spare.count(index) != 0) return f;
  if (s_.drop.count(index) != 0 || lost < s_.loss) {
    f.lost = true;
    log_.lost.insert(index);
    return f;
  }
  // A packet that draws both reorder and late is only reordered; duplication is independent of
  // either.
  if (reorder < s_.reorder) {
    f.reordered = true;
    log_.reordered.insert(index);
  } else if (late < s_.late) {
    f.late = true;
    f.delay_ns += s_.late_ns;
    log_.late.insert(index);
  }
  if (dup < s_.dup) {
    f.duplicated = true;
    log_.duplicated.insert(index);
  }
  return f;
}

std::vector<Impair::Delivery> Impair::schedule(std::size_t n, std::uint64_t period_ns) {
  std::vector<Fate> fates;
  for (std::size_t i = 0; i < n; ++i) fates.push_back(decide(i));
  std::vector<Delivery> out;
  for (std::size_t i = 0; i < n; ++i) {
    const Fate& f = fates[i];
    if (f.lost) continue;
    std::uint64_t at = i * period_ns + f.delay_ns;
    // With a 1 ms period, 100 µs base and no jitter, packet 3 leaves at 4.15 ms, behind packet 4
    // at 4.1 ms.
    if (f.reordered) at = (i + 1) * period_ns + s_.base_ns + s_.jitter_ns + 50'000;
    out.push_back({at, i});
    if (f.duplicated) out.push_back({at + 10'000, i});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Delivery& a, const Delivery& b) { return a.at < b.at; });
  return out;
}

Proxy::Proxy(Settings s, sock::Ip4 iface, std::uint16_t listen, sock::Ip4 to, std::uint16_t port)
    : impair_(std::move(s)) {
  auto rx = sock::Rx::open(listen, std::nullopt, iface);
  auto tx = sock::Tx::open(iface, to, port, 0);
  // No thread starts in this case, and finish() still works because there is nothing to join.
  if (!rx || !tx) return;
  ok_ = true;
  thread_ = std::thread([this, r = std::move(*rx), t = std::move(*tx)]() mutable {
    run(std::move(r), std::move(t));
  });
}

Proxy::~Proxy() {
  finish();
}

Log Proxy::finish() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return impair_.log();
}

void Proxy::run(sock::Rx rx, sock::Tx tx) {
  struct Held {
    std::uint64_t at;
    std::vector<std::uint8_t> bytes;
    bool after_next;  // a reordered packet: goes out behind the next arrival
  };
  std::deque<Held> held;
  std::vector<std::uint8_t> buf(65536);
  std::size_t index = 0;
  auto send = [&](const std::vector<std::uint8_t>& b) {
    if (tx.send(b)) forwarded_.fetch_add(1);
  };
  // Due packets leave in the order of their times, whatever order they were held in.
  auto flush_due = [&](std::uint64_t now, bool all) {
    // Each round sends the earliest due packet; on equal times the one held first goes.
    for (;;) {
      auto best = held.end();
      for (auto it = held.begin(); it != held.end(); ++it)
        if (!it->after_next && (all || it->at <= now) && (best == held.end() || it->at < best->at))
          best = it;
      if (best == held.end()) return;
      send(best->bytes);
      held.erase(best);
    }
  };
  while (!stop_) {
    pollfd p{rx.fd(), POLLIN, 0};
    ::poll(&p, 1, 1);
    while (auto d = rx.try_recv(buf)) {
      const std::uint64_t now = sock::now_ns();
      std::vector<std::uint8_t> bytes(buf.begin(),
                                      buf.begin() + static_cast<std::ptrdiff_t>(d->len));
      // The index counts arrivals, lost ones included. A lost packet skips the release below, so a
      // reordered one waits for the next that survives.
      const Fate f = impair_.decide(index++);
      if (f.lost) continue;
      // A packet held for reordering now follows this one.
      for (auto& h : held)
        if (h.after_next) h.after_next = false, h.at = now + f.delay_ns + 50'000;
      const int copies = f.duplicated ? 2 : 1;
      for (int c = 0; c < copies; ++c)
        held.push_back(
            {now + f.delay_ns + static_cast<std::uint64_t>(c) * 10'000, bytes, f.reordered});
    }
    flush_due(sock::now_ns(), false);
  }
  // A reordered packet with no successor would otherwise be passed over by the last flush.
  for (auto& h : held) h.after_next = false;
  flush_due(0, true);
}

}  // namespace aoip::impair
