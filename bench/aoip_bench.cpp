// Network audio media path, in a private network namespace of its own (loopback only; needs
// root): receiving and sending 8 AES67 streams of 8 channels at 48 kHz through our socket,
// header and jitter-buffer path against a plain recvmmsg/sendmmsg loop over the same packets,
// as packets per second per core (thread CPU time) and their ratio; the concealment's
// first-gap analysis at 64 channels as a share of one 8-frame tick (166 µs), all at once and
// under the pace loop's per-tick analysis budget.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aoip/src/conceal.hpp"
#include "aoip/src/jitter.hpp"
#include "aoip/src/ptp.hpp"
#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"
#include "aoip/src/servo.hpp"
#include "aoip/src/sock.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/stats.hpp"
#include "platform/ns/ns_testing.hpp"
#include "platform/rt/rt.hpp"

namespace {

using namespace aoip;

constexpr int kStreams = 8;
constexpr int kChannels = 8;
constexpr std::uint32_t kFrames = 48;
constexpr std::size_t kPacket = rtp::packet_len(kChannels, kFrames);  // 1164
constexpr int kPerStream = 48;  // packets per stream per iteration: 48 ms of audio
constexpr sock::Ip4 kLo = sock::ip4(127, 0, 0, 1);

struct Link {
  std::vector<sock::Rx> rx;
  std::vector<sock::Tx> tx;
  std::vector<std::vector<std::uint8_t>> packets;  // per stream, kPerStream packets back to back
};

Link& link() {
  static Link l = [] {
    Link k;
    for (int s = 0; s < kStreams; ++s) {
      k.rx.push_back(std::move(*sock::Rx::open(0, std::nullopt, kLo)));
      k.tx.push_back(std::move(*sock::Tx::open(kLo, kLo, k.rx.back().local_port(), 0x88)));
      std::vector<std::uint8_t> p(kPacket * kPerStream);
      std::vector<float> f(kFrames * kChannels);
      for (int i = 0; i < kPerStream; ++i) {
        for (std::size_t j = 0; j < f.size(); ++j)
          f[j] = static_cast<float>(0.5 * std::sin(0.001 * static_cast<double>(i * 1000 + j)));
        std::span<std::uint8_t> pk(p.data() + i * kPacket, kPacket);
        rtp::write_header(pk, static_cast<std::uint16_t>(i),
                          static_cast<std::uint32_t>(i) * kFrames,
                          1234 + static_cast<std::uint32_t>(s));
        sample::encode(f, pk.subspan(rtp::header_len));
      }
      k.packets.push_back(std::move(p));
    }
    return k;
  }();
  return l;
}

// One burst of every stream's packets with sendmmsg: the traffic both receive loops read.
void send_burst(Link& l) {
  for (int s = 0; s < kStreams; ++s) {
    std::vector<mmsghdr> msgs(kPerStream);
    std::vector<iovec> iov(kPerStream);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLo);
    to.sin_port = htons(l.rx[static_cast<std::size_t>(s)].local_port());
    for (int i = 0; i < kPerStream; ++i) {
      iov[i] = {l.packets[static_cast<std::size_t>(s)].data() + i * kPacket, kPacket};
      msgs[i].msg_hdr = {};
      msgs[i].msg_hdr.msg_name = &to;
      msgs[i].msg_hdr.msg_namelen = sizeof to;
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int sent = 0;
    while (sent < kPerStream) {
      const int n = ::sendmmsg(l.tx[static_cast<std::size_t>(s)].fd(), msgs.data() + sent,
                               static_cast<unsigned>(kPerStream - sent), 0);
      if (n <= 0) break;
      sent += n;
    }
  }
}

void drain(Link& l) {
  std::vector<std::uint8_t> buf(65536);
  for (auto& r : l.rx)
    while (r.try_recv(buf)) {
    }
}

// Our receive path over one burst, as the pace loop takes it: a batch a call, each slot room
// for any datagram, every packet parsed and written to its stream's jitter buffer, then the
// burst's 48 ticks read out. Returns the packets taken. Both loops stay out of line, so a
// profile tells them apart.
struct OurReceive {
  std::vector<std::unique_ptr<jitter::Jitter>> jb;
  sock::RxBatch batch{32, 65536};
  std::vector<float> tick = std::vector<float>(kFrames * kChannels);
  std::uint32_t base = 0;
  OurReceive() {
    for (int s = 0; s < kStreams; ++s) jb.push_back(std::make_unique<jitter::Jitter>(kChannels));
  }
  [[gnu::noinline]] std::int64_t run(Link& l) {
    std::int64_t packets = 0;
    for (int s = 0; s < kStreams; ++s) {
      auto& j = *jb[static_cast<std::size_t>(s)];
      while (true) {
        const auto got = l.rx[static_cast<std::size_t>(s)].try_recv_many(batch, 32);
        if (!got || *got == 0) break;
        for (std::size_t k = 0; k < *got; ++k) {
          const auto bytes = batch.bytes(k);
          const auto h = rtp::parse(bytes);
          if (!h || h->len % (3 * kChannels) != 0) continue;
          j.write(base + h->ts, bytes.subspan(h->offset, h->len));
          ++packets;
        }
      }
      for (int i = 0; i < kPerStream; ++i)
        j.read(base + static_cast<std::uint32_t>(i) * kFrames, tick);
    }
    base += kPerStream * kFrames;
    return packets;
  }
};

// The reference: recvmmsg 64 at a time into 2 KiB buffers, nothing looked at.
struct PlainReceive {
  static constexpr int kBatch = 64;
  std::vector<std::vector<std::uint8_t>> bufs =
      std::vector<std::vector<std::uint8_t>>(kBatch, std::vector<std::uint8_t>(2048));
  std::vector<mmsghdr> msgs = std::vector<mmsghdr>(kBatch);
  std::vector<iovec> iov = std::vector<iovec>(kBatch);
  [[gnu::noinline]] std::int64_t run(Link& l) {
    std::int64_t packets = 0;
    for (auto& r : l.rx) {
      for (;;) {
        for (int i = 0; i < kBatch; ++i) {
          iov[i] = {bufs[static_cast<std::size_t>(i)].data(), 2048};
          msgs[i].msg_hdr = {};
          msgs[i].msg_hdr.msg_iov = &iov[i];
          msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(r.fd(), msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) break;
        packets += n;
      }
    }
    return packets;
  }
};

using bench::median;

// Both receive loops over identical traffic in alternated rounds, so the machine's drift falls
// on both alike: each round drains, sends one burst and times one loop's receive of it on the
// thread's CPU clock; which loop goes first swaps every iteration. The rates are the medians of
// each loop's per-round rates, the ratio the median of the per-iteration ratios (ours over
// plain), each pair measured a round apart.
void ReceivePath(benchmark::State& state) {
  Link& l = link();
  OurReceive ours;
  PlainReceive plain;
  std::vector<double> ours_rate, plain_rate, ratio;
  bool ours_first = true;
  for (auto _ : state) {
    double rate[2] = {0, 0};  // ours, plain: packets per second
    for (int k = 0; k < 2; ++k) {
      const bool our_turn = (k == 0) == ours_first;
      drain(l);
      send_burst(l);
      const std::uint64_t t0 = rt::thread_cpu_ns();
      const std::int64_t n = our_turn ? ours.run(l) : plain.run(l);
      const std::uint64_t t = std::max<std::uint64_t>(rt::thread_cpu_ns() - t0, 1);
      rate[our_turn ? 0 : 1] = static_cast<double>(n) * 1e9 / static_cast<double>(t);
    }
    ours_first = !ours_first;
    ours_rate.push_back(rate[0]);
    plain_rate.push_back(rate[1]);
    ratio.push_back(rate[1] > 0 ? rate[0] / rate[1] : 0.0);
  }
  state.counters["ours_pkt_s"] = median(ours_rate);
  state.counters["plain_pkt_s"] = median(plain_rate);
  state.counters["ratio"] = median(ratio);
}
BENCHMARK(ReceivePath)->Iterations(400);

void SendPath(benchmark::State& state) {
  Link& l = link();
  std::vector<std::vector<std::uint8_t>> pk(kStreams, std::vector<std::uint8_t>(kPacket));
  std::vector<float> output(kFrames * kChannels * kStreams, 0.25f);
  std::vector<float> frames(kFrames * kChannels);
  std::uint16_t seq = 0;
  std::int64_t packets = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPerStream; ++i, ++seq) {
      for (int s = 0; s < kStreams; ++s) {
        // The pacer's pack: de-interleave the stream's channels (a copy a frame), header,
        // 24-bit payload.
        for (std::uint32_t f = 0; f < kFrames; ++f)
          std::copy_n(output.begin() + f * kChannels * kStreams + s * kChannels, kChannels,
                      frames.begin() + f * kChannels);
        auto& p = pk[static_cast<std::size_t>(s)];
        rtp::write_header(p, seq, static_cast<std::uint32_t>(seq) * kFrames, 99);
        sample::encode(frames, std::span<std::uint8_t>(p).subspan(rtp::header_len));
        if (l.tx[static_cast<std::size_t>(s)].send(p)) ++packets;
      }
    }
    state.PauseTiming();
    drain(l);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(packets);
}
BENCHMARK(SendPath)->Iterations(400);

void SendNaive(benchmark::State& state) {
  Link& l = link();
  std::int64_t packets = 0;
  for (auto _ : state) {
    send_burst(l);
    packets += kStreams * kPerStream;
    state.PauseTiming();
    drain(l);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(packets);
}
BENCHMARK(SendNaive)->Iterations(400);

// A stream of `ch` channels in 8-frame ticks at 48 kHz with 20 ms of history.
struct Concealed {
  std::size_t ch;
  conceal::Conceal k;
  std::vector<float> t;
  std::size_t pos = 0;
  explicit Concealed(std::size_t channels) : ch(channels), k(channels, 48000), t(8 * channels) {
    for (int i = 0; i < 120; ++i) fill(), k.apply(t, 0);
  }
  void fill() {
    for (std::size_t i = 0; i < 8; ++i, ++pos)
      for (std::size_t c = 0; c < ch; ++c)
        t[i * ch + c] =
            static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(pos) * (1 + c % 5)) +
                               0.1 * std::sin(0.31 * static_cast<double>(pos)));
  }
};

