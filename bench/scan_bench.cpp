// The plug-in scan over 200 bundles: every bundle taken from the list file against every
// bundle asked of a scanner child (the real scan role loading a real bundle), in ms per
// bundle, with the ratio printed at the end.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "bench/ratio_reporter.hpp"
#include "api/src/client/test_env.hpp"
#include "platform/bundle/bundle.hpp"
#include "src/engine/scan/scan.hpp"

namespace {

namespace fs = std::filesystem;
using Run = benchmark::BenchmarkReporter::Run;
constexpr int kBundles = 200;

// 200 copies of an empty test plug-in in a temporary VST3 folder.
struct Folder {
  api::client::test::TempFolder tmp;
  Folder() {
    const fs::path from = fs::path(CV_VST3_DIR) / "cv_empty.vst3";
    for (int i = 0; i < kBundles; ++i) {
      const fs::path to = vst3() / ("P" + std::to_string(1000 + i) + ".vst3");
      fs::create_directories(to.parent_path());
      fs::copy(from, to, fs::copy_options::recursive);
      fs::rename(platform::bundle::binary_path(to).parent_path() /
                     platform::bundle::binary_path(from).filename(),
                 platform::bundle::binary_path(to));
    }
  }
  fs::path vst3() const { return tmp.path() / "vst3"; }
  engine::scan::Inputs inputs(bool rescan) const {
    return {.file = tmp.path() / engine::scan::kListFile,
            .rescan = rescan,
            .folders = {vst3()},
            .intel = std::string("no foreign host"),
            .program = CV_SCAN_CHILD};
  }
};

void scan(benchmark::State& state, bool rescan) {
  spdlog::set_level(spdlog::level::off);
  Folder folder;
  (void)engine::scan::scan_with(folder.inputs(false), {});  // fills the list file
  for (auto _ : state) {
    auto list = engine::scan::scan_with(folder.inputs(rescan), {});
    if (list.size() != kBundles) state.SkipWithError("bundles went missing");
    benchmark::DoNotOptimize(list);
  }
}
void AllCached(benchmark::State& state) {
  scan(state, false);
}
void AllAsked(benchmark::State& state) {
  scan(state, true);
}
BENCHMARK(AllCached)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(AllAsked)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Milliseconds per bundle, all taken from the list file against all asked of a child.
void lines(ratios::Figures& f) {
  double cached = 0, asked = 0;
  for (const auto& [name, ms] : f.real)  // both run in milliseconds
    if (name.rfind("AllCached", 0) == 0)
      cached = ms / kBundles;
    else if (name.rfind("AllAsked", 0) == 0)
      asked = ms / kBundles;
  if (cached > 0 && asked > 0)
    std::printf(
        "\nms per bundle over %d bundles: all cached %.4f, all asked %.3f, "
        "asked/cached %.0f\n",
        kBundles, cached, asked, asked / cached);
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
