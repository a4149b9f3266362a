// tess-proxy: a seeded, impaired UDP path between a link peer and a link end. It finds the end
// by its Beacon (following it to a new port when the end reopens or restarts), takes the
// peer's datagrams on its own port and passes them on with losses, duplicates, reordering and
// jitter drawn from the seed, plus at most one stall that holds everything for a while and then
// lets it through in order; --stall-at-ms counts from the peer's first audio datagram, so the
// stall falls on a flowing link however long the peer took to start and be granted. What the end
// sends goes back to the peer untouched, or impaired likewise with --back-loss and
// --back-jitter-ms (its own draws, so the way in stays as seeded).
//
//   tess-proxy --listen PORT --port PORT [--loss PERCENT] [--seed N] [--jitter-ms MS]
//              [--stall-at-ms MS --stall-ms MS] [--back-loss PERCENT] [--back-jitter-ms MS]
//              [--seconds S] [--link NAME]
//
// --link follows only the Beacons of the link named NAME.
//
// Runs until SIGTERM or the time is up, then prints what it did.

#include <poll.h>
#include <signal.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "tessarine/peer/datagrams.hpp"
#include "tessarine/src/net.hpp"

using namespace tessarine;

namespace {

volatile sig_atomic_t g_stop = 0;
void on_term(int) {
  g_stop = 1;
}

struct Held {
  std::uint64_t due = 0;
  std::uint64_t order = 0;
  std::vector<std::uint8_t> bytes;
  bool operator>(const Held& o) const { return due != o.due ? due > o.due : order > o.order; }
};

// One direction: each datagram is dropped, duplicated or held back behind later ones by a
// seeded draw, and delayed by up to the jitter.
class Path {
 public:
  Path(double loss, double jitter_ms, std::uint32_t seed)
      : loss_(loss), jitter_ms_(jitter_ms), rng_(seed) {}

  // Takes a datagram arriving at `now`; nothing goes out before `hold_until`.
  void take(std::vector<std::uint8_t> dg, std::uint64_t now, std::uint64_t hold_until) {
    std::uint64_t due = now + jitter_ns();
    const double r = draw_(rng_);
    if (r < loss_) {
      ++dropped;
      return;
    }
    if (r < 3 * loss_) {  // held behind a few later datagrams
      due += static_cast<std::uint64_t>(jitter_ms_ * 2e6) + 2'000'000;
      ++reordered;
    }
    if (hold_until > now) {
      due = std::max(due, hold_until);
      ++stalled;
    }
    if (r < 2 * loss_) {
      queue_.push(Held{due + jitter_ns(), order_++, dg});
      ++duplicated;
    }
    queue_.push(Held{due, order_++, std::move(dg)});
  }
  // How long a poll may wait for the next datagram due, at most 5 ms.
  int wait_ms(std::uint64_t now) const {
    if (queue_.empty()) return 5;
    const std::uint64_t due = queue_.top().due;
    return due <= now ? 0
                      : static_cast<int>(std::min<std::uint64_t>(5, (due - now) / 1'000'000 + 1));
  }
  // Sends what is due by `now` (dropped while `send` can't).
  template <class Send>
  void release(std::uint64_t now, Send send) {
    while (!queue_.empty() && queue_.top().due <= now) {
      if (send(queue_.top().bytes)) ++passed;
      queue_.pop();
    }
  }

  std::uint64_t passed = 0, dropped = 0, duplicated = 0, reordered = 0, stalled = 0;

