// The recorder's file layer: staging and writing a 24-bit track against a naive per-sample
// writer, and reading a track with Src against libsndfile, at the file's rate and resampled
// from 44.1 to 48 kHz. The ratios against the naive versions are printed at the end.
//
// The recorder on the disk: takes of 32, 128 and 256 tracks, 24-bit and float, through the
// real drain, sync passes and peak file, fed by a thread that waits for room instead of
// dropping, beside a plain writer of the same bytes to as many files (256 KiB writes, one
// fsync per file at the end). Printed: MB/s of both, their ratio, and how many tracks one
// disk thread sustains at 48 kHz, counted from the frames in the files. Then a 10 s take
// paced sample-accurately at 80 % of the float figure (at most what the byte budget allows)
// must lose no frame. Everything written stays under 1.5 GB and is removed; without room the
// disk part is skipped with the reason.

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "api/src/client/private_dir.hpp"
#include "bench/ratio_reporter.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/play/src.hpp"
#include "src/engine/record/listing.hpp"
#include "src/engine/record/sync.hpp"
#include "src/engine/record/take_start.hpp"
#include "src/engine/record/track.hpp"
#include "src/engine/record/wav.hpp"

// The pairs of record_bench_engine.cpp.
void record_engine_ratios(const std::map<std::string, double>& ns);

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

// ----- the recorder on the disk -----

constexpr std::uint64_t kDiskBudget = 1'500'000'000;  // bytes written by the whole disk part
constexpr std::uint64_t kRunBytes = 64ull << 20;      // audio bytes of one throughput run
constexpr std::uint64_t kPacedSeconds = 10;
constexpr std::uint64_t kRate = 48000;
// Throughput runs: 6 × (recorder + plain writer); the paced take gets the rest.
constexpr std::uint64_t kPacedBudget = kDiskBudget - 12 * (kRunBytes + (8ull << 20));

struct DiskFigures {
  double mbps = 0;
  double tracks = 0;  // sustained at 48 kHz by one disk thread
};
std::map<std::string, DiskFigures>& disk_figures() {
  static std::map<std::string, DiskFigures> m;
  return m;
}
std::optional<std::string>& disk_skip() {
  static std::optional<std::string> why = []() -> std::optional<std::string> {
    const auto free = engine::record::posix_file_io().free_space(folder());
    if (!free) return "free space of the temporary folder unknown";
    // A take's own check (ten minutes of its tracks after the reserve) refuses a run by
    // itself, with its text; this is the room for what the disk part writes.
    const std::uint64_t need = engine::record::kDiskReserve + kDiskBudget;
    if (*free < need)
      return "the disk lacks room: " + std::to_string(*free >> 20) + " MB free, " +
             std::to_string(need >> 20) + " MB needed";
    return std::nullopt;
  }();
  return why;
}

std::string disk_name(const char* what, int tracks, int float_) {
  return std::string(what) + "/" + std::to_string(tracks) + "/" + std::to_string(float_) +
         "/iterations:1/manual_time";
}

proto::Take disk_take(std::size_t tracks, bool float_, std::string name) {
  proto::Take t;
  t.name = std::move(name);
  t.started = "2026-12-18 07:00:00";
  t.rate = kRate;
  t.float_ = float_;
  for (std::size_t i = 0; i < tracks; ++i) {
    proto::TrackInfo info;
    // Appended in steps: GCC 12 warns falsely about "t" + std::string in Release.
    info.file = "t";
    info.file += std::to_string(i + 1);
    info.file += ".wav";
    t.tracks.push_back(std::move(info));
  }
  return t;
}

struct TakeRun {
  double seconds = 0;
  std::uint64_t frames = 0;  // in the shortest file
  std::uint64_t dropped = 0;
  std::string error;
};

