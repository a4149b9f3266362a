// The link's receive path, each figure beside a plain version measured in the same run:
//   - wire::decode + Ring::write of one Audio datagram against a memcpy of its samples;
//   - 64-channel counter audio sent to a link end that echoes it (its receive ring read by an
//     engine stand-in into its send ring, sent back by its tick thread) against a plain UDP
//     echo, both fed the same datagrams at the same rate:
//       * the audio round trip, a sample out and back (p50, p99);
//       * the CPU time of the end's rx and tick threads per datagram against the echo
//         thread's;
//       * the highest rate both ways without a single loss, found by doubling the rate until
//         a datagram is lost and then halving the interval between the last two rates.
// Everything that sends runs inside a network namespace of the program's own, on loopback.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "tessarine/src/clock_end.hpp"
#include "platform/ns/ns_testing.hpp"

namespace {

using namespace tessarine;

constexpr std::uint8_t kChannels = 64;
constexpr std::uint16_t kFrames = 1360 / (4 * kChannels);  // what a link end puts in a datagram
constexpr std::uint32_t kClaim = 9;
constexpr double kAudioRate = 48000.0 / kFrames;  // datagrams per second of live 64-ch audio
constexpr std::uint64_t kMs = 1'000'000;

std::vector<std::uint8_t> audio_datagram(std::uint8_t ch, std::uint16_t frames, std::uint64_t pos) {
  std::vector<float> s(std::size_t{ch} * frames);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i + 1) * 0.001f;
  wire::AudioHeader h;
  h.channels = ch;
  h.frames = frames;
  h.position = pos;
  h.stream = kClaim;
  std::vector<std::uint8_t> out;
  wire::encode(out, h, s);
  return out;
}