 private:
  std::uint64_t jitter_ns() { return static_cast<std::uint64_t>(draw_(rng_) * jitter_ms_ * 1e6); }
  double loss_, jitter_ms_;
  std::mt19937 rng_;
  std::uniform_real_distribution<double> draw_{0, 1};
  std::priority_queue<Held, std::vector<Held>, std::greater<>> queue_;
  std::uint64_t order_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t listen = 0, port = 0;
  double loss = 0, jitter_ms = 0, seconds = 60, stall_at_ms = -1, stall_ms = 0, back_loss = 0,
         back_jitter_ms = 0;
  std::uint32_t seed = 1;
  std::string link;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--listen")
      listen = static_cast<std::uint16_t>(std::atoi(v));
    else if (k == "--port")
      port = static_cast<std::uint16_t>(std::atoi(v));
    else if (k == "--loss")
      loss = std::atof(v) / 100.0;
    else if (k == "--seed")
      seed = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
    else if (k == "--jitter-ms")
      jitter_ms = std::atof(v);
    else if (k == "--stall-at-ms")
      stall_at_ms = std::atof(v);
    else if (k == "--stall-ms")
      stall_ms = std::atof(v);
    else if (k == "--back-loss")
      back_loss = std::atof(v) / 100.0;
    else if (k == "--back-jitter-ms")
      back_jitter_ms = std::atof(v);
    else if (k == "--link")
      link = v;
    else if (k == "--seconds")
      seconds = std::atof(v);
    else {
      std::fprintf(stderr, "tess-proxy: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (listen == 0 || port == 0) {
    std::fprintf(stderr, "tess-proxy: --listen and --port are needed\n");
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = on_term;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);

  auto beacons = net::open(listen);
  auto front = net::open(port);
  auto back = net::open(0);
  if (!beacons || !front || !back) {
    std::fprintf(stderr, "tess-proxy: sockets: cannot open\n");
    return 2;
  }
  const std::uint64_t start = net::monotonic_ns();
  const std::uint64_t deadline = start + static_cast<std::uint64_t>(seconds * 1e9);
  // Set at the peer's first audio datagram.
  std::uint64_t stall_from = UINT64_MAX, stall_until = 0;
  std::printf("proxy port=%u\n", port);
  std::fflush(stdout);

  Path in(loss, jitter_ms, seed), out(back_loss, back_jitter_ms, seed ^ 0x9E3779B9u);
  std::optional<net::Addr> end, peer;
  std::vector<std::uint8_t> buf(9000);

  while (!g_stop && net::monotonic_ns() < deadline) {
    std::uint64_t now = net::monotonic_ns();
    const int wait_ms = std::min(in.wait_ms(now), out.wait_ms(now));
    pollfd p[3] = {{beacons->fd(), POLLIN, 0}, {front->fd(), POLLIN, 0}, {back->fd(), POLLIN, 0}};
    (void)::poll(p, 3, wait_ms);
    now = net::monotonic_ns();
    net::Addr from;
    if (p[0].revents & POLLIN) {
      if (auto n = beacons->recv_from(buf, from)) {
        const tess_peer::View v{buf.data(), *n};
        std::optional<tess_peer::Beacon> b;
        if (tess_peer::type_of(v) == tess_peer::kBeacon) b = tess_peer::read_beacon(v);
        if (b && !link.empty() && b->name != link) b.reset();
        if (b && (!end || *end != net::Addr{from.ip, b->port})) {
          end = net::Addr{from.ip, b->port};
          std::printf("end %s\n", net::to_string(*end).c_str());
          std::fflush(stdout);
        }
      }
    }
    if (p[1].revents & POLLIN) {
      if (auto n = front->recv_from(buf, from)) {
        peer = from;
        if (stall_at_ms >= 0 && stall_from == UINT64_MAX &&
            tess_peer::type_of({buf.data(), *n}) == tess_peer::kAudio) {
          stall_from = now + static_cast<std::uint64_t>(stall_at_ms * 1e6);
          stall_until = stall_from + static_cast<std::uint64_t>(stall_ms * 1e6);
        }
        in.take({buf.begin(), buf.begin() + static_cast<long>(*n)}, now,
                now >= stall_from && now < stall_until ? stall_until : 0);
      }
    }
    if (p[2].revents & POLLIN) {
      if (auto n = back->recv_from(buf, from); n && peer)
        out.take({buf.begin(), buf.begin() + static_cast<long>(*n)}, now, 0);
    }
    in.release(now, [&](const std::vector<std::uint8_t>& dg) {
      return end && back->send_to(dg, *end).has_value();
    });
    out.release(now, [&](const std::vector<std::uint8_t>& dg) {
      return peer && front->send_to(dg, *peer).has_value();
    });
  }
  std::printf("proxy passed=%" PRIu64 " dropped=%" PRIu64 " duplicated=%" PRIu64
              " reordered=%" PRIu64 " stalled=%" PRIu64 " back=%" PRIu64 " back_dropped=%" PRIu64
              " back_duplicated=%" PRIu64 " back_reordered=%" PRIu64 "\n",
              in.passed, in.dropped, in.duplicated, in.reordered, in.stalled, out.passed,
              out.dropped, out.duplicated, out.reordered);
  std::fflush(stdout);
  return 0;
}
