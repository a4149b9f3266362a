// tess-peer: a test peer of a link end. It finds an end by its Beacon (or is told where it is),
// claims it, keeps the end's leeway of counter audio ahead of its ticks and checks what comes
// back: against an end that echoes its receive ring every frame must return bit-exact. Its
// datagrams go through its own writer and reader (datagrams.hpp), not the library it tests;
// what that reader refuses counts as malformed. It prints what it saw and exits 0 when the
// echo was exact and nothing was malformed.
//
//   tess-peer [--listen PORT | --end IP:PORT] [--via IP:PORT] [--name NAME] [--claim ID]
//             [--frames N] [--seconds S] [--ask LEEWAY] [--rename TEXT] [--loss PERCENT]
//             [--seed N] [--mixer E] [--repeat 1] [--cue NAME] [--sessions N]
//             [--want-leeway L] [--link NAME] [--show N] [--step PATH]
//
// A link the end releases, or one silent for a second (the end was killed), starts a new
// session: the peer claims again (at the address of the latest Beacon while it listens) and
// counts its echo afresh. The run ends once session N (1 unless told) has N frames exact and,
// with --want-leeway, the session's Reports show leeway L. "steady" is printed the first time a
// session has its frames. With --frames 0 a session is complete once a Report arrived in it,
// and what comes back is not checked.
//
// --link takes only the Beacons of the link named NAME. --show prints where the offset that
// wrong frames carry changes, N times at most. Each run of wrong frames (consecutive
// positions) is printed once it ends, with its silent frames (every channel 0), its other
// frames, the silent frames that came after another, and whether the session ended inside it.
//
// --step makes the peer the clock of the end's engine: PATH is the step socket of the engine's
// virtual clock device (its `steps`), which answers each cycle with its frames. While it holds
// no claim the peer steps the device as its own clock would, except while a claim is
// unanswered: the device stands still then, so the claim's first Tick gives the position where
// the last cycle began, to the Tick's period. From that Tick on the peer bounds the engine's
// next read position (that position, the period, the last cycle and every cycle it releases)
// and releases a cycle only while its block and the reader's look-ahead fade lie within audio
// the end is known to hold: after each Tick's audio it sends a claim renewal on the same
// socket, which the end's receive thread answers only after taking every datagram before it.
// The engine then never reads past what the end holds, so the echo is bit-exact whatever the
// machine's load, at any leeway that covers the period, two cycles and the fade (a smaller one
// stalls the peer, and the run fails without ever a wrong frame).
//
// --via sends every datagram to a proxy in front of the end. --repeat sends every Audio
// datagram twice, the copy flagged repeat. --cue claims with a cue reply port and reports cue 7
// named NAME as selected twice a second; a command is acknowledged, and after Play the cue
// plays.
//
// With --mixer E the counter is scaled by 2^-E and comes back through a console's strips:
// after the first counter frame every frame must carry the counter of one constant earlier
// position (the path's latency, printed as offset), with no gap.
//
// With --loss every Audio datagram is sent twice (the copy flagged repeat) and each copy is
// dropped, duplicated or held back behind the next one by a seeded draw; Resend datagrams from
// the end are answered by sending the range again.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tessarine/peer/datagrams.hpp"
#include "tessarine/src/counted.hpp"
#include "tessarine/src/net.hpp"
#include "tessarine/src/rules.hpp"

using namespace tessarine;
namespace dg = tess_peer;

