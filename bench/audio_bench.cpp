// The clock device's output callback and sample conversion.
//
// Callback/...: one output cycle of B frames and C channels through the callback with a
// pass-through plan (the plan's buffers copied to its outputs), against Bare/...: the same
// planar-to-interleaved copy and F32 store without the callback. The ratio is the callback's
// overhead per cycle.
// Convert<F>/Naive<F>: one output sample in each device format through the conversion table
// against a plain clamp-and-scale loop, in ns per sample.
// WakeLateness: a clock_nanosleep loop at absolute 1 ms deadlines on CLOCK_MONOTONIC, as the
// thread clock sleeps; how late each wake is, the noise floor of any timing measured here.
// MonotonicRead/ThreadCpuRead: the clock reads of one cycle.
// HostCycle/jack, HostCycle/jack_bare, HostCycle/virtual: one duplex cycle of 64 frames and 2
// channels with callbacks that do nothing, per cycle: our JACK host's streams on a private
// dummy server in freewheel (the server runs cycles back to back), a bare JACK client that
// copies its inputs to its outputs on a server of its own, and the virtual host's manual clock.
// jack minus jack_bare is the JACK host's own cost per cycle.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "platform/audio/jack_host.hpp"
#include "platform/audio/jack_testing.hpp"
#include "platform/audio/virtual_host.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/audio/core.hpp"
#include "src/engine/audio/format.hpp"
#include "src/engine/audio/testing/audio.hpp"

