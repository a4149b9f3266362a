// The link's receive path, each figure beside a plain version measured in the same run:
//   - wire::decode + Ring::write of one Audio datagram against a memcpy of its samples;
//   - the Claim -> Granted round trip through a link end's receive thread against a plain UDP
//     echo of the same datagram (p50 and p99);
//   - 64-channel Audio datagrams taken in by a link end (landed in its ring) against a plain
//     receiver that only reads them, as datagrams per second at the same sending rate.
// Everything that sends runs inside a network namespace of the program's own, on loopback.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "tessarine/src/clock_end.hpp"
#include "tessarine/src/private_net_testing.hpp"

namespace {

using namespace tessarine;

std::vector<std::uint8_t> audio_datagram(std::uint8_t ch, std::uint16_t frames, std::uint64_t pos) {
  std::vector<float> s(std::size_t{ch} * frames);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i) * 0.001f;
  wire::AudioHeader h;
  h.channels = ch;
  h.frames = frames;
  h.position = pos;
  h.stream = 1;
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

struct EndUnderTest {
  std::shared_ptr<NullHost> host = std::make_shared<NullHost>();
  std::shared_ptr<clock_end::Counted> counted = std::make_shared<clock_end::Counted>(64, 1 << 16);
  clock_end::End end;
  EndUnderTest() {
    clock_end::Config c;
    c.label = "link:1";
    c.network = "lo";
    c.beacon_ports = {};
    c.ins = 64;
    c.outs = 0;
    c.leeway = 4800;
    end = std::move(*clock_end::open(c, counted, host));
  }
  ~EndUnderTest() {
    host->stop = true;
    end.stop_and_join();
  }
  net::Addr addr() const { return {0x7F000001u, end.dev->port}; }
};

// A plain echo on its own thread: every datagram straight back.
struct PlainEcho {
  net::Socket s = *net::open(0);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> got{0};
  bool echo = true;
  std::thread t;
  explicit PlainEcho(bool e) : echo(e) {
    (void)s.set_recv_timeout_us(50'000);
    t = std::thread([this] {
      std::vector<std::uint8_t> b(9000);
      net::Addr from;
      while (!stop) {
        auto n = s.recv_from(b, from);
        if (!n) continue;
        got.fetch_add(1, std::memory_order_relaxed);
        if (echo) (void)s.send_to({b.data(), *n}, from);
      }
    });
  }
  ~PlainEcho() {
    stop = true;
    t.join();
  }
  net::Addr addr() const { return {0x7F000001u, *s.local_port()}; }
};

void report_percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

template <class Target>
void round_trip(benchmark::State& state, Target& target, bool link) {
  net::Socket s = *net::open(0);
  (void)s.set_recv_timeout_us(200'000);
  std::vector<std::uint8_t> out, in(9000);
  wire::encode(out, wire::Control{wire::Claim{7, 1, 0, wire::Name::from_text("bench"), 0, 0}});
  std::vector<double> us;
  net::Addr from;
  for (auto _ : state) {
    const std::uint64_t t0 = net::monotonic_ns();
    (void)s.send_to(out, target.addr());
    while (true) {
      auto n = s.recv_from(in, from);
      if (!n) break;
      if (!link || in[5] == 18) break;  // Granted
    }
    us.push_back(static_cast<double>(net::monotonic_ns() - t0) / 1000.0);
  }
  report_percentiles(state, us);
}

void RoundTripLink(benchmark::State& state) {
  EndUnderTest e;
  round_trip(state, e, true);
}
BENCHMARK(RoundTripLink)->Iterations(2000)->UseRealTime();

void RoundTripPlain(benchmark::State& state) {
  PlainEcho e(true);
  round_trip(state, e, false);
}
BENCHMARK(RoundTripPlain)->Iterations(2000)->UseRealTime();

// Sends 64-channel Audio datagrams of 5 frames at full speed in bursts and counts what the
// receiver took; the rate is datagrams taken per second of wall time.
template <class Target, class Taken>
void intake(benchmark::State& state, Target& target, Taken taken, std::uint32_t claim) {
  net::Socket s = *net::open(0);
  std::vector<std::uint8_t> claim_dg;
  wire::encode(claim_dg, wire::Control{wire::Claim{claim, 1, 0, wire::Name::from_text("bench"), 0, 0}});
  (void)s.send_to(claim_dg, target.addr());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto dg = audio_datagram(64, 5, 0);
  std::memcpy(dg.data() + 8, &claim, 4);
  std::uint64_t pos = 0, sent = 0;
  const std::uint64_t before = taken();
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      std::memcpy(dg.data() + 16, &pos, 8);
      (void)s.send_to(dg, target.addr());
      pos += 5;
      ++sent;
    }
    // Pace to what the receiver keeps up with: a lossless rate.
    for (int spin = 0; spin < 2000 && taken() - before + 64 < sent; ++spin) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  const double got = static_cast<double>(taken() - before);
  state.counters["taken"] = got;
  state.counters["lost"] = static_cast<double>(sent) - got;
  state.counters["datagrams_per_s"] = benchmark::Counter(got, benchmark::Counter::kIsRate);
}

void IntakeLink(benchmark::State& state) {
  EndUnderTest e;
  // The engine side: the read position follows the writes so every frame lands.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      e.counted->rx().set_read(e.counted->rx().top());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  intake(state, e, [&] { return e.end.dev->packets.load(); }, 9);
  stop = true;
  reader.join();
}
BENCHMARK(IntakeLink)->Iterations(300)->UseRealTime();

void IntakePlain(benchmark::State& state) {
  PlainEcho e(false);
  intake(state, e, [&] { return e.got.load(); }, 9);
}
BENCHMARK(IntakePlain)->Iterations(300)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      auto& m = figures_[run.benchmark_name()];
      m["ns"] = run.GetAdjustedRealTime();
      for (const auto& [k, v] : run.counters) m[k] = v.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const char* what, const std::string& a, const std::string& b, const char* key) {
      if (!figures_.count(a) || !figures_.count(b) || figures_[b][key] == 0) return;
      std::printf("%-44s link %12.2f  plain %12.2f  ratio %.2f\n", what, figures_[a][key],
                  figures_[b][key], figures_[a][key] / figures_[b][key]);
    };
    std::printf("\nEach figure against its plain version in this run:\n");
    ratio("decode + ring write, 2 ch (ns/datagram)", "DecodeRingWrite/2", "Memcpy/2", "ns");
    ratio("decode + ring write, 64 ch (ns/datagram)", "DecodeRingWrite/64", "Memcpy/64", "ns");
    ratio("Claim round trip p50 (us)", "RoundTripLink/iterations:2000/real_time",
          "RoundTripPlain/iterations:2000/real_time", "p50_us");
    ratio("Claim round trip p99 (us)", "RoundTripLink/iterations:2000/real_time",
          "RoundTripPlain/iterations:2000/real_time", "p99_us");
    ratio("64 ch datagrams taken per second", "IntakeLink/iterations:300/real_time",
          "IntakePlain/iterations:300/real_time", "datagrams_per_s");
  }

 private:
  std::map<std::string, std::map<std::string, double>> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!tessarine::testing::enter_private_net()) {
    std::fprintf(stderr, "link_bench needs a private network namespace (run as root)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