// The first tick of a gap with every channel analysed at once (no budget): each channel's
// 960-sample analysis and order-32 recursion, then 8 predicted frames.
void ConcealFirstGap(benchmark::State& state) {
  Concealed s(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    s.k.apply(s.t, 8);
    state.PauseTiming();
    for (int i = 0; i < 4; ++i) s.fill(), s.k.apply(s.t, 0);
    state.ResumeTiming();
  }
}
BENCHMARK(ConcealFirstGap)->Arg(8)->Arg(64);

// The same gap under the pace loop's per-tick analysis budget, over its first 8 ticks (until
// every channel has been analysed): the mean tick, and as a counter the slowest of the 8
// (each one's mean over the iterations).
void ConcealGapBudgeted(benchmark::State& state) {
  Concealed s(static_cast<std::size_t>(state.range(0)));
  conceal::Conceal::Budget budget;
  std::array<double, 8> spent{};
  for (auto _ : state) {
    for (std::size_t i = 0; i < spent.size(); ++i) {
      const std::uint64_t t0 = rt::thread_cpu_ns();
      budget.left = conceal::Conceal::budget_for(8, 48000);
      s.k.apply(s.t, 8, &budget);
      spent[i] += static_cast<double>(rt::thread_cpu_ns() - t0);
    }
    state.PauseTiming();
    for (int i = 0; i < 8; ++i) s.fill(), s.k.apply(s.t, 0);
    state.ResumeTiming();
  }
  state.counters["slowest_tick_ns"] =
      *std::max_element(spent.begin(), spent.end()) / static_cast<double>(state.iterations());
}
BENCHMARK(ConcealGapBudgeted)->Arg(64);

