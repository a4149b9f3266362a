// The follower directions per 256-frame device block, 2 channels, 44.1 kHz follower against a
// 48 kHz clock.
//
// InDir: one follower input callback (sanitise, resample, push, drift step, publish) with the
// clock side popping the same amount, so the ring stays level. OutDir: one follower output
// callback (begin_pop, pop, resample, fade) with the clock side pushing. BareSrc/…: a plain
// src_process of the same data at the same ratio with one converter and nothing else. The
// ratio of the two is the direction's own cost; µs and % of the 5.8 ms period are printed.

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "src/engine/secondary/dir.hpp"

namespace {

namespace es = engine::secondary;
constexpr std::uint64_t kFrames = 256;
constexpr std::uint64_t kCh = 2;
constexpr double kFollower = 44100, kClock = 48000;
constexpr double kPeriodNs = kFrames / kFollower * 1e9;

std::vector<float> signal(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.5F * std::sin(0.01F * static_cast<float>(i));
  return v;
}

void InDirBlock(benchmark::State& state) {
  auto link = es::Link::make(48000, 44100, kCh, 0);
  auto in = *es::InDir::make(kCh, 44100, 48000, false);
  const auto sig = signal(kFrames * kCh);
  std::uint64_t now = 1'000'000'000;
  const std::uint64_t take = static_cast<std::uint64_t>(kFrames * kClock / kFollower);
  for (auto _ : state) {
    in.callback(*link, sig, kFrames, now);
    state.PauseTiming();
    link->input->consumer_block = static_cast<std::uint32_t>(take);
    if (link->input->begin_pop(take, now)) link->input->discard(take * kCh);
    now += static_cast<std::uint64_t>(kPeriodNs);
    state.ResumeTiming();
  }
}
BENCHMARK(InDirBlock);

void OutDirBlock(benchmark::State& state) {
  auto link = es::Link::make(48000, 44100, 0, kCh);
  auto out = *es::OutDir::make(kCh, 44100, 48000, false, true);
  std::vector<float> dev(kFrames * kCh);
  std::uint64_t now = 1'000'000'000;
  const std::uint64_t give = static_cast<std::uint64_t>(kFrames * kClock / kFollower) + 1;
  for (auto _ : state) {
    state.PauseTiming();
    link->output->push_block(give, static_cast<std::uint32_t>(give), now,
                             [](std::uint64_t f, std::uint64_t) { return 0.001F * static_cast<float>(f); });
    state.ResumeTiming();
    out.callback(*link, dev, kFrames, now);
    now += static_cast<std::uint64_t>(kPeriodNs);
  }
}
BENCHMARK(OutDirBlock);

void BareSrc(benchmark::State& state) {
  const bool up = state.range(0) != 0;  // up: 44.1 → 48 kHz (input), else 48 → 44.1 (output)
  int err = 0;
  SRC_STATE* s = src_new(SRC_SINC_FASTEST, kCh, &err);
  const std::uint64_t in_frames = up ? kFrames : static_cast<std::uint64_t>(kFrames * kClock / kFollower);
  const auto sig = signal(in_frames * kCh);
  std::vector<float> out(4 * kFrames * kCh);
  for (auto _ : state) {
    SRC_DATA d{};
    d.data_in = sig.data();
    d.data_out = out.data();
    d.input_frames = static_cast<long>(in_frames);
    d.output_frames = static_cast<long>(out.size() / kCh);
    d.src_ratio = up ? kClock / kFollower : kFollower / kClock;
    src_process(s, &d);
    benchmark::DoNotOptimize(out.data());
  }
  src_delete(s);
}
BENCHMARK(BareSrc)->Arg(1)->Arg(0);

// Each direction against a bare src_process of the same data.
void lines(ratios::Figures& f) {
  auto& ns_ = f.cpu;
  std::printf("\nPer 256-frame follower block (period %.0f µs):\n", kPeriodNs / 1000);
  const std::pair<const char*, const char*> pairs[] = {{"InDirBlock", "BareSrc/1"},
                                                       {"OutDirBlock", "BareSrc/0"}};
  for (const auto& [dir, bare] : pairs) {
    if (!ns_.count(dir) || !ns_.count(bare) || ns_[bare] == 0) continue;
    std::printf("%-12s %7.2f µs (%.3f %% of the period)  bare src_process %7.2f µs  ratio %.2f\n",
                dir, ns_[dir] / 1000, 100 * ns_[dir] / kPeriodNs, ns_[bare] / 1000,
                ns_[dir] / ns_[bare]);
  }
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