namespace {

// A power of two the counter is scaled by, so that it passes a mixer's output protection
// untouched (--mixer); 1 otherwise.
float g_scale = 1.0f;

// The counter every peer sends: frame p, channel c. Exact in a float (24 bits).
float counter(std::uint64_t p, std::uint32_t c) {
  return (static_cast<float>((p * 64 + c) % (1u << 24)) - 8388608.0f) * g_scale;
}

// The frame position (modulo 2^18) whose channel 0 carries `v`; none for a value no counter
// takes.
std::optional<std::uint64_t> counter_position(float v) {
  const double k = static_cast<double>(v) / g_scale + 8388608.0;
  if (!(k >= 0 && k < 16777216.0) || k != static_cast<double>(static_cast<std::uint64_t>(k)))
    return std::nullopt;
  const auto n = static_cast<std::uint64_t>(k);
  if (n % 64 != 0) return std::nullopt;
  return n / 64;
}

std::optional<net::Addr> parse_addr(const char* s) {
  unsigned a, b, c, d, port;
  if (std::sscanf(s, "%u.%u.%u.%u:%u", &a, &b, &c, &d, &port) != 5) return std::nullopt;
  return net::make_addr(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                        static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d),
                        static_cast<std::uint16_t>(port));
}

struct Args {
  std::optional<std::uint16_t> listen;
  std::optional<net::Addr> end;
  std::string name = "tess-peer";
  std::uint32_t claim = 0x5eed;
  std::uint64_t frames = 48000;
  double seconds = 20;
  std::optional<std::uint32_t> ask;
  std::optional<std::string> rename;
  double loss = 0;
  std::uint32_t seed = 1;
  bool mixer = false;
  std::optional<net::Addr> via;
  bool repeat = false;
  std::optional<std::string> cue;
  std::uint32_t sessions = 1;
  std::optional<std::uint32_t> want_leeway;
  std::optional<std::string> link;
  std::uint32_t show = 0;
  std::optional<std::string> step;
};

// The cue the peer reports as playing.
struct CueState {
  std::uint32_t ack = 0;
  std::uint16_t status = 0;
  std::string name;
};