// Records one take: `frames` per track, fed in blocks by a thread that either waits for room
// (paced false) or keeps 48 kHz and drops blocks the ring lacks room for (paced true).
TakeRun record_take(std::size_t tracks, bool float_, std::uint64_t frames, bool paced) {
  using namespace engine::record;
  TakeRun out;
  const rt::MonotonicClock& clock = rt::MonotonicClock::instance();
  const RecorderEnv env{posix_file_io(), clock, folder() / "recordings"};
  const std::string name = "take " + std::to_string(tracks) + (float_ ? " float" : " pcm");
  const auto slab = Slab::make(tracks, kSlabSeconds * kRate);
  const std::uint64_t t0 = clock.now_ns();
  auto opened = open_take(env, {disk_take(tracks, float_, name), "", name, slab, 0});
  if (!opened) {
    out.error = opened.error().failed ? opened.error().failed->text : "not started";
    return out;
  }
  std::optional<Recording> cur = std::move(*opened);
  std::atomic<bool> fed{false};
  std::thread feeder([&] {
    constexpr std::uint64_t kFeedFrames = 256;
    std::vector<float> block(kFeedFrames);
    for (std::size_t i = 0; i < kFeedFrames; ++i) block[i] = signal()[i];
    const std::uint64_t start = clock.now_ns();
    for (std::uint64_t n = 0; n * kFeedFrames < frames; ++n) {
      if (paced) clock.sleep_until(start + n * kFeedFrames * 1'000'000'000 / kRate);
      const std::uint64_t w = slab->written.load(std::memory_order_relaxed);
      while (!paced &&
             w + kFeedFrames - slab->read.load(std::memory_order_acquire) > slab->capacity())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (w + kFeedFrames - slab->read.load(std::memory_order_acquire) > slab->capacity()) {
        slab->dropped.fetch_add(kFeedFrames, std::memory_order_relaxed);
        continue;
      }
      for (std::size_t c = 0; c < tracks; ++c)
        slab->write(w % slab->capacity(), kFeedFrames, c, block);
      slab->written.store(w + kFeedFrames, std::memory_order_release);
    }
    fed.store(true, std::memory_order_release);
  });
  // The recorder thread: a tick whenever there is work, else a short wait (it waits at most
  // 50 ms in the engine).
  while (cur) {
    const bool done = fed.load(std::memory_order_acquire);
    const std::uint64_t before = slab->read.load(std::memory_order_relaxed);
    const Reports r = upkeep(env, cur);
    if (r.failed) out.error = r.failed->text;
    if (done && slab->read.load(std::memory_order_relaxed) == slab->written.load()) break;
    if (cur && slab->read.load(std::memory_order_relaxed) == before)
      std::this_thread::sleep_for(std::chrono::milliseconds(paced ? 10 : 1));
  }
  feeder.join();
  if (cur) std::move(*cur).finish();
  out.seconds = static_cast<double>(clock.now_ns() - t0) * 1e-9;
  if (const auto take = read_take(env.recordings / name)) {
    out.frames = take->frames;
    out.dropped = take->dropped;
  }
  std::error_code ec;
  fs::remove_all(env.recordings / name, ec);
  return out;
}

void RecorderDisk(benchmark::State& state) {
  if (disk_skip()) {
    state.SkipWithError(disk_skip()->c_str());
    return;
  }
  const auto tracks = static_cast<std::size_t>(state.range(0));
  const bool float_ = state.range(1) != 0;
  const std::uint64_t bps = float_ ? 4 : 3;
  const std::uint64_t frames = kRunBytes / (tracks * bps);
  TakeRun run;
  for (auto _ : state) {
    run = record_take(tracks, float_, frames, false);
    state.SetIterationTime(run.seconds);
  }
  if (!run.error.empty()) {
    state.SkipWithError(run.error.c_str());
    return;
  }
  const double bytes = static_cast<double>(run.frames * tracks * bps);
  DiskFigures f{bytes / run.seconds / 1e6,
                static_cast<double>(run.frames * tracks) / run.seconds / kRate};
  disk_figures()[disk_name("RecorderDisk", static_cast<int>(tracks), float_)] = f;
  state.counters["MB/s"] = f.mbps;
  state.counters["tracks@48k"] = f.tracks;
}

// The same bytes to as many files, 256 KiB a write in turn, one fsync per file at the end.
void PlainDiskWriter(benchmark::State& state) {
  if (disk_skip()) {
    state.SkipWithError(disk_skip()->c_str());
    return;
  }
  const auto tracks = static_cast<std::size_t>(state.range(0));
  const bool float_ = state.range(1) != 0;
  const std::uint64_t bps = float_ ? 4 : 3;
  const std::uint64_t per_file = kRunBytes / (tracks * bps) * bps;
  const fs::path dir = folder() / "plain";
  std::vector<std::uint8_t> chunk(engine::record::kWriteAt, 0x55);
  double seconds = 0;
  for (auto _ : state) {
    fs::create_directories(dir);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<int> fds;
    for (std::size_t i = 0; i < tracks; ++i)
      fds.push_back(::open((dir / (std::to_string(i) + ".raw")).c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    for (std::uint64_t done = 0; done < per_file; done += chunk.size())
      for (const int fd : fds)
        if (::write(fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), per_file - done)) < 0)
          state.SkipWithError("write failed");
    for (const int fd : fds) {
      ::fsync(fd);
      ::close(fd);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  const double mbps = static_cast<double>(per_file * tracks) / seconds / 1e6;
  disk_figures()[disk_name("PlainDiskWriter", static_cast<int>(tracks), float_)] = {mbps, 0};
  state.counters["MB/s"] = mbps;
}

// 80 % of the tracks the float 256-track run sustained, paced at 48 kHz for 10 s.
void PacedTake(benchmark::State& state) {
  if (disk_skip()) {
    state.SkipWithError(disk_skip()->c_str());
    return;
  }
  const auto it = disk_figures().find(disk_name("RecorderDisk", 256, 1));
  if (it == disk_figures().end()) {
    state.SkipWithError("needs the RecorderDisk/256/1 figure");
    return;
  }
  const double want = 0.8 * it->second.tracks;
  const std::uint64_t budget_tracks = kPacedBudget / (kPacedSeconds * kRate * 4);
  const auto tracks =
      static_cast<std::size_t>(std::max(1.0, std::min<double>(want, budget_tracks)));
  TakeRun run;
  for (auto _ : state) {
    run = record_take(tracks, true, kPacedSeconds * kRate, true);
    state.SetIterationTime(run.seconds);
  }
  if (!run.error.empty()) state.SkipWithError(run.error.c_str());
  state.counters["tracks"] = static_cast<double>(tracks);
  state.counters["dropped"] = static_cast<double>(run.dropped);
  std::printf(
      "paced take: %zu float tracks (80 %% of the figure is %.0f, the byte budget allows "
      "%llu) for %llu s: %llu frames in the files, %llu lost\n",
      tracks, want, static_cast<unsigned long long>(budget_tracks),
      static_cast<unsigned long long>(kPacedSeconds), static_cast<unsigned long long>(run.frames),
      static_cast<unsigned long long>(run.dropped));
}

void DiskArgs(benchmark::internal::Benchmark* b) {
  for (const int tracks : {32, 128, 256})
    for (const int fl : {0, 1}) b->Args({tracks, fl});
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(RecorderDisk)->Apply(DiskArgs);
BENCHMARK(PlainDiskWriter)->Apply(DiskArgs);
BENCHMARK(PacedTake)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The track layer, the disk part and the engine's pairs against their references.
void lines(ratios::Figures& f) {
  ratios::as_fast(f, "EncodeAndTrackWrite", "NaivePerSampleWrite");
  ratios::as_fast(f, "SrcRead/SameRate", "SndfileRead/SameRate");
  ratios::as_fast(f, "SrcRead/To48k", "SndfileRead/To48k");
  for (const int tracks : {32, 128, 256})
    for (const int fl : {0, 1}) {
      const auto rec = disk_figures().find(disk_name("RecorderDisk", tracks, fl));
      const auto plain = disk_figures().find(disk_name("PlainDiskWriter", tracks, fl));
      if (rec == disk_figures().end() || plain == disk_figures().end()) continue;
      std::printf(
          "recorder %d tracks %s: %.0f MB/s, plain writer %.0f MB/s, ratio %.2f, "
          "%.0f tracks sustained at 48 kHz\n",
          tracks, fl ? "float" : "24-bit", rec->second.mbps, plain->second.mbps,
          rec->second.mbps / plain->second.mbps, rec->second.tracks);
    }
  if (disk_skip()) std::printf("disk part skipped: %s\n", disk_skip()->c_str());
  record_engine_ratios(f.real);
  std::error_code ec;
  fs::remove_all(folder(), ec);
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
