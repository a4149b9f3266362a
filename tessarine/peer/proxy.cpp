// tess-proxy: a seeded, impaired UDP path between a link peer and a link end. It finds the end
// by its Beacon (following it to a new port when the end reopens or restarts), takes the
// peer's datagrams on its own port and passes them on with losses, duplicates, reordering and
// jitter drawn from the seed, plus at most one stall that holds everything for a while and then
// lets it through in order. What the end sends goes back to the peer untouched.
//
//   tess-proxy --listen PORT --port PORT [--loss PERCENT] [--seed N] [--jitter-ms MS]
//              [--stall-at-ms MS --stall-ms MS] [--seconds S] [--link NAME]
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

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t listen = 0, port = 0;
  double loss = 0, jitter_ms = 0, seconds = 60, stall_at_ms = -1, stall_ms = 0;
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
  const std::uint64_t stall_from =
      stall_at_ms >= 0 ? start + static_cast<std::uint64_t>(stall_at_ms * 1e6) : UINT64_MAX;
  const std::uint64_t stall_until =
      stall_at_ms >= 0 ? stall_from + static_cast<std::uint64_t>(stall_ms * 1e6) : 0;
  std::printf("proxy port=%u\n", port);
  std::fflush(stdout);

  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> draw(0, 1);
  std::priority_queue<Held, std::vector<Held>, std::greater<>> queue;
  std::optional<net::Addr> end, peer;
  std::vector<std::uint8_t> buf(9000);
  std::uint64_t order = 0, passed = 0, dropped = 0, duplicated = 0, reordered = 0, stalled = 0,
                back_passed = 0;
  auto jitter_ns = [&] { return static_cast<std::uint64_t>(draw(rng) * jitter_ms * 1e6); };

  while (!g_stop && net::monotonic_ns() < deadline) {
    std::uint64_t now = net::monotonic_ns();
    int wait_ms = 5;
    if (!queue.empty()) {
      const std::uint64_t due = queue.top().due;
      wait_ms = due <= now
                    ? 0
                    : static_cast<int>(std::min<std::uint64_t>(5, (due - now) / 1'000'000 + 1));
    }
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
        std::vector<std::uint8_t> dg(buf.begin(), buf.begin() + static_cast<long>(*n));
        std::uint64_t due = now + jitter_ns();
        const double r = draw(rng);
        if (r < loss) {
          ++dropped;
        } else {
          if (r < 3 * loss) {  // held behind a few later datagrams
            due += static_cast<std::uint64_t>(jitter_ms * 2e6) + 2'000'000;
            ++reordered;
          }
          if (now >= stall_from && now < stall_until) {
            due = std::max(due, stall_until);
            ++stalled;
          }
          if (r >= loss && r < 2 * loss) {
            queue.push(Held{due + jitter_ns(), order++, dg});
            ++duplicated;
          }
          queue.push(Held{due, order++, std::move(dg)});
        }
      }
    }
    if (p[2].revents & POLLIN) {
      if (auto n = back->recv_from(buf, from); n && peer) {
        (void)front->send_to({buf.data(), *n}, *peer);
        ++back_passed;
      }
    }
    while (!queue.empty() && queue.top().due <= now) {
      if (end) {
        (void)back->send_to(queue.top().bytes, *end);
        ++passed;
      }
      queue.pop();
    }
  }
  std::printf("proxy passed=%" PRIu64 " dropped=%" PRIu64 " duplicated=%" PRIu64
              " reordered=%" PRIu64 " stalled=%" PRIu64 " back=%" PRIu64 "\n",
              passed, dropped, duplicated, reordered, stalled, back_passed);
  std::fflush(stdout);
  return 0;
}
