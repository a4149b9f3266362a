// Parameters in the plug-in host: the lane's per-cycle fill of a plug-in's input changes with
// 128 parameters gliding, beside the same fill carrying 128 plain edits, as a share of one
// 64-frame chunk at 48 kHz; and the capture of a plug-in's 16 MiB settings beside a memcpy of
// as many bytes.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.hpp"
#include "bench/vst3_home.hpp"
#include "src/plugin_host/vst3/params.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plugin_host::vst3;

constexpr double kChunkNs = 64.0 / 48000.0 * 1e9;
constexpr std::uint64_t kMs = 1'000'000;

std::map<std::string, double>& figures() {
  static std::map<std::string, double> f;
  return f;
}

struct Home : bench::Vst3Home {
  std::string path = install(CV_VST3_DIR, "cv_params");
  Home() : Vst3Home("params-bench") {}
};
Home& home() {
  static Home h;
  return h;
}
// Kept to the end of the process, as the host role keeps its own.
Host& host() {
  static Host* h = new Host;
  return *h;
}

std::shared_ptr<Plugin> load(const char* cls) {
  proto::insert::Vst3 v;
  v.path = home().path;
  v.name = cls;
  auto p = plugin_host::try_load(host(), 0, proto::InsertKind{v}, 2, 48000, std::nullopt, nullptr);
  return p ? *p : nullptr;
}

// CV Params 160 settings with parameters 5 to 132 at 1.
proto::StateBlob glide_target() {
  std::vector<std::uint8_t> b = {'C', 'V', 'G', '1', 0, 0, 0, 0};
  const float g = 0.5f;
  std::memcpy(b.data() + 4, &g, 4);
  for (int id = 1; id < 160; ++id) {
    const double v = id >= 5 && id < 133 ? 1.0 : 0.0;
    const auto at = b.size();
    b.resize(at + 8);
    std::memcpy(b.data() + at, &v, 8);
  }
  return {proto::BlobStream::of_bytes(std::move(b)), proto::BlobStream{}};
}

void FillGliding(benchmark::State& st) {
  auto p = load("CV Params 160");
  if (!p) return st.SkipWithError("CV Params 160 did not load");
  auto moved = glide_moves(host(), *p, home().path, std::string("CV Params 160"), glide_target(),
                           3'600'000, [] { return 1000 * kMs; });
  if (!moved || *moved != 128) return st.SkipWithError("no glide of 128 parameters");
  std::uint64_t now = 1000 * kMs;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    fill(*p, now += 1333);
    benchmark::DoNotOptimize(p->changes->used);
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
// Timed the same way as the edits, whose queue is filled outside the measured part.
BENCHMARK(FillGliding)->UseManualTime();

void FillEdits(benchmark::State& st) {
  auto p = load("CV Params 160");
  if (!p) return st.SkipWithError("CV Params 160 did not load");
  for (auto _ : st) {
    for (std::uint32_t id = 0; id < 128; ++id) p->cells.edits->push_overwrite({id, 0.5});
    const auto t0 = std::chrono::steady_clock::now();
    fill(*p, 1000 * kMs);
    benchmark::DoNotOptimize(p->changes->used);
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
BENCHMARK(FillEdits)->UseManualTime();

void StateOf16MiB(benchmark::State& st) {
  auto p = load("CV Huge State");
  if (!p) return st.SkipWithError("CV Huge State did not load");
  // Just under the 16 MiB a settings stream may hold.
  set_param(*p, 1, (16.0 * (1 << 20) - 4096) / (20.0 * (1 << 20)), 1);
  for (auto _ : st) {
    auto s = Plugin::state(p->instance.component.get(), p->instance.controller.get());
    if (!s) return st.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(StateOf16MiB)->Unit(benchmark::kMillisecond);

void Memcpy16MiB(benchmark::State& st) {
  std::vector<char> from(16 << 20, 'h'), to(16 << 20);
  for (auto _ : st) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Memcpy16MiB)->Unit(benchmark::kMillisecond);

// Mean times per iteration in ns whatever a run's unit, kept for the ratios printed after the run.
void keep_ns(const benchmark::BenchmarkReporter::Run& r) {
  if (!r.error_occurred && r.iterations > 0)
    figures()[r.benchmark_name()] =
        r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
}

void lines(ratios::Figures&) {
  auto& f = figures();
  auto get = [&](const std::string& n) {
    for (const auto& [name, t] : f)
      if (name == n || name.starts_with(n + "/")) return t;
    return 0.0;
  };
  const double glide = get("FillGliding"), edits = get("FillEdits");
  const double state = get("StateOf16MiB"), copy = get("Memcpy16MiB");
  if (glide > 0 && edits > 0)
    std::printf(
        "\nfill, 128 gliding: %.0f ns = %.3f%% of a 64-frame chunk; 128 plain edits: %.0f ns = "
        "%.3f%%; gliding / edits %.2f x\n",
        glide, 100 * glide / kChunkNs, edits, 100 * edits / kChunkNs, glide / edits);
  if (state > 0 && copy > 0)
    std::printf("settings of 16 MiB: %.2f ms, memcpy of the same bytes %.2f ms: %.1f x\n",
                state / 1e6, copy / 1e6, state / copy);
}

}  // namespace

int main(int argc, char** argv) {
  (void)home();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratios::Reporter reporter(lines, keep_ns);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