std::string hex(const dg::Identity& id) {
  std::string s;
  char b[3];
  for (auto v : id) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

// Waits at most `ms` for any of the sockets to be readable; which are, as bits.
unsigned wait_readable(std::array<int, 4> fds, int ms) {
  std::array<pollfd, 4> p{};
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = pollfd{fds[i], POLLIN, 0};  // -1 is skipped
  unsigned ready = 0;
  if (::poll(p.data(), p.size(), ms) > 0)
    for (std::size_t i = 0; i < p.size(); ++i)
      if (p[i].revents & (POLLIN | POLLHUP)) ready |= 1u << i;
  return ready;
}

// A connection to a virtual device's step socket; -1 when it cannot be made.
int connect_steps(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The frames of the device's answer to one step, or nothing once `ms` passed without it or the
// device went: a connection the device never took (a device closed and opened again in
// between) must fail the run, not hold the peer for good.
std::optional<std::uint32_t> step_answer(int fd, int ms) {
  std::uint8_t f[4];
  std::size_t got = 0;
  while (got < sizeof f) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    const ssize_t n = ::read(fd, f + got, sizeof f - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return f[0] | f[1] << 8 | f[2] << 16 | std::uint32_t{f[3]} << 24;
}

}  // namespace

int main(int argc, char** argv) {
  // Line by line: a test reads the output while the peer runs, and may kill it.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--listen")
      a.listen = static_cast<std::uint16_t>(std::atoi(v));
    else if (k == "--end")
      a.end = parse_addr(v);
    else if (k == "--name")
      a.name = v;
    else if (k == "--claim")
      a.claim = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
    else if (k == "--frames")
      a.frames = std::strtoull(v, nullptr, 0);
    else if (k == "--seconds")
      a.seconds = std::atof(v);
    else if (k == "--ask")
      a.ask = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
    else if (k == "--rename")
      a.rename = v;
    else if (k == "--loss")
      a.loss = std::atof(v) / 100.0;
    else if (k == "--seed")
      a.seed = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
    else if (k == "--via")
      a.via = parse_addr(v);
    else if (k == "--link")
      a.link = v;
    else if (k == "--show")
      a.show = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
    else if (k == "--step")
      a.step = v;
    else if (k == "--repeat")
      a.repeat = std::atoi(v) != 0;
    else if (k == "--cue")
      a.cue = v;
    else if (k == "--sessions")
      a.sessions = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
    else if (k == "--want-leeway")
      a.want_leeway = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
    else if (k == "--mixer") {
      a.mixer = true;
      g_scale = std::ldexp(1.0f, -std::atoi(v));
    } else {
      std::fprintf(stderr, "tess-peer: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  const std::uint64_t deadline = net::monotonic_ns() + static_cast<std::uint64_t>(a.seconds * 1e9);
  std::vector<std::uint8_t> buf(9000), out;
  net::Addr from;
  std::optional<dg::Identity> identity;
  std::uint64_t malformed = 0;  // datagrams the peer's reader refused
  // Counts one and prints the first few: where it came from, its length and leading bytes.
  auto refused = [&](dg::View bytes, const net::Addr& src) {
    if (++malformed > 5) return;
    std::string head;
    char b[4];
    for (std::size_t i = 0; i < bytes.size() && i < 48; ++i) {
      std::snprintf(b, sizeof b, "%02x", bytes[i]);
      head += b;
    }
    std::printf("malformed from=%s length=%zu bytes=%s\n", net::to_string(src).c_str(),
                bytes.size(), head.c_str());
    std::fflush(stdout);
  };

  // --step: a cycle released and not yet answered, the frames of the last and of the longest
  // cycle, the next free-running step and the cycles released. Claims sent to and answered by
  // the current end; while one is unanswered (`claims_from`: since when) the frames released.
  // In a session: whether it had its first Tick, the bound on the engine's next read position,
  // the end of the audio the end is known to hold, and the barrier (the answer count that
  // answers the claim sent after a Tick's audio, and the end of that audio).
  bool step_out = false, session_ticked = false;
  std::uint64_t last_frames = 0, most_frames = 0, next_free_step = 0, stepped = 0;
  std::uint64_t claims_sent = 0, claims_answered = 0, claims_from = 0, claiming_frames = 0;
  std::uint64_t hold_frames = 0;  // the last cycle's frames as the first unanswered claim went
  std::uint64_t read_bound = 0, held_to = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> barrier;

  // The Beacon socket stays open: a reopened or restarted end beacons from a new port.
  net::Socket beacons;
  std::uint32_t end_ip = a.end ? a.end->ip : 0;
  bool end_moved = false;  // a Beacon from a new address: the end was reopened or restarted
  auto take_beacon = [&](dg::View bytes, const net::Addr& src) {
    if (dg::type_of(bytes) != dg::kBeacon) {
      refused(bytes, src);
      return;
    }
    const dg::Beacon b = dg::read_beacon(bytes);
    if (a.link && b.name != *a.link) return;
    const net::Addr at{src.ip, b.port};
    if (a.end && *a.end == at && identity == b.identity) return;
    end_moved = a.end.has_value();
    // A new end answers only the claims sent to it.
    claims_sent = claims_answered = 0;
    barrier.reset();
    held_to = 0;
    a.end = at;
    end_ip = src.ip;
    identity = b.identity;
    std::printf("beacon from=%s port=%u rate=%u ins=%u outs=%u name=%s identity=%s\n",
                net::to_string(src).c_str(), b.port, b.rate, b.ins, b.outs, b.name.c_str(),
                hex(b.identity).c_str());
    std::fflush(stdout);
  };
  if (a.listen) {
    auto s = net::open(*a.listen);
    if (!s) {
      std::fprintf(stderr, "tess-peer: %s\n", s.error().message().c_str());
      return 2;
    }
    beacons = std::move(*s);
    (void)beacons.set_recv_timeout_us(100'000);
    while (!a.end && net::monotonic_ns() < deadline) {
      auto n = beacons.recv_from(buf, from);
      if (n) take_beacon({buf.data(), *n}, from);
    }
    (void)beacons.set_recv_timeout_us(1'000);
  }
  if (!a.end) {
    std::printf("no end found\n");
    return 1;
  }

  auto sock = net::open(0);
  if (!sock) return 2;
  (void)sock->set_recv_timeout_us(1'000);
  // Where datagrams go: the end, or the proxy in front of it.
  auto dest = [&] { return a.via ? *a.via : *a.end; };
  // Sends what `out` holds.
  auto send = [&] { (void)sock->send_to(out, dest()); };
  net::Socket cues;
  std::uint16_t cue_port = 0;
  if (a.cue) {
    auto c = net::open(0);
    if (!c) return 2;
    auto port = c->local_port();
    if (!port) return 2;
    cues = std::move(*c);
    (void)cues.set_recv_timeout_us(1'000);
    cue_port = *port;
  }
  // --step: the connection, made once the end is known (the device keeps its own clock while
  // the peer waits for a Beacon).
  int steps = -1;
  if (a.step) {
    steps = connect_steps(*a.step);
    // One cycle at once: its frames pace the free-running steps.
    if (steps < 0 || ::write(steps, "s", 1) != 1) {
      std::fprintf(stderr, "tess-peer: cannot step %s: %s\n", a.step->c_str(),
                   std::strerror(errno));
      return 2;
    }
    const auto frames = step_answer(steps, 10'000);
    if (!frames) {
      std::fprintf(stderr, "tess-peer: %s did not answer a step within 10 s\n", a.step->c_str());
      return 2;
    }
    ++stepped;
    last_frames = most_frames = *frames;
  }
  std::optional<dg::Granted> granted;
  std::uint64_t granted_leeway = 0;  // the latest Tick's
  std::uint64_t last_claim = 0;
  std::uint64_t next_send = 0, stream_start = 0, settle_until = 0;
  std::uint32_t seq = 0;
  std::uint64_t exact = 0, wrong = 0, echoed_ticks = 0;
  std::optional<std::uint64_t> mixer_offset;
  std::uint64_t candidate = 0, agreeing = 0;       // an offset being confirmed
  std::vector<std::uint64_t> sent_at(1 << 16, 0);  // by position, for the round trip
  std::uint64_t rtt_frames_sum = 0, rtt_ns_sum = 0, rtt_n = 0;
  bool asked = false, renamed = false;
  std::optional<dg::Report> last_report;
  std::vector<float> samples;
  std::mt19937 rng(a.seed);
  std::uniform_real_distribution<double> draw(0, 1);
  std::vector<std::uint8_t> held;  // a datagram held back to go after the next one
  std::uint64_t resends = 0, dropped = 0;
  std::uint32_t session = 1;
  bool steady = false, leeway_seen = false;
  std::uint64_t claiming_since = 0, last_heard = 0;
  std::uint32_t refused_reason = 0;
  std::uint32_t cue_seq = 0;
  std::uint32_t shown = 0;
  std::uint64_t audio_in = 0;  // Audio datagrams this session
  long long last_carried = -2;
  // The current run of wrong frames (consecutive echo positions): its silent frames (every
  // channel 0), its other frames, and silent frames that came after another.
  struct Run {
    std::uint64_t at = 0, end = 0, silent = 0, other = 0, silent_after = 0;
  };
  std::optional<Run> run;
  std::uint64_t runs = 0;
  auto close_run = [&](bool open) {
    if (!run) return;
    std::printf("wrong run at=%" PRIu64 " frames=%" PRIu64 " silent=%" PRIu64 " other=%" PRIu64
                " silent_after=%" PRIu64 " open=%d\n",
                run->at, run->end - run->at, run->silent, run->other, run->silent_after,
                open ? 1 : 0);
    std::fflush(stdout);
    run.reset();
  };
  std::optional<CueState> cue_report;
  std::uint64_t cue_sent = 0;
  // A new session: the link was released or fell silent; claim again and count afresh.
  auto new_session = [&](const char* why) {
    std::printf("%s session=%u exact=%" PRIu64 " wrong=%" PRIu64 " audio=%" PRIu64 "\n", why,
                session, exact, wrong, audio_in);
    close_run(true);
    std::fflush(stdout);
    ++session;
    granted.reset();
    next_send = 0;
    mixer_offset.reset();
    candidate = agreeing = 0;
    exact = wrong = audio_in = runs = 0;
    last_report.reset();
    leeway_seen = false;
    last_claim = 0;
    claiming_since = 0;
    refused_reason = 0;
    cue_report.reset();
    session_ticked = false;
    barrier.reset();
    held_to = 0;
  };
  auto lossy_send = [&](const std::vector<std::uint8_t>& dg) {
    if (a.loss <= 0) {
      (void)sock->send_to(dg, dest());
      return;
    }
    const double r = draw(rng);
    if (r < a.loss) {
      ++dropped;
      return;
    }
    if (r < 2 * a.loss) {  // reordered: goes after the next datagram
      if (!held.empty()) (void)sock->send_to(held, dest());
      held = dg;
      return;
    }
    (void)sock->send_to(dg, dest());
    if (r < 3 * a.loss) (void)sock->send_to(dg, dest());  // duplicated
    if (!held.empty()) {
      (void)sock->send_to(held, dest());
      held.clear();
    }
  };
  // Counter audio for [pos, pos + frames), at most one packet's worth.
  auto send_audio = [&](std::uint64_t pos, std::uint16_t frames, bool again) {
    const std::uint32_t ch = granted->ins ? granted->ins : 1;
    samples.resize(std::size_t{frames} * ch);
    for (std::uint32_t i = 0; i < frames; ++i) {
      for (std::uint32_t c = 0; c < ch; ++c) samples[i * ch + c] = counter(pos + i, c);
    }
    dg::write_audio(out, a.claim, seq++, pos, frames, static_cast<std::uint8_t>(ch), 0, samples);
    lossy_send(out);
    if ((a.loss > 0 || a.repeat) && !again) {
      out[26] = static_cast<std::uint8_t>(out[26] | dg::kRepeat);
      lossy_send(out);
    }
  };

  auto done = [&] {
    return session >= a.sessions && granted && exact >= a.frames &&
           (!a.want_leeway || leeway_seen) && (a.frames > 0 || last_report);
  };
  while (net::monotonic_ns() < deadline && !done()) {
    const std::uint64_t now = net::monotonic_ns();
    if (granted && now - last_heard > 1'000'000'000ull) new_session("lost");
    if (!granted && claiming_since == 0) claiming_since = now;
    // Sends a claim (a renewal, or a barrier: the end's receive thread answers it after every
    // datagram sent before it).
    auto claim = [&](std::uint64_t at) {
      if (claims_answered == claims_sent) {
        claims_from = at;
        claiming_frames = 0;
        hold_frames = last_frames;
      }
      dg::write_claim(out, a.claim, a.name, cue_port);
      send();
      last_claim = at;
      ++claims_sent;
    };
    // A stepped engine stands still while a claim goes out unanswered: the claim's first Tick
    // then tells where the last cycle began (to the Tick's period).
    if (now - last_claim > (granted ? 1'000'000'000ull : 200'000'000ull) &&
        !(steps >= 0 && !granted && step_out))
      claim(now);
    if (granted && a.rename && !renamed && identity) {
      dg::write_rename(out, *identity, *a.rename);
      send();
      renamed = true;
    }
    if (granted && a.ask && !asked) {
      dg::write_ask(out, a.claim, 1, *a.ask);
      send();
      asked = true;
    }
    // The latest cue report again twice a second, so the end's copy stays fresh.
    if (granted && cue_report && now - cue_sent > 500'000'000ull) {
      dg::write_cue_report(out, a.claim, ++cue_seq, cue_report->ack, cue_report->status, 7,
                           cue_report->name);
      (void)cues.send_to(out, net::Addr{end_ip, granted->control_port});
      cue_sent = now;
    }
    int wait_ms = 20;
    if (steps >= 0 && !step_out) {
      const bool claim_out = claims_answered < claims_sent;
      bool go = false;
      if (granted && session_ticked) {
        // The next cycle's block and the reader's look-ahead fade within what the end holds.
        const std::uint64_t fade =
            clock_end::Counted::margin_for(granted_leeway, granted ? granted->rate : 48000);
        go = read_bound + most_frames + fade <= held_to;
      } else if (!granted) {
        // Unclaimed: as the device's own clock would, but not while a claim is unanswered (for
        // a second at most: a closing end answers none).
        go = (!claim_out || now - claims_from > 1'000'000'000ull) && now >= next_free_step;
        if (!go && !claim_out)
          wait_ms = static_cast<int>(std::min<std::uint64_t>(
              20, (std::max(next_free_step, now) - now + 999'999) / 1'000'000));
      }
      if (go && ::write(steps, "s", 1) == 1) {
        step_out = true;
        ++stepped;
        if (claim_out) claiming_frames += most_frames;
        next_free_step = now + last_frames * 1'000'000'000ull / 48000;
      }
    }
    const unsigned ready = wait_readable({sock->fd(), beacons.fd(), cues.fd(), steps}, wait_ms);
    if (ready & 8u) {
      // One answer, the cycle's frames (only one cycle is ever out).
      if (const auto frames = step_answer(steps, 10'000)) {
        step_out = false;
        last_frames = *frames;
        most_frames = std::max(most_frames, last_frames);
        read_bound += last_frames;
      } else {
        std::printf("steps ended after=%" PRIu64 "\n", stepped);
        ::close(steps);
        steps = -1;
      }
    }
    if (ready & 2u) {
      if (auto n = beacons.recv_from(buf, from)) take_beacon({buf.data(), *n}, from);
    }
    // The claim held went with the old end; a renewal would reach the new one as a new claim.
    if (end_moved) {
      end_moved = false;
      if (granted) new_session("moved");
    }
    if (ready & 4u) {
      if (auto n = cues.recv_from(buf, from); n && granted) {
        const dg::View v{buf.data(), *n};
        const auto type = dg::type_of(v);
        if (type == 0) refused(v, from);
        std::optional<dg::CueCommand> cmd;
        if (type == dg::kCueCommand) cmd = dg::read_cue_command(v);
        if (cmd && cmd->id == a.claim && cue_report) {
          std::printf("cue action=%u seq=%u age_ms=%u\n", cmd->action, cmd->seq, cmd->age_ms);
          std::fflush(stdout);
          // Carried out: acknowledged, and cue 7 now plays (selected, selected plays, any plays).
          cue_report->ack = cmd->seq;
          if (cmd->action == 1) cue_report->status = 1 | 2 | 4;
          cue_sent = 0;
        }
      }
    }
    if (!(ready & 1u)) continue;
    auto n = sock->recv_from(buf, from);
    // Only the end (or the proxy) in use: what a replaced end sent may still wait in the queue.
    if (!n || from != dest()) continue;
    const dg::View dv{buf.data(), *n};
    const auto type = dg::type_of(dv);
    if (type == 0) {
      refused(dv, from);
      continue;
    }
    if (type >= dg::kBeacon) {
      if (type == dg::kGranted) {
        const dg::Granted g = dg::read_granted(dv);
        if (g.id != a.claim) continue;
        ++claims_answered;
        if (barrier && claims_answered >= barrier->first) {
          held_to = std::max(held_to, barrier->second);
          barrier.reset();
        }
        // Granted by another end (one that restarted behind a proxy): a new session.
        if (granted && g.control_port != granted->control_port) new_session("moved");
        if (!granted) {
          std::printf(
              "granted rate=%u ins=%u outs=%u max_block=%u control_port=%u after_ms=%" PRIu64
              " session=%u\n",
              g.rate, g.ins, g.outs, g.max_block, g.control_port,
              (net::monotonic_ns() - claiming_since) / 1'000'000, session);
          std::fflush(stdout);
          last_heard = net::monotonic_ns();
          // A cue player reports from the start: cue 7 selected, nothing carried out yet.
          if (a.cue) {
            cue_report = CueState{0, 1, *a.cue};
            cue_sent = 0;
          }
        }
        granted = g;
      } else if (type == dg::kRefusal) {
        const dg::Refusal r = dg::read_refusal(dv);
        if (r.id == a.claim) ++claims_answered;
        if (barrier && claims_answered >= barrier->first) {
          held_to = std::max(held_to, barrier->second);
          barrier.reset();
        }
        if (r.reason != refused_reason) {
          std::printf("refused reason=%u\n", r.reason);
          std::fflush(stdout);
        }
        refused_reason = r.reason;
      } else if (type == dg::kRelease) {
        if (granted && dg::read_release(dv) == a.claim) new_session("released");
      } else if (type == dg::kResend) {
        const dg::Resend rs = dg::read_resend(dv);
        ++resends;
        const std::uint32_t ch = granted && granted->ins ? granted->ins : 1;
        const std::uint32_t f = 1360 / (4 * ch);
        for (std::uint64_t p = rs.first; p < rs.end && p < next_send && granted; p += f) {
          send_audio(p, static_cast<std::uint16_t>(std::min<std::uint64_t>(f, rs.end - p)), true);
        }
      } else if (type == dg::kReport) {
        const dg::Report rep = dg::read_report(dv);
        if (!granted) continue;
        if (!last_report || rep.answers != last_report->answers ||
            rep.leeway != last_report->leeway) {
          std::printf("report answers=%u leeway=%u base=%u auto_max=%u ask_seq=%u code=%u\n",
                      rep.answers, rep.leeway, rep.base_leeway, rep.auto_max, rep.ask_seq,
                      rep.code);
          std::fflush(stdout);
        }
        if (a.want_leeway && rep.leeway == *a.want_leeway) leeway_seen = true;
        last_report = rep;
      }
      continue;
    }
    if (!granted) continue;
    if (type == dg::kTick) {
      const dg::Tick h = dg::read_tick(dv);
      last_heard = net::monotonic_ns();
      const std::uint64_t leeway = h.leeway;
      // The whole leeway beyond the engine's next block: its reader fades while less lies ready.
      const std::uint64_t target = clock_end::peer_send_end(h.position, h.frames, leeway);
      if (next_send == 0) {
        next_send = h.position + h.frames + leeway / 4;
        stream_start = next_send;
        settle_until = stream_start + leeway;
      }
      const std::uint32_t ch = granted->ins ? granted->ins : 1;
      const std::uint32_t f = 1360 / (4 * ch);
      while (next_send < target) {
        const auto frames =
            static_cast<std::uint16_t>(std::min<std::uint64_t>(f, target - next_send));
        for (std::uint32_t i = 0; i < frames; ++i)
          sent_at[(next_send + i) & 0xFFFF] = net::monotonic_ns();
        send_audio(next_send, frames, false);
        next_send += frames;
      }
      ++echoed_ticks;
      granted_leeway = leeway;
      if (steps >= 0) {
        if (!session_ticked) {
          // The engine stood still since the claim went out, but for the cycles released
          // while it was unanswered: its next read begins at most a period past the Tick,
          // plus the cycle that began there, plus those.
          session_ticked = true;
          read_bound = h.position + h.frames - 1 + hold_frames + claiming_frames;
        }
        // The barrier: answered once the end's receive thread took the audio above.
        claim(net::monotonic_ns());
        barrier = std::pair{claims_sent, next_send};
      }
      continue;
    }
    if (type == dg::kAudio) {
      const dg::Audio h = dg::read_audio(dv);
      ++audio_in;
      if ((h.flags & dg::kRepeat) || a.frames == 0) continue;
      for (std::uint32_t i = 0; i < h.frames; ++i) {
        std::uint64_t p = h.position + i;
        if (a.mixer) {
          // The frame at p carries the counter of p - offset once the path delivers.
          const float v0 = h.sample(std::size_t{i} * h.channels);
          if (!mixer_offset) {
            // A faded counter can pass for another position's: every channel must agree, and
            // the offset must hold for 64 frames in a row.
            const auto src = counter_position(v0);
            bool whole = src && v0 != 0.0f && p >= settle_until;
            for (std::uint32_t c = 1; whole && c < h.channels; ++c)
              if (h.sample(std::size_t{i} * h.channels + c) != counter(*src, c)) whole = false;
            const std::uint64_t offset = whole ? (p - *src) & 0x3FFFF : 0;
            if (!whole || offset != candidate) {
              candidate = offset;
              agreeing = 0;
            }
            if (!whole || ++agreeing < 64) continue;
            mixer_offset = offset;
            std::printf("mixer offset=%" PRIu64 " at=%" PRIu64 "\n", *mixer_offset, p);
          }
          if (p < *mixer_offset) continue;
          p -= *mixer_offset;
          if (p >= next_send) continue;
        } else if (p < settle_until || p >= next_send) {
          continue;
        }
        bool ok = true;
        for (std::uint32_t c = 0; c < h.channels; ++c) {
          const float v = h.sample(std::size_t{i} * h.channels + c);
          if (v != counter(p, c)) ok = false;
        }
        if (ok) {
          ++exact;
          close_run(false);
        } else {
          const std::uint64_t q = h.position + i;
          if (run && q != run->end) close_run(false);
          if (!run) {
            run = Run{q, q};
            ++runs;
          }
          bool silent = true;
          for (std::uint32_t c = 0; c < h.channels; ++c)
            if (h.sample(std::size_t{i} * h.channels + c) != 0.0f) silent = false;
          if (silent) {
            ++run->silent;
            if (run->other) ++run->silent_after;
          } else {
            ++run->other;
          }
          run->end = q + 1;
          // --show: each change of the offset the echo carries (none: not a counter).
          if (shown < a.show) {
            const float v0 = h.sample(std::size_t{i} * h.channels);
            const auto src = counter_position(v0);
            const long long carried =
                src ? static_cast<long long>((h.position + i - *src) & 0x3FFFF) : -1LL;
            if (carried != last_carried) {
              std::printf("wrong at=%" PRIu64 " offset=%lld v0=%g\n", h.position + i, carried,
                          static_cast<double>(v0));
              ++shown;
            }
            last_carried = carried;
          }
          ++wrong;
        }
        if (i == 0 && ok) {
          rtt_ns_sum += net::monotonic_ns() - sent_at[p & 0xFFFF];
          ++rtt_n;
        }
      }
      (void)rtt_frames_sum;
      if (!steady && exact >= a.frames) {
        steady = true;
        std::printf("steady session=%u exact=%" PRIu64 " wrong=%" PRIu64 "\n", session, exact,
                    wrong);
        std::fflush(stdout);
      }
    }
  }
  close_run(true);
  if (steps >= 0) {
    std::printf("stepped cycles=%" PRIu64 "\n", stepped);
    ::close(steps);
  }
  dg::write_release(out, a.claim);
  send();
  const double rtt_ms = rtt_n ? static_cast<double>(rtt_ns_sum) / rtt_n / 1e6 : 0;
  const double rate = granted ? granted->rate : 48000;
  std::printf("echo exact=%" PRIu64 " wrong=%" PRIu64 " ticks=%" PRIu64
              " round_trip_ms=%.3f round_trip_frames=%.0f session=%u audio=%" PRIu64
              " runs=%" PRIu64 " malformed=%" PRIu64 "\n",
              exact, wrong, echoed_ticks, rtt_ms, rtt_ms * rate / 1000, session, audio_in,
              runs, malformed);
  if (a.loss > 0 || a.repeat || a.via) {
    std::printf("lossy dropped=%" PRIu64 " resends=%" PRIu64 "\n", dropped, resends);
  }
  if (last_report) {
    std::printf("last report leeway=%u code=%u ask_seq=%u\n", last_report->leeway,
                last_report->code, last_report->ask_seq);
  }
  std::fflush(stdout);
  return done() && wrong == 0 && malformed == 0 ? 0 : 1;
}