void JitterWriteRead(benchmark::State& state) {
  jitter::Jitter j(kChannels);
  const auto& p = link().packets[0];
  std::vector<float> tick(kFrames * kChannels);
  std::uint32_t ts = 0;
  for (auto _ : state) {
    j.write(ts,
            std::span<const std::uint8_t>(p.data() + rtp::header_len, kPacket - rtp::header_len));
    benchmark::DoNotOptimize(j.read(ts, tick));
    ts += kFrames;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(JitterWriteRead);

// The packet rates against the plain loops, and the concealment as shares of a tick.
void lines(ratios::Figures& f) {
  constexpr const char* kRx = "ReceivePath/iterations:400";
  auto& cpu_ns_ = f.cpu;
  auto rate_ = f.counter("items_per_second");
  auto slowest_ = f.counter("slowest_tick_ns");
  std::printf("\nPackets per second per core (thread CPU time), 8 streams x 8 ch at 48 kHz:\n");
  // The receive figures come from one alternated benchmark, the send ones from two in turn.
  if (const auto ours = f.counter("ours_pkt_s"), plain = f.counter("plain_pkt_s"),
      ratio = f.counter("ratio");
      ours.count(kRx) && plain.count(kRx) && ratio.count(kRx))
    std::printf("%-28s %12.0f pkt/s  plain mmsg loop %12.0f pkt/s  ratio %.2f\n", kRx, ours.at(kRx),
                plain.at(kRx), ratio.at(kRx));
  for (const auto& [ours, naive] : {std::pair<std::string, std::string>{
           "SendPath/iterations:400", "SendNaive/iterations:400"}}) {
    if (!rate_.count(ours) || !rate_.count(naive) || rate_[naive] == 0) continue;
    std::printf("%-28s %12.0f pkt/s  plain mmsg loop %12.0f pkt/s  ratio %.2f\n", ours.c_str(),
                rate_[ours], rate_[naive], rate_[ours] / rate_[naive]);
  }
  for (const char* n : {"ConcealFirstGap/8", "ConcealFirstGap/64"})
    if (cpu_ns_.count(n))
      std::printf("%-28s %8.1f us = %5.1f %% of a 166 us tick (every channel at once)\n", n,
                  cpu_ns_[n] / 1000.0, cpu_ns_[n] / 166666.0 * 100.0);
  if (const char* n = "ConcealGapBudgeted/64"; cpu_ns_.count(n))
    std::printf(
        "%-28s %8.1f us = %5.1f %% of a 166 us tick per gap tick with the pace loop's "
        "budget, slowest %.1f us = %5.1f %%\n",
        n, cpu_ns_[n] / 8000.0, cpu_ns_[n] / 8 / 166666.0 * 100.0, slowest_[n] / 1000.0,
        slowest_[n] / 166666.0 * 100.0);
}

// The follower's error against the grandmaster beside ptp4l's own follower on the same link:
// ptp4l (software time stamps) is the grandmaster in one namespace; in the other our follower
// and a free-running ptp4l follower (it measures, never steers the one kernel clock both
// share) hear the same Syncs. The grandmaster's time is CLOCK_REALTIME, so our line's error is
// known at every sample; ptp4l reports its offset. Both as rms about their mean.
double rms_about_mean(const std::vector<double>& v) {
  if (v.size() < 2) return 0.0;
  double m = 0;
  for (double x : v) m += x;
  m /= static_cast<double>(v.size());
  double q = 0;
  for (double x : v) q += (x - m) * (x - m);
  return std::sqrt(q / static_cast<double>(v.size()));
}

std::uint64_t clock_ns(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

void ptp_comparison() {
  std::printf("\nPTP follower beside ptp4l (free running) on the same link:\n");
  if (std::system("command -v ptp4l >/dev/null 2>&1") != 0) {
    std::printf("  skipped: no ptp4l\n");
    return;
  }
  auto hub = platform::ns::testing::Hub::make("ab");
  if (!hub) {
    std::printf("  skipped: no private network\n");
    return;
  }
  char tmpl[] = "/tmp/cv-aoip-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string common =
      "[global]\nlogSyncInterval -3\nlogAnnounceInterval -3\nannounceReceiptTimeout 2\n";
  std::ofstream(dir + "/gm.conf") << common << "masterOnly 1\n";
  std::ofstream(dir + "/fo.conf") << common << "free_running 1\nclock_servo nullf\nsummary_interval -3\nlogMinDelayReqInterval -3\n";

  std::vector<double> ours;
  std::uint64_t lock_syncs = 0;
  bool opened = false;
  std::thread follower([&] {
    if (!platform::ns::testing::enter(hub->ns('b'))) return;
    auto ev = sock::Rx::open(319, sock::ip4(224, 0, 1, 129), hub->addr('b'));
    auto gen = sock::Rx::open(320, sock::ip4(224, 0, 1, 129), hub->addr('b'));
    if (!ev || !gen) return;
    opened = true;
    const pid_t fo = platform::ns::testing::spawn_in(
        hub->ns('b'), {"ptp4l", "-S", "-4", "-s", "-i", "e0", "-f", dir + "/fo.conf", "-m"},
        dir + "/fo.log");
    const pid_t gm = platform::ns::testing::spawn_in(
        hub->ns('a'), {"ptp4l", "-S", "-4", "-i", "e0", "-f", dir + "/gm.conf", "-m"},
        dir + "/gm.log");
    servo::Follower f(0, 1'000'000'000);
    std::uint64_t syncs = 0;
    std::vector<std::uint8_t> buf(2048);
    const std::uint64_t end = sock::now_ns() + 12'000'000'000ull;
    while (sock::now_ns() < end) {
      pollfd p[2] = {{ev->fd(), POLLIN, 0}, {gen->fd(), POLLIN, 0}};
      ::poll(p, 2, 20);
      for (sock::Rx* r : {&*ev, &*gen})
        while (auto d = r->try_recv(buf)) {
          const auto m = ptp::Msg::parse({buf.data(), d->len});
          if (!m) continue;
          if (m->kind == ptp::sync) ++syncs;
          const std::uint64_t at = d->at.value_or(sock::now_ns());
          const auto fed = f.feed(*m, at);
          if (fed.kind < 0) continue;
          if (f.servo().count() >= 8 && lock_syncs == 0) lock_syncs = syncs;
          if (f.servo().count() < 8) continue;
          const double real_at = static_cast<double>(at) +
                                 static_cast<double>(clock_ns(CLOCK_REALTIME)) -
                                 static_cast<double>(clock_ns(CLOCK_MONOTONIC));
          ours.push_back(f.servo().master_at(static_cast<std::int64_t>(at)) - real_at);
        }
    }
    platform::ns::testing::stop(gm);
    platform::ns::testing::stop(fo);
  });
  follower.join();
  std::vector<double> theirs;
  std::ifstream log(dir + "/fo.log");
  for (std::string line; std::getline(log, line);) {
    const auto at = line.find("master offset");
    if (at == std::string::npos) continue;
    std::istringstream in(line.substr(at + 13));
    double v = 0;
    if (in >> v) theirs.push_back(v);
  }
  if (theirs.size() > 1) theirs.erase(theirs.begin());  // its first, before a path delay
  if (std::getenv("CV_AOIP_KEEP") == nullptr) std::system(("rm -rf " + dir).c_str());
  if (!opened) {
    std::printf("  skipped: the PTP ports could not be shared with ptp4l\n");
    return;
  }
  const double a = rms_about_mean(ours), b = rms_about_mean(theirs);
  std::printf("  ours   %8.0f ns rms about the mean over %zu samples; locked after %llu Syncs\n", a,
              ours.size(), static_cast<unsigned long long>(lock_syncs));
  std::printf("  ptp4l  %8.0f ns rms about the mean over %zu samples\n", b, theirs.size());
  if (b > 0) std::printf("  ratio ours/ptp4l %.2f\n", a / b);
}

}  // namespace

int main(int argc, char** argv) {
  // Everything here sends and listens: only ever inside a namespace of our own.
  if (::unshare(CLONE_NEWNET) != 0 || !platform::ns::testing::loopback_up()) {
    std::fprintf(stderr, "aoip_bench needs a private network namespace (run as root)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratios::Reporter reporter(lines);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ptp_comparison();
  return 0;
}
