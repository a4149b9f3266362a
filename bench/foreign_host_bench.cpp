// The aarch64 plug-in host under qemu-aarch64 against the native host, for the same plug-in:
// one member running CV Gain (each host its own build of it) at 64 frames and 48 kHz, the
// round trip of a block from the engine's commit to the lane's done word, every block timed.
// The ratios of the percentiles say what the emulator costs; against the block's period they
// say what the pool's late-block rules then do with such a strip.


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/host_rounds.hpp"
#include "bench/vst3_home.hpp"
#include "src/plugin_host/testing/stand_in.hpp"
#include "src/shm/exchange.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kBlock = 64;
constexpr std::uint32_t kRate = 48000;

using bench::results;
using bench::spin_until_done;

// A private HOME with both builds of CV Gain: cv_gain.vst3 (this processor's code only) and
// arm_gain.vst3 (aarch64's only).
struct Home : bench::Vst3Home {
  Home() : Vst3Home("foreign-bench") {
    install(CV_VST3_DIR, "cv_gain");
    install(CV_VST3_AARCH64_DIR, "cv_gain", "arm_gain", "aarch64-linux");
  }
};
Home& home() {
  static Home h;
  return h;
}

// range(0): 0 the native host, 1 the aarch64 host under the emulator.
void Block(benchmark::State& st) {
  const bool foreign = st.range(0) != 0;
  plugin_host::testing::HostOptions o{.block = kBlock, .rate = kRate, .realtime = true};
  if (foreign) {
    const auto qemu = plugin_host::testing::emulator();
    if (qemu.empty()) {
      st.SkipWithError("qemu-aarch64 is not on the PATH");
      return;
    }
    o.exe = CV_FOREIGN_HOST_FILE;
    o.leading = {qemu, "-L", "/"};
  } else {
    o.exe = CV_EXE;
  }
  plugin_host::testing::HostProcess h(o);
  if (!h.ok()) {
    st.SkipWithError(h.error().c_str());
    return;
  }
  auto* m = h.attach(1);
  if (!m) {
    st.SkipWithError("attach failed");
    return;
  }
  proto::insert::Vst3 v;
  v.path = (home().folder() / (foreign ? "arm_gain.vst3" : "cv_gain.vst3")).string();
  auto r = h.chain(*m, shm::to_host::Chain{.width = 2, .inserts = {proto::InsertKind{v}}});
  if (!r) {
    st.SkipWithError("no Running");
    return;
  }
  std::vector<float> in(kBlock, 0.25f), l(kBlock), rr(kBlock);
  // The first blocks translate the lane's code: they are the start's, not the run's.
  for (int i = 0; i < 2000; ++i) {
    (void)m->feeder.read(r->epoch, 0, l, rr);
    m->feeder.write(in, in);
    if (m->feeder.commit(shm::now_ns(), false)) {
      m->feeder.wake();
      spin_until_done(*m);
    }
  }
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(st.max_iterations));
  for (auto _ : st) {
    benchmark::DoNotOptimize(m->feeder.read(r->epoch, 0, l, rr));
    m->feeder.write(in, in);
    if (!m->feeder.commit(shm::now_ns(), false)) continue;
    const auto t0 = std::chrono::steady_clock::now();
    m->feeder.wake();
    spin_until_done(*m);
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (!bench::record(st, foreign ? "aarch64 host" : "native host", std::move(us))) return;
  st.counters["late"] = static_cast<double>(m->feeder.late());
}
BENCHMARK(Block)
    ->ArgNames({"foreign"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void ratios() {
  auto& r = results();
  if (!r.count("native host") || !r.count("aarch64 host")) return;
  const auto& n = r["native host"];
  const auto& f = r["aarch64 host"];
  const auto ratio = [](double a, double b) { return a / std::max(b, 1e-3); };
  const double period_us = kBlock * 1e6 / kRate;
  std::printf("\nOne CV Gain, %u frames at %u Hz (a block every %.0f us), round trip per block:\n",
              kBlock, kRate, period_us);
  for (const auto& [name, p] : {std::pair{"native host", n}, std::pair{"aarch64 host", f}})
    std::printf("%-13s p50 %7.1f us, p99 %7.1f us, p99.9 %7.1f us\n", name, p.p50, p.p99, p.p999);
  std::printf("aarch64 host x native: p50 %.2f, p99 %.2f, p99.9 %.2f\n", ratio(f.p50, n.p50),
              ratio(f.p99, n.p99), ratio(f.p999, n.p999));
  // A block whose chunk is not done when the audio side comes back for it plays dry and counts
  // late; late blocks tell the strip's notice (a bigger plugin block helps).
  const auto share = [&](double us) { return 100.0 * us / period_us; };
  std::printf(
      "aarch64 host: p99.9 is %.0f%% of the block's period: %s\n", share(f.p999),
      f.p999 < period_us
          ? "its chunks come back within the block, so the late-block rules leave the strip "
            "alone (no dry blocks, no late notice) while the host has the core to itself"
          : "its slowest chunks miss the block: those blocks play dry, the strip shows Late and "
            "its notice asks for a bigger plugin block");
}

}  // namespace

int main(int argc, char** argv) {
  (void)home();
  return bench::run(argc, argv, ratios);
}