void DecodeRingWrite(benchmark::State& state) {
  const auto ch = static_cast<std::uint8_t>(state.range(0));
  const auto frames = static_cast<std::uint16_t>(1360 / (4 * ch));
  auto dg = audio_datagram(ch, frames, 0);
  ring::Ring r(ch, 8192);
  std::vector<float> samples(std::size_t{ch} * frames);
  std::uint64_t pos = 0;
  for (auto _ : state) {
    // Move the position on so every write lands (the read position follows).
    std::memcpy(dg.data() + 16, &pos, 8);
    auto d = wire::decode(dg);
    const auto& a = std::get<wire::Audio>(*d);
    ring::copy_finite(a.samples, samples.data(), samples.size());
    benchmark::DoNotOptimize(r.write(pos, samples.data(), samples.size()));
    pos += frames;
    r.set_read(pos);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeRingWrite)->Arg(2)->Arg(64);

void Memcpy(benchmark::State& state) {
  const auto ch = static_cast<std::uint8_t>(state.range(0));
  const auto frames = static_cast<std::uint16_t>(1360 / (4 * ch));
  auto dg = audio_datagram(ch, frames, 0);
  std::vector<float> dst(std::size_t{ch} * frames * 64);
  std::size_t slot = 0;
  for (auto _ : state) {
    std::memcpy(&dst[(slot++ % 64) * ch * frames], dg.data() + 40, dg.size() - 40);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Memcpy)->Arg(2)->Arg(64);

std::uint64_t thread_cpu_ns(std::thread& t) {
  clockid_t id;
  timespec ts{};
  if (::pthread_getcpuclockid(t.native_handle(), &id) != 0 || ::clock_gettime(id, &ts) != 0)
    return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000 +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// Short sleeps that end when asked, not up to 50 µs later.
void tight_timers() {
  (void)::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
}

class NullHost final : public clock_end::Host {
 public:
  std::atomic<bool> stop{false};
  std::uint64_t now_ns() override { return net::monotonic_ns(); }
  bool promote(std::uint32_t) override { return false; }
  bool stopping() override { return stop.load(); }
  void heartbeat() override {}
  void stopped() override {}
  void event(const clock_end::ClockEvent&) override {}
};

// A link end of 64 channels each way whose engine stand-in echoes each datagram's frames as
// soon as they land, publishing a block of those frames: the round trip is the link's own
// path, not an engine block's wait. A frame still missing once later ones landed is skipped
// after 2 ms (its echo goes out silent).
struct LinkEcho {
  static constexpr const char* kName = "link";
  std::shared_ptr<NullHost> host = std::make_shared<NullHost>();
  std::shared_ptr<clock_end::Counted> counted =
      std::make_shared<clock_end::Counted>(kChannels, 1 << 16);
  clock_end::End end;
  std::atomic<bool> stop{false};
  std::thread engine;

  LinkEcho() {
    counted->with_out(kChannels, 1 << 16);
    clock_end::Config c;
    c.label = "link:1";
    c.network = "lo";
    c.beacon_ports = {};
    c.ins = kChannels;
    c.outs = kChannels;
    c.leeway = 4800;
    end = std::move(*clock_end::open(c, counted, host));
    engine = std::thread([this] { echo(); });
  }
  ~LinkEcho() {
    stop = true;
    engine.join();
    host->stop = true;
    end.stop_and_join();
  }
  void echo() {
    tight_timers();
    ring::Ring& rx = counted->rx();
    ring::Ring& tx = *counted->tx();
    std::vector<float> frame(kChannels);
    std::uint64_t e = 0, missing_since = 0;
    bool reading = false;
    while (!stop.load(std::memory_order_relaxed)) {
      if (!reading && counted->first[0].load() >= 0) {
        e = static_cast<std::uint64_t>(counted->first[0].load());
        reading = true;
      }
      const std::uint64_t before = e;
      while (reading) {
        if (rx.holds(e + kFrames - 1)) {
          for (std::uint64_t p = e; p < e + kFrames; ++p) {
            if (rx.read_frame(p, frame.data())) tx.write(p, frame.data(), kChannels);
          }
        } else {
          const std::uint64_t now = net::monotonic_ns();
          if (rx.top() <= e + kFrames) break;
          if (missing_since == 0) missing_since = now;
          if (now - missing_since < 2 * kMs) break;
        }
        missing_since = 0;
        e += kFrames;
      }
      if (e != before) {
        rx.set_read(e);
        counted->rx_position.store(e);
        counted->publish({e, net::monotonic_ns(), kFrames});
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(10));
      }
    }
  }
  net::Addr addr() const { return {0x7F000001u, end.dev->port}; }
  // Datagrams whose frames all landed in the receive ring.
  std::uint64_t taken() const { return end.dev->landed.load() / kFrames; }
  std::uint64_t cpu_ns() { return thread_cpu_ns(end.threads[0]) + thread_cpu_ns(end.threads[1]); }
};

// A plain echo on its own thread: every datagram straight back.
struct PlainEcho {
  static constexpr const char* kName = "plain";
  net::Socket s = *net::open(0);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> got{0};
  std::thread t;
  PlainEcho() {
    (void)s.set_recv_timeout_us(50'000);
    t = std::thread([this] {
      std::vector<std::uint8_t> b(9000);
      net::Addr from;
      while (!stop) {
        auto n = s.recv_from(b, from);
        if (!n) continue;
        got.fetch_add(1, std::memory_order_relaxed);
        (void)s.send_to({b.data(), *n}, from);
      }
    });
  }
  ~PlainEcho() {
    stop = true;
    t.join();
  }
  net::Addr addr() const { return {0x7F000001u, *s.local_port()}; }
  std::uint64_t taken() const { return got.load(); }
  std::uint64_t cpu_ns() { return thread_cpu_ns(t); }
};

// The sending side: one stream of 64-channel datagrams, its positions running on from run to
// run, and a thread that takes what comes back (echoed Audio; Ticks and the rest skipped).
class Peer {
 public:
  struct Run {
    std::uint64_t sent = 0, taken = 0, returned = 0, cpu_ns = 0;
    double rate = 0;  // the rate the sender kept, datagrams per second
    std::vector<double> rtt_us;
  };

  explicit Peer(net::Addr to) : to_(to), sent_at_(kSlots), rtt_(1 << 20) {
    (void)s_.set_recv_timeout_us(50'000);
    dg_ = audio_datagram(kChannels, kFrames, 0);
    back_ = std::thread([this] { take(); });
  }
  ~Peer() {
    stop_ = true;
    back_.join();
  }

  // Claims the link end (a plain echo sends the Claim back).
  bool claim() {
    std::vector<std::uint8_t> c;
    wire::encode(c, wire::Control{wire::Claim{kClaim, 1, 0, wire::Name::from_text("bench"), 0, 0}});
    for (int i = 0; i < 50 && !answered_; ++i) {
      (void)s_.send_to(c, to_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return answered_;
  }

  // `count` datagrams at `rate` per second, then waits until nothing more arrives.
  template <class Target>
  Run run(Target& target, double rate, std::uint64_t count, bool rtt) {
    Run r;
    const std::uint64_t taken0 = target.taken(), returned0 = returned_.load();
    const std::uint64_t cpu0 = target.cpu_ns();
    rtt_n_.store(0);
    record_.store(rtt);
    const double interval = 1e9 / rate;
    const std::uint64_t t0 = net::monotonic_ns();
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto due = t0 + static_cast<std::uint64_t>(static_cast<double>(i) * interval);
      std::uint64_t now = net::monotonic_ns();
      if (due > now + 60'000) net::sleep_until_ns(due - 50'000);
      while ((now = net::monotonic_ns()) < due) {
      }
      std::memcpy(dg_.data() + 12, &seq_, 4);
      std::memcpy(dg_.data() + 16, &pos_, 8);
      sent_at_[(pos_ / kFrames) % kSlots].store(now, std::memory_order_relaxed);
      if (s_.send_to(dg_, to_)) ++r.sent;
      ++seq_;
      pos_ += kFrames;
    }
    r.rate = static_cast<double>(r.sent) * 1e9 / static_cast<double>(net::monotonic_ns() - t0);
    // Drained once neither side moved for 30 ms (at most 2 s).
    std::uint64_t last = 0, still_since = net::monotonic_ns();
    for (const std::uint64_t until = net::monotonic_ns() + 2000 * kMs;
         net::monotonic_ns() < until;) {
      const std::uint64_t seen = target.taken() + returned_.load();
      const std::uint64_t now = net::monotonic_ns();
      if (seen != last) {
        last = seen;
        still_since = now;
      } else if (now - still_since > 30 * kMs) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    record_.store(false);
    r.cpu_ns = target.cpu_ns() - cpu0;
    r.taken = target.taken() - taken0;
    r.returned = (returned_.load() - returned0) / kFrames;
    const std::size_t n = std::min(rtt_n_.load(std::memory_order_acquire), rtt_.size());
    r.rtt_us.assign(rtt_.begin(), rtt_.begin() + static_cast<long>(n));
    return r;
  }

 private:
  static constexpr std::size_t kSlots = 1 << 16;

  void take() {
    tight_timers();
    std::vector<std::uint8_t> b(9000);
    net::Addr from;
    while (!stop_) {
      auto n = s_.recv_from(b, from);
      if (!n) continue;
      const std::uint64_t now = net::monotonic_ns();
      auto d = wire::decode({b.data(), *n});
      if (!d) continue;
      if (auto* c = std::get_if<wire::Control>(&*d)) {
        if (std::holds_alternative<wire::Granted>(*c) || std::holds_alternative<wire::Claim>(*c))
          answered_ = true;
        continue;
      }
      auto* a = std::get_if<wire::Audio>(&*d);
      if (!a || (a->header.flags & (wire::kFlagSilent | wire::kFlagRepeat))) continue;
      returned_.fetch_add(a->header.frames, std::memory_order_relaxed);
      if (!record_.load(std::memory_order_relaxed)) continue;
      const std::uint64_t at =
          sent_at_[(a->header.position / kFrames) % kSlots].load(std::memory_order_relaxed);
      const std::size_t i = rtt_n_.load(std::memory_order_relaxed);
      if (at == 0 || now < at || i >= rtt_.size()) continue;
      rtt_[i] = static_cast<double>(now - at) / 1000.0;
      rtt_n_.store(i + 1, std::memory_order_release);
    }
  }

  net::Socket s_ = *net::open(0);
  net::Addr to_;
  std::vector<std::uint8_t> dg_;
  std::uint64_t pos_ = 0;
  std::uint32_t seq_ = 0;
  std::vector<std::atomic<std::uint64_t>> sent_at_;
  std::vector<double> rtt_;
  std::atomic<std::size_t> rtt_n_{0};
  std::atomic<bool> record_{false}, answered_{false}, stop_{false};
  std::atomic<std::uint64_t> returned_{0};
  std::thread back_;
};

std::uint64_t lost(const Peer::Run& r) {
  return (r.sent - std::min(r.sent, r.taken)) + (r.sent - std::min(r.sent, r.returned));
}

// Live 64-channel audio for two seconds: the round trip of each datagram's first sample and
// the receiving threads' CPU time per datagram.
template <class Target>
void Paced(benchmark::State& state) {
  tight_timers();
  Target target;
  Peer peer(target.addr());
  if (!peer.claim()) {
    state.SkipWithError("no answer to the claim");
    return;
  }
  (void)peer.run(target, kAudioRate, 960, false);  // settle
  Peer::Run r;
  for (auto _ : state)
    r = peer.run(target, kAudioRate, static_cast<std::uint64_t>(2 * kAudioRate), true);
  if (lost(r) != 0) {
    std::fprintf(
        stderr,
        "\n*** link_bench: %s LOST datagrams at %.0f/s: sent %llu, taken %llu, back %llu\n\n",
        Target::kName, kAudioRate, static_cast<unsigned long long>(r.sent),
        static_cast<unsigned long long>(r.taken), static_cast<unsigned long long>(r.returned));
  }
  std::sort(r.rtt_us.begin(), r.rtt_us.end());
  if (!r.rtt_us.empty()) {
    state.counters["p50_us"] = r.rtt_us[r.rtt_us.size() / 2];
    state.counters["p99_us"] = r.rtt_us[r.rtt_us.size() * 99 / 100];
  }
  state.counters["cpu_ns_per_dg"] =
      r.taken ? static_cast<double>(r.cpu_ns) / static_cast<double>(r.taken) : 0;
  state.counters["sent"] = static_cast<double>(r.sent);
  state.counters["lost"] = static_cast<double>(lost(r));
}
BENCHMARK_TEMPLATE(Paced, LinkEcho)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Paced, PlainEcho)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The highest rate at which a quarter second of datagrams all arrive and all come back.
template <class Target>
void Lossless(benchmark::State& state) {
  tight_timers();
  Target target;
  Peer peer(target.addr());
  if (!peer.claim()) {
    state.SkipWithError("no answer to the claim");
    return;
  }
  auto step = [&](double rate) {
    const Peer::Run r = peer.run(target, rate, static_cast<std::uint64_t>(rate / 4), false);
    // A sender that cannot keep the rate ends the search there: it, not the receiver, is slow.
    return std::pair{lost(r) == 0, r.rate};
  };
  double best = 0, low = 0, high = 0;
  for (auto _ : state) {
    for (double rate = kAudioRate; rate < 5e6; rate *= 2) {
      const auto [ok, kept] = step(rate);
      if (!ok) {
        high = rate;
        break;
      }
      low = rate;
      best = std::max(best, kept);
      if (kept < rate * 0.9) break;
    }
    for (int i = 0; i < 4 && low > 0 && high > 0; ++i) {
      const double mid = (low + high) / 2;
      const auto [ok, kept] = step(mid);
      (ok ? low : high) = mid;
      if (ok) best = std::max(best, kept);
    }
  }
  if (best == 0) {
    std::fprintf(stderr, "\n*** link_bench: %s LOST datagrams even at %.0f/s\n\n", Target::kName,
                 kAudioRate);
  }
  state.counters["lossless_dg_per_s"] = best;
  state.counters["first_lossy_dg_per_s"] = high;
}
BENCHMARK_TEMPLATE(Lossless, LinkEcho)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Lossless, PlainEcho)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Each figure against its plain version.
void lines(ratios::Figures& f) {
  auto figures_ = f.counters;
  for (auto& [name, m] : figures_) m["ns"] = f.real[name];
  auto ratio = [&](const char* what, const std::string& a, const std::string& b,
                   const char* key) {
    if (!figures_.count(a) || !figures_.count(b) || figures_[b][key] == 0) return;
    std::printf("%-46s link %12.2f  plain %12.2f  ratio %.2f\n", what, figures_[a][key],
                figures_[b][key], figures_[a][key] / figures_[b][key]);
  };
  const std::string paced_link = "Paced<LinkEcho>/iterations:1/real_time",
                    paced_plain = "Paced<PlainEcho>/iterations:1/real_time",
                    max_link = "Lossless<LinkEcho>/iterations:1/real_time",
                    max_plain = "Lossless<PlainEcho>/iterations:1/real_time";
  std::printf("\nEach figure against its plain version in this run:\n");
  ratio("decode + ring write, 2 ch (ns/datagram)", "DecodeRingWrite/2", "Memcpy/2", "ns");
  ratio("decode + ring write, 64 ch (ns/datagram)", "DecodeRingWrite/64", "Memcpy/64", "ns");
  ratio("64 ch audio round trip p50 (us)", paced_link, paced_plain, "p50_us");
  ratio("64 ch audio round trip p99 (us)", paced_link, paced_plain, "p99_us");
  ratio("rx + tick CPU per datagram (ns)", paced_link, paced_plain, "cpu_ns_per_dg");
  ratio("64 ch lossless datagrams per second", max_link, max_plain, "lossless_dg_per_s");
  for (const auto& name : {paced_link, paced_plain})
    if (figures_.count(name) && figures_[name]["lost"] != 0)
      std::printf("*** %s lost %.0f datagrams at the audio rate\n", name.c_str(),
                  figures_[name]["lost"]);
}

}  // namespace

int main(int argc, char** argv) {
  if (!platform::ns::testing::private_net()) {
    std::fprintf(stderr, "link_bench needs a private network namespace (run as root)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratios::Reporter reporter(lines);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
