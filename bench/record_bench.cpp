// The recorder's file layer: staging and writing a 24-bit track against a naive per-sample
// writer, and reading a track with Src against libsndfile, at the file's rate and resampled
// from 44.1 to 48 kHz. The ratios against the naive versions are printed at the end.

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "api/src/client/private_dir.hpp"
#include "src/engine/play/src.hpp"
#include "src/engine/record/sync.hpp"
#include "src/engine/record/track.hpp"
#include "src/engine/record/wav.hpp"

namespace {

namespace fs = std::filesystem;
using engine::record::Track;

// One staging block of the recorder: 262 144 bytes of 24-bit samples, rounded to whole frames.
constexpr std::size_t kBlockFrames = engine::record::kWriteAt / 3;
constexpr std::size_t kReadFrames = 1024;
constexpr std::uint32_t kFileRate = 44100;
constexpr std::size_t kFileFrames = 10 * kFileRate;

const fs::path& folder() {
  static const fs::path dir = [] {
    const auto parent = api::client::private_temp_dir("cv-bench");
    const auto d = parent ? api::client::unique_private_dir(*parent, "record-") : std::nullopt;
    if (!d) {
      std::fprintf(stderr, "no private temporary folder\n");
      std::exit(1);
    }
    return *d;
  }();
  return dir;
}

const std::vector<float>& signal() {
  static const std::vector<float> s = [] {
    std::vector<float> v(kFileFrames);
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<float>(0.7 * std::sin(0.0123 * static_cast<double>(i)));
    return v;
  }();
  return s;
}

void EncodeAndTrackWrite(benchmark::State& state) {
  proto::TrackInfo info;
  info.file = "bench.wav";
  proto::Take take;
  take.rate = 48000;
  auto t = Track::create(engine::record::posix_file_io(), folder(), info, take, 0);
  if (!t) {
    state.SkipWithError(t.error().c_str());
    return;
  }
  const std::span<const float> block(signal().data(), kBlockFrames);
  for (auto _ : state) {
    // Overwrite the same range each round, so the file stays one block long.
    (void)t->io().seek(t->fd(), t->header_len);
    t->data_len = 0;
    engine::record::wav::encode(block, false, t->pending);
    if (!t->write(false, 0)) state.SkipWithError("write failed");
    t->pending.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockFrames * 3));
}
BENCHMARK(EncodeAndTrackWrite)->Unit(benchmark::kMicrosecond);

// What one would write first: each sample rounded with lround and put through stdio.
void NaivePerSampleWrite(benchmark::State& state) {
  const fs::path path = folder() / "naive.wav";
  FILE* f = std::fopen(path.c_str(), "wb");
  const std::vector<std::uint8_t> head = engine::record::wav::header({.rate = 48000});
  std::fwrite(head.data(), 1, head.size(), f);
  for (auto _ : state) {
    std::fseek(f, static_cast<long>(head.size()), SEEK_SET);
    for (std::size_t i = 0; i < kBlockFrames; ++i) {
      float x = signal()[i];
      x = std::isnan(x) ? 0.0f : std::fmax(-1.0f, std::fmin(1.0f, x));
      const auto v = static_cast<std::uint32_t>(std::lround(static_cast<double>(x) * 8388607.0));
      const std::uint8_t b[3] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16)};
      std::fwrite(b, 1, 3, f);
    }
    std::fflush(f);
  }
  std::fclose(f);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockFrames * 3));
}
BENCHMARK(NaivePerSampleWrite)->Unit(benchmark::kMicrosecond);

// A 10 s, 24-bit file at 44.1 kHz, written once.
const fs::path& track_file() {
  static const fs::path path = [] {
    proto::TrackInfo info;
    info.file = "read.wav";
    proto::Take take;
    take.rate = kFileRate;
    auto t = Track::create(engine::record::posix_file_io(), folder(), info, take, 0);
    engine::record::wav::encode(signal(), false, t->pending);
    (void)t->write(false, 0);
    (void)engine::record::close_track(*t, false);
    return folder() / info.file;
  }();
  return path;
}

void SrcRead(benchmark::State& state, std::uint32_t to_rate) {
  auto s = engine::play::Src::open(track_file(), kFileRate, to_rate);
  if (!s) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  std::uint64_t at = 0;
  for (auto _ : state) {
    if (at + kReadFrames > s->frames) {
      (void)s->seek(0);
      at = 0;
    }
    (void)s->read(kReadFrames);
    at += kReadFrames;
    benchmark::DoNotOptimize(s->samples.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kReadFrames));
}

// libsndfile's float reading, with libsamplerate at the same quality when resampling.
void SndfileRead(benchmark::State& state, std::uint32_t to_rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(track_file().c_str(), SFM_READ, &info);
  if (!f) {
    state.SkipWithError("sf_open failed");
    return;
  }
  int err = 0;
  SRC_STATE* conv = to_rate != kFileRate ? src_new(SRC_SINC_MEDIUM_QUALITY, 1, &err) : nullptr;
  const double ratio = static_cast<double>(to_rate) / kFileRate;
  std::vector<float> in(kReadFrames), out(static_cast<std::size_t>(kReadFrames * ratio) + 64);
  for (auto _ : state) {
    if (sf_readf_float(f, in.data(), kReadFrames) < static_cast<sf_count_t>(kReadFrames)) {
      sf_seek(f, 0, SEEK_SET);
      if (conv) src_reset(conv);
    }
    if (conv) {
      SRC_DATA d{};
      d.data_in = in.data();
      d.input_frames = static_cast<long>(in.size());
      d.data_out = out.data();
      d.output_frames = static_cast<long>(out.size());
      d.src_ratio = ratio;
      src_process(conv, &d);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(in.data());
  }
  if (conv) src_delete(conv);
  sf_close(f);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kReadFrames));
}

BENCHMARK_CAPTURE(SrcRead, SameRate, kFileRate)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SndfileRead, SameRate, kFileRate)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SrcRead, To48k, 48000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SndfileRead, To48k, 48000)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration) ns_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ratio = [&](const char* a, const char* b) {
      if (!ns_.count(a) || !ns_.count(b) || ns_[a] == 0) return;
      std::printf("%s is %.2f x as fast as %s\n", a, ns_[b] / ns_[a], b);
    };
    ratio("EncodeAndTrackWrite", "NaivePerSampleWrite");
    ratio("SrcRead/SameRate", "SndfileRead/SameRate");
    ratio("SrcRead/To48k", "SndfileRead/To48k");
    std::error_code ec;
    fs::remove_all(folder(), ec);
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