namespace {

using engine::audio::OutputCore;
using engine::audio::SampleFormat;
using engine::audio::test::ScriptedPlan;
using Shared = engine::audio::BasicShared<ScriptedPlan>;
namespace ea = engine::audio;

constexpr std::uint32_t kRate = 48000;

std::vector<float> signal(std::size_t n) {
  std::vector<float> v(n);
  // A little past full scale, so that limiting takes its share.
  for (std::size_t i = 0; i < n; ++i) v[i] = 1.2f * std::sin(0.01f * static_cast<float>(i));
  return v;
}

void Callback(benchmark::State& state) {
  const auto B = static_cast<std::uint64_t>(state.range(0));
  const auto C = static_cast<std::uint16_t>(state.range(1));
  auto shared = std::make_shared<Shared>(64, ea::Time{&rt::MonotonicClock::instance(), 0},
                                         &ea::test::free_scripted);
  auto* plan = new ScriptedPlan(1, C, C);
  const auto sig = signal(1024);
  for (auto& in : plan->ins) std::copy(sig.begin(), sig.end(), in.begin());
  plan->blocks.reserve(4);
  shared->plans.push_plan(plan);
  OutputCore<ScriptedPlan> core(shared, nullptr, 0, C, kRate, nullptr, &ea::test::free_scripted);
  std::vector<float> out(B * C);
  const std::uint64_t period = B * 1'000'000'000 / kRate;
  std::uint64_t playback = 0;
  for (auto _ : state) {
    core.run<SampleFormat::F32>(std::as_writable_bytes(std::span(out)), playback);
    playback += period;
    plan->blocks.clear();  // the scripted plan records every block
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations() * B * C),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Bare(benchmark::State& state) {
  const auto B = static_cast<std::uint64_t>(state.range(0));
  const auto C = static_cast<std::uint64_t>(state.range(1));
  const auto sig = signal(1024);
  std::vector<std::vector<float>> outs(C, std::vector<float>(1024));
  std::vector<std::vector<float>> ins(C, sig);
  std::vector<float> out(B * C);
  auto* bytes = reinterpret_cast<std::byte*>(out.data());
  for (auto _ : state) {
    for (std::uint64_t k = 0; k < C; ++k) std::copy_n(ins[k].begin(), B, outs[k].begin());
    for (std::uint64_t j = 0; j < B; ++j)
      for (std::uint64_t k = 0; k < C; ++k)
        ea::store_sample<float>(bytes + (j * C + k) * sizeof(float),
                                ea::Out<SampleFormat::F32>::conv(outs[k][j]));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations() * B * C),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(Callback)->ArgNames({"B", "C"})->ArgsProduct({{64, 256, 1024}, {2, 32}});
BENCHMARK(Bare)->ArgNames({"B", "C"})->ArgsProduct({{64, 256, 1024}, {2, 32}});

constexpr std::size_t kSamples = 4096;

template <SampleFormat F>
void Convert(benchmark::State& state) {
  using T = typename ea::Out<F>::T;
  const auto sig = signal(kSamples);
  std::vector<T> out(kSamples);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kSamples; ++i)
      ea::store_sample<T>(reinterpret_cast<std::byte*>(out.data() + i), ea::Out<F>::conv(sig[i]));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSamples),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Clamp, scale, cast and offset, one sample at a time, with no care for NaN or rounding.
template <SampleFormat F>
void Naive(benchmark::State& state) {
  using T = typename ea::Out<F>::T;
  const auto sig = signal(kSamples);
  std::vector<T> out(kSamples);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kSamples; ++i) {
      const double y = std::clamp(static_cast<double>(sig[i]), -1.0, 1.0);
      T v{};
      if constexpr (F == SampleFormat::F32 || F == SampleFormat::F64)
        v = static_cast<T>(y);
      else if constexpr (F == SampleFormat::I16)
        v = static_cast<T>(y * 32767.0);
      else if constexpr (F == SampleFormat::U16)
        v = static_cast<T>(y * 32767.0 + 32768.0);
      else if constexpr (F == SampleFormat::I24)
        v = static_cast<T>(y * 8388607.0);
      else if constexpr (F == SampleFormat::U24)
        v = static_cast<T>(y * 8388607.0 + 8388608.0);
      else if constexpr (F == SampleFormat::I32)
        v = static_cast<T>(y * 2147483647.0);
      else
        v = static_cast<T>(y * 2147483647.0 + 2147483648.0);
      out[i] = v;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSamples),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#define CV_FORMAT(F)                                                 \
  BENCHMARK_TEMPLATE(Convert, SampleFormat::F)->Name("Convert/" #F); \
  BENCHMARK_TEMPLATE(Naive, SampleFormat::F)->Name("Naive/" #F);
CV_FORMAT(I16)
CV_FORMAT(I24)
CV_FORMAT(I32)
CV_FORMAT(U16)
CV_FORMAT(U24)
CV_FORMAT(U32)
CV_FORMAT(F32)
CV_FORMAT(F64)
#undef CV_FORMAT

void WakeLateness(benchmark::State& state) {
  constexpr std::uint64_t kPeriod = 1'000'000;
  std::vector<std::uint64_t> late;
  late.reserve(4096);
  auto& clock = rt::MonotonicClock::instance();
  std::uint64_t deadline = clock.now_ns() + kPeriod;
  for (auto _ : state) {
    clock.sleep_until(deadline);
    const std::uint64_t now = clock.now_ns();
    late.push_back(now > deadline ? now - deadline : 0);
    deadline += kPeriod;
    if (deadline < now) deadline = now + kPeriod;  // a long stall starts the grid again
  }
  std::sort(late.begin(), late.end());
  const auto at = [&](double q) {
    return static_cast<double>(
               late[std::min(late.size() - 1, static_cast<std::size_t>(q * late.size()))]) /
           1000.0;
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = static_cast<double>(late.back()) / 1000.0;
}
BENCHMARK(WakeLateness)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The two clock reads every cycle makes: the monotonic clock (vDSO) and the thread's CPU time
// (a system call), which together set most of the callback's fixed cost.
void MonotonicRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rt::MonotonicClock::instance().now_ns());
}
void ThreadCpuRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rt::thread_cpu_ns());
}
BENCHMARK(MonotonicRead);
BENCHMARK(ThreadCpuRead);

constexpr std::uint64_t kCycles = 256;  // cycles per iteration of the host rows

// A client with two inputs copied to two outputs, counting its cycles.
struct BareClient {
  jack_client_t* c = nullptr;
  jack_port_t* ports[4] = {};
  std::atomic<std::uint64_t>* cycles = nullptr;
  static int process(jack_nframes_t n, void* arg) {
    auto& self = *static_cast<BareClient*>(arg);
    const audio_io::JackCycleOrder order;
    for (int k = 0; k < 2; ++k)
      std::copy_n(static_cast<const float*>(jack_port_get_buffer(self.ports[k], n)), n,
                  static_cast<float*>(jack_port_get_buffer(self.ports[k + 2], n)));
    self.cycles->fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
};

void HostCycleJack(benchmark::State& state, bool host) {
  ::setenv("CV_RT", "off", 1);
  audio_io::test::JackServer server;
  if (!server.start()) {
    state.SkipWithError("jackd did not start");
    return;
  }
  std::atomic<std::uint64_t> cycles{0};
  audio_io::JackHost jh({.servers = {server.name()}, .find = false});
  std::unique_ptr<audio_io::Stream> in, out;
  BareClient bare;
  bare.cycles = &cycles;
  if (host) {
    auto d = jh.device(server.name());
    if (!d) {
      state.SkipWithError("the server is not listed");
      return;
    }
    auto i = d->build_input({2, kRate, {}}, audio_io::SampleFormat::F32, [](auto, auto&) {},
                            [](auto) {});
    auto o = d->build_output(
        {2, kRate, {}}, audio_io::SampleFormat::F32,
        [&cycles](auto, auto&) { cycles.fetch_add(1, std::memory_order_relaxed); }, [](auto) {});
    if (!i || !o || !(*i)->play() || !(*o)->play()) {
      state.SkipWithError("the JACK streams did not start");
      return;
    }
    in = std::move(*i);
    out = std::move(*o);
  } else {
    bare.c = audio_io::test::open_test_client("bench-bare", server.name());
    if (!bare.c) {
      state.SkipWithError("no bare client");
      return;
    }
    const char* names[] = {"in_1", "in_2", "out_1", "out_2"};
    for (int k = 0; k < 4; ++k)
      bare.ports[k] = jack_port_register(bare.c, names[k], JACK_DEFAULT_AUDIO_TYPE,
                                         k < 2 ? JackPortIsInput : JackPortIsOutput, 0);
    jack_set_process_callback(bare.c, audio_io::jack_callback<&BareClient::process>, &bare);
    jack_activate(bare.c);
  }
  jack_client_t* ctl = audio_io::test::open_test_client("bench-ctl", server.name());
  if (!ctl || jack_set_freewheel(ctl, 1) != 0) {
    state.SkipWithError("freewheel refused");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t from = cycles.load();
    while (cycles.load(std::memory_order_relaxed) < from + kCycles) {
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  jack_set_freewheel(ctl, 0);
  jack_client_close(ctl);
  in.reset();
  out.reset();
  if (bare.c) jack_client_close(bare.c);
  state.counters["ns_per_cycle"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kCycles),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void HostCycleVirtual(benchmark::State& state) {
  auto sched = std::make_shared<audio_io::ManualScheduler>();
  audio_io::VirtualHost vh("bench", sched);
  audio_io::VirtualDeviceDesc d;
  d.uid = "desk";
  d.clock = audio_io::ClockKind::Manual;
  d.inputs = 2;
  d.outputs = 2;
  d.frames = 64;
  auto dev = vh.add(d);
  if (!dev) {
    state.SkipWithError(dev.error().c_str());
    return;
  }
  auto in = (*dev)->build_input({2, kRate, {}}, audio_io::SampleFormat::F32, [](auto, auto&) {},
                                [](auto) {});
  auto out = (*dev)->build_output({2, kRate, {}}, audio_io::SampleFormat::F32, [](auto, auto&) {},
                                  [](auto) {});
  if (!in || !out || !(*in)->play() || !(*out)->play()) {
    state.SkipWithError("the virtual streams did not start");
    return;
  }
  const std::uint64_t period = 64ull * 1'000'000'000 / kRate;
  for (auto _ : state) sched->advance(kCycles * period);
  state.counters["ns_per_cycle"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kCycles),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(HostCycleJack, jack, true)->Name("HostCycle/jack")->UseManualTime()->MinTime(1.0);
BENCHMARK_CAPTURE(HostCycleJack, jack_bare, false)
    ->Name("HostCycle/jack_bare")
    ->UseManualTime()
    ->MinTime(1.0);
BENCHMARK(HostCycleVirtual)->Name("HostCycle/virtual");

// The callback, the conversions and the host cycles against their references.
void lines(ratios::Figures& runs) {
  auto& ns_ = runs.cpu;
  auto cycle_ = runs.counter("ns_per_cycle");
  for (auto& [name, s] : cycle_) s *= 1e9;  // seconds per cycle
  std::printf("\nCallback per cycle against the bare copy-and-convert (ratio of times):\n");
  for (int b : {64, 256, 1024})
    for (int c : {2, 32}) {
      const std::string args = "/B:" + std::to_string(b) + "/C:" + std::to_string(c);
      const std::string cb = "Callback" + args, bare = "Bare" + args;
      if (!ns_.count(cb) || !ns_.count(bare) || ns_[bare] == 0) continue;
      std::printf(
          "B=%-4d C=%-2d callback %9.0f ns  bare %9.0f ns  ratio %.2f  overhead %.0f ns\n", b, c,
          ns_[cb], ns_[bare], ns_[cb] / ns_[bare], ns_[cb] - ns_[bare]);
    }
  std::printf("\nConversion per sample (ns) against a naive clamp-and-scale loop:\n");
  for (const char* f : {"I16", "I24", "I32", "U16", "U24", "U32", "F32", "F64"}) {
    const std::string conv = std::string("Convert/") + f, naive = std::string("Naive/") + f;
    if (!ns_.count(conv) || !ns_.count(naive) || ns_[conv] == 0) continue;
    std::printf("%s table %.3f ns  naive %.3f ns  naive/table %.2f\n", f, ns_[conv] / kSamples,
                ns_[naive] / kSamples, ns_[naive] / ns_[conv]);
  }
  const auto at = [&](const char* row) {
    for (const auto& [name, ns] : cycle_)
      if (name.rfind(row, 0) == 0) return ns;
    return 0.0;
  };
  const double jack = at("HostCycle/jack/"), bare = at("HostCycle/jack_bare/"),
               virt = at("HostCycle/virtual");
  if (jack > 0 && bare > 0 && virt > 0)
    std::printf(
        "\nHost cycle, 64 frames, 2 channels in and out (ns per cycle):\n"
        "JACK host %.0f  bare JACK client %.0f  JACK host's own %.0f (ratio %.2f)  virtual "
        "host %.0f\n",
        jack, bare, jack - bare, jack / bare, virt);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratios::Reporter reporter(lines);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
