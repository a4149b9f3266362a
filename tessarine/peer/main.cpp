// tess-peer: a test peer of a link end, with its own datagram writer. It finds an end by its
// Beacon (or is told where it is), claims it, sends counter audio ahead of the end's ticks and
// checks what comes back: against an end that echoes its receive ring every frame must return
// bit-exact. It prints what it saw and exits 0 when the echo was exact.
//
//   tess-peer [--listen PORT | --end IP:PORT] [--name NAME] [--claim ID] [--frames N]
//             [--seconds S] [--ask LEEWAY] [--rename TEXT] [--loss PERCENT] [--seed N]
//             [--mixer E]
//
// With --mixer E the counter is scaled by 2^-E and comes back through a console's strips:
// after the first counter frame every frame must carry the counter of one constant earlier
// position (the path's latency, printed as offset), with no gap.
//
// With --loss every Audio datagram is sent twice (the copy flagged repeat) and each copy is
// dropped, duplicated or held back behind the next one by a seeded draw; Resend datagrams from
// the end are answered by sending the range again.

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tessarine/src/net.hpp"
#include "tessarine/src/wire.hpp"

using namespace tessarine;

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
};

}  // namespace

int main(int argc, char** argv) {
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
  std::optional<wire::Identity> identity;

  if (a.listen) {
    auto s = net::open(*a.listen);
    if (!s) {
      std::fprintf(stderr, "tess-peer: %s\n", s.error().message().c_str());
      return 2;
    }
    (void)s->set_recv_timeout_us(100'000);
    while (!a.end && net::monotonic_ns() < deadline) {
      auto n = s->recv_from(buf, from);
      if (!n) continue;
      auto d = wire::decode({buf.data(), *n});
      if (!d || !std::holds_alternative<wire::Control>(*d)) continue;
      if (auto* b = std::get_if<wire::Beacon>(&std::get<wire::Control>(*d))) {
        a.end = net::Addr{from.ip, b->port};
        identity = b->identity;
        std::printf("beacon from=%s port=%u rate=%u ins=%u outs=%u name=%s\n",
                    net::to_string(from).c_str(), b->port, b->rate, b->ins, b->outs,
                    std::string(b->name.as_str()).c_str());
      }
    }
  }
  if (!a.end) {
    std::printf("no end found\n");
    return 1;
  }

  auto sock = net::open(0);
  if (!sock) return 2;
  (void)sock->set_recv_timeout_us(20'000);
  auto send = [&](const wire::Control& c) {
    wire::encode(out, c);
    (void)sock->send_to(out, *a.end);
  };
  const wire::Claim claim{a.claim, 1, 0, wire::Name::from_text(a.name), 0, 0};

  std::optional<wire::Granted> granted;
  std::uint64_t last_claim = 0;
  std::uint64_t next_send = 0, stream_start = 0, settle_until = 0;
  std::uint32_t seq = 0;
  std::uint64_t exact = 0, wrong = 0, echoed_ticks = 0;
  std::optional<std::uint64_t> mixer_offset;
  std::vector<std::uint64_t> sent_at(1 << 16, 0);  // by position, for the round trip
  std::uint64_t rtt_frames_sum = 0, rtt_ns_sum = 0, rtt_n = 0;
  bool asked = false, renamed = false;
  std::optional<wire::Report> last_report;
  std::vector<float> samples;
  std::mt19937 rng(a.seed);
  std::uniform_real_distribution<double> draw(0, 1);
  std::vector<std::uint8_t> held;  // a datagram held back to go after the next one
  std::uint64_t resends = 0, dropped = 0;
  auto lossy_send = [&](const std::vector<std::uint8_t>& dg) {
    if (a.loss <= 0) {
      (void)sock->send_to(dg, *a.end);
      return;
    }
    const double r = draw(rng);
    if (r < a.loss) {
      ++dropped;
      return;
    }
    if (r < 2 * a.loss) {  // reordered: goes after the next datagram
      if (!held.empty()) (void)sock->send_to(held, *a.end);
      held = dg;
      return;
    }
    (void)sock->send_to(dg, *a.end);
    if (r < 3 * a.loss) (void)sock->send_to(dg, *a.end);  // duplicated
    if (!held.empty()) {
      (void)sock->send_to(held, *a.end);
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
    wire::AudioHeader ah;
    ah.stream = a.claim;
    ah.seq = seq++;
    ah.position = pos;
    ah.frames = frames;
    ah.channels = static_cast<std::uint8_t>(ch);
    wire::encode(out, ah, samples);
    lossy_send(out);
    if (a.loss > 0 && !again) {
      out[26] = static_cast<std::uint8_t>(out[26] | wire::kFlagRepeat);
      lossy_send(out);
    }
  };

  while (net::monotonic_ns() < deadline && exact < a.frames) {
    const std::uint64_t now = net::monotonic_ns();
    if (now - last_claim > (granted ? 1'000'000'000ull : 200'000'000ull)) {
      send(claim);
      last_claim = now;
    }
    if (granted && a.rename && !renamed && identity) {
      send(wire::Rename{*identity, wire::Name::from_text(*a.rename)});
      renamed = true;
    }
    if (granted && a.ask && !asked) {
      send(wire::Ask{a.claim, 1, *a.ask, 0, 0});
      asked = true;
    }
    auto n = sock->recv_from(buf, from);
    if (!n) continue;
    auto d = wire::decode({buf.data(), *n});
    if (!d) continue;
    if (auto* c = std::get_if<wire::Control>(&*d)) {
      if (auto* g = std::get_if<wire::Granted>(c)) {
        if (!granted) {
          std::printf("granted rate=%u ins=%u outs=%u max_block=%u control_port=%u\n", g->rate,
                      g->ins, g->outs, g->max_block, g->control_port);
        }
        granted = *g;
      } else if (auto* r = std::get_if<wire::Refusal>(c)) {
        std::printf("refused reason=%u\n", r->reason);
      } else if (auto* rs = std::get_if<wire::Resend>(c)) {
        ++resends;
        const std::uint32_t ch = granted && granted->ins ? granted->ins : 1;
        const std::uint32_t f = 1360 / (4 * ch);
        for (std::uint64_t p = rs->first; p < rs->end && p < next_send && granted; p += f) {
          send_audio(p, static_cast<std::uint16_t>(std::min<std::uint64_t>(f, rs->end - p)), true);
        }
      } else if (auto* rep = std::get_if<wire::Report>(c)) {
        if (!last_report || rep->answers != last_report->answers) {
          std::printf("report answers=%u leeway=%u base=%u auto_max=%u ask_seq=%u code=%u\n",
                      rep->answers, rep->leeway, rep->base_leeway, rep->auto_max, rep->ask_seq,
                      rep->code);
        }
        last_report = *rep;
      }
      continue;
    }
    if (!granted) continue;
    if (auto* t = std::get_if<wire::Tick>(&*d)) {
      const auto& h = t->header;
      const std::uint64_t leeway = h.word28 >> 32;
      const std::uint64_t target = h.position + h.frames + leeway / 2;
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
      continue;
    }
    if (auto* au = std::get_if<wire::Audio>(&*d)) {
      const auto& h = au->header;
      if (h.flags & wire::kFlagRepeat) continue;
      for (std::uint32_t i = 0; i < h.frames; ++i) {
        std::uint64_t p = h.position + i;
        if (a.mixer) {
          // The frame at p carries the counter of p - offset once the path delivers.
          const float v0 = (h.flags & wire::kFlagSilent)
                               ? 0.0f
                               : wire::sample_at(au->samples, std::size_t{i} * h.channels);
          if (!mixer_offset) {
            // A faded counter can pass for another position's: every channel must agree.
            const auto src = counter_position(v0);
            if (!src || v0 == 0.0f || p < settle_until) continue;
            bool whole = true;
            for (std::uint32_t c = 1; c < h.channels && !(h.flags & wire::kFlagSilent); ++c)
              if (wire::sample_at(au->samples, std::size_t{i} * h.channels + c) != counter(*src, c))
                whole = false;
            if (!whole) continue;
            mixer_offset = (p - *src) & 0x3FFFF;
            std::printf("mixer offset=%" PRIu64 "\n", *mixer_offset);
          }
          if (p < *mixer_offset) continue;
          p -= *mixer_offset;
          if (p >= next_send) continue;
        } else if (p < settle_until || p >= next_send) {
          continue;
        }
        bool ok = true;
        for (std::uint32_t c = 0; c < h.channels; ++c) {
          const float v = (h.flags & wire::kFlagSilent)
                              ? 0.0f
                              : wire::sample_at(au->samples, std::size_t{i} * h.channels + c);
          if (v != counter(p, c)) ok = false;
        }
        if (ok) {
          ++exact;
        } else {
          ++wrong;
        }
        if (i == 0 && ok) {
          rtt_ns_sum += net::monotonic_ns() - sent_at[p & 0xFFFF];
          ++rtt_n;
        }
      }
      (void)rtt_frames_sum;
    }
  }
  send(wire::Release{a.claim});
  const double rtt_ms = rtt_n ? static_cast<double>(rtt_ns_sum) / rtt_n / 1e6 : 0;
  const double rate = granted ? granted->rate : 48000;
  std::printf("echo exact=%" PRIu64 " wrong=%" PRIu64 " ticks=%" PRIu64
              " round_trip_ms=%.3f round_trip_frames=%.0f\n",
              exact, wrong, echoed_ticks, rtt_ms, rtt_ms * rate / 1000);
  if (a.loss > 0) {
    std::printf("lossy dropped=%" PRIu64 " resends=%" PRIu64 "\n", dropped, resends);
  }
  if (last_report) {
    std::printf("last report leeway=%u code=%u ask_seq=%u\n", last_report->leeway,
                last_report->code, last_report->ask_seq);
  }
  std::fflush(stdout);
  return exact >= a.frames && wrong == 0 ? 0 : 1;
}
