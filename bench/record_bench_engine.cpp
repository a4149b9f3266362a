// The recorder in the engine, beside record_bench.cpp's file layer (same program):
// - the plan's record tap per block (32/128/256 tracks × 32/64/256/1024 frames) against a
//   memcpy of the same samples into a ring, with its share of the block's period at 48 kHz,
//   and the ring-full path;
// - Writer::start (32 and 256 tracks at 48 and 96 kHz) against the 33 ms meter turn, with the
//   slab made on the owner's task and with it made ahead (the idle tick's check timed too);
// - the overview of a 20 M-frame, 32-track take against a plain pread of the same 16 000 ×
//   1 024 frames per track;
// - the take listing of 2 000 takes in 200 folders against a bare readdir walk of the tree.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "api/src/client/private_dir.hpp"
#include "src/engine/plan/plan.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/engine/play/src_track_reader.hpp"
#include "src/engine/record/listing.hpp"
#include "src/engine/record/peaks.hpp"
#include "src/engine/record/recording.hpp"
#include "src/engine/record/wav.hpp"
#include "src/engine/record/writer_handle.hpp"
#include "src/proto/check/check_recorder.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/record_tracks.hpp"

namespace {

namespace fs = std::filesystem;
using namespace engine;

constexpr double kRate = 48000;
constexpr double kMeterTurnMs = 33;

// The folder is made on the first call and kept in a function-local static, so long_take and
// many_takes build inside the same one. Without a private folder there is nowhere to put the
// takes, and the whole program ends with status 1. record_engine_ratios deletes it at the end.
const fs::path& scratch() {
  static const fs::path dir = [] {
    const auto parent = api::client::private_temp_dir("cv-bench");
    const auto d = parent ? api::client::unique_private_dir(*parent, "record-engine-") : std::nullopt;
    if (!d) {
      std::fprintf(stderr, "no private temporary folder\n");
      std::exit(1);
    }
    return *d;
  }();
  return dir;
}

// A plan that has only a record tap: inputs 0 to tracks - 1 are recorded, each fed by a buffer of
// constant 0.25 samples. The slab is held by the plan, so the benches reach it through
// rec->slabs.a.
struct TapRig {
  TapRig(std::size_t tracks, std::size_t frames) : ins(tracks, plan::Buf(frames, 0.25f)) {
    plan.rec.emplace();
    for (std::size_t k = 0; k < tracks; ++k) plan.rec->inputs.push_back(k);
    // Asks for as many frames per track as MemcpyBlock gives its ring, so the tap and its baseline
    // are set up for the same length.
    plan.rec->slabs.a = record::Slab::make(tracks, record::kSlabSeconds * 48000);
  }
  plan::Plan plan;
  std::vector<plan::Buf> ins;
};

void RecordTap(benchmark::State& state) {
  const auto tracks = static_cast<std::size_t>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  TapRig rig(tracks, frames);
  record::Slab& slab = *rig.plan.rec->slabs.a;
  for (auto _ : state) {
    plan::take_inputs(rig.plan, rig.ins, frames);
    // The rig lists only inputs to record, so the outputs are passed empty; the call stays in the
    // timing as part of the tap's cost per block.
    plan::record_outputs(rig.plan, {}, false);
    // The recorder keeps up: the ring never fills.
    slab.read.store(slab.written.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  state.counters["period_share_%"] = benchmark::Counter(
      100.0 * kRate / static_cast<double>(frames) * 1e-9, benchmark::Counter::kAvgIterations);
}

void RecordTapFull(benchmark::State& state) {
  const auto tracks = static_cast<std::size_t>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  TapRig rig(tracks, frames);
  record::Slab& slab = *rig.plan.rec->slabs.a;
  // Nothing in the loop moves the read position, so the ring stays full for the whole run.
  slab.written.store(slab.capacity());  // full: every block is dropped
  for (auto _ : state) plan::take_inputs(rig.plan, rig.ins, frames);
  benchmark::DoNotOptimize(slab.dropped.load());
}

// The baseline for RecordTap: the same blocks copied into one flat ring where track t owns the
// floats from t * cap to (t + 1) * cap.
void MemcpyBlock(benchmark::State& state) {
  const auto tracks = static_cast<std::size_t>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  const std::size_t cap = record::kSlabSeconds * 48000;
  std::vector<plan::Buf> ins(tracks, plan::Buf(frames, 0.25f));
  std::vector<float> ring(tracks * cap);
  std::size_t at = 0;
  for (auto _ : state) {
    // Splits a block that crosses the ring's end. With 100 frames left and a block of 256, first
    // is 100 and the second copy puts the other 156 at the track's start; when the block fits, the
    // second copy has length zero.
    const std::size_t first = std::min(frames, cap - at);
    for (std::size_t t = 0; t < tracks; ++t) {
      std::memcpy(ring.data() + t * cap + at, ins[t].data(), first * sizeof(float));
      std::memcpy(ring.data() + t * cap, ins[t].data() + first, (frames - first) * sizeof(float));
    }
    // Advanced once per block, after all tracks are copied, because they share one write position.
    at = (at + frames) % cap;
    // Makes the compiler treat the ring as read by someone, so the copies cannot be dropped as
    // dead stores.
    benchmark::ClobberMemory();
  }
}

// Crosses 3 track counts with 4 block sizes, 12 runs. RecordTap and MemcpyBlock must both use it:
// record_engine_ratios pairs them by equal suffixes such as "/128/64" and loops over the same
// numbers.
void TapArgs(benchmark::internal::Benchmark* b) {
  for (const int tracks : {32, 128, 256})
    for (const int frames : {32, 64, 256, 1024}) b->Args({tracks, frames});
}
BENCHMARK(RecordTap)->Apply(TapArgs);
BENCHMARK(MemcpyBlock)->Apply(TapArgs);
BENCHMARK(RecordTapFull)->Args({256, 64});

void WriterStart(benchmark::State& state) {
  // Every slab on fresh pages, as a real start gets them: without a fixed threshold the
  // allocator keeps a freed slab's memory resident for the next one.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const auto tracks = static_cast<int>(state.range(0));
  const auto rate = static_cast<std::uint32_t>(state.range(1));
  proto::MixerState s;
  s.device = proto::DeviceInfo{"desk", "Desk"};
  s.device_state = proto::device_state::Open{rate, 0, 256, 64};
  for (int i = 0; i < tracks; ++i)
    s.record.outs.push_back({"desk", static_cast<std::uint16_t>(i), proto::Width::Mono});
  s.record.pick = std::vector<proto::HwPort>{};
  auto [tx, rx] = rt::MpscChannel<record::RecReq>::make();
  // The clock is a fixed instant, so every start sees the same time and no round depends on when
  // it runs.
  record::Writer w(tx, [] { return record::LocalInstant{2026, 12, 18, 9, 0, 0, 0}; });
  std::size_t made = 0;
  for (auto _ : state) {
    made = w.start(s, "").slab->channels();
    // Off the clock, the mark is taken and the channel emptied, so nothing left from one start
    // piles up for the next.
    state.PauseTiming();
    w.take_mark();
    while (rx.try_recv()) {
    }
    state.ResumeTiming();
  }
  // Taken from the slab of the last start, so the report shows how many channels were really made
  // beside the count asked for in the name.
  state.counters["tracks"] = static_cast<double>(made);
}
BENCHMARK(WriterStart)
    ->Args({32, 48000})
    ->Args({32, 96000})
    ->Args({256, 48000})
    ->Args({256, 96000})
    ->Unit(benchmark::kMillisecond);

// Holds the same values as the state built inside WriterStart. Keep the two alike, or the
// comparison of a start with and without a slab made ahead no longer measures the same work.
proto::MixerState recording_state(int tracks, std::uint32_t rate) {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"desk", "Desk"};
  s.device_state = proto::device_state::Open{rate, 0, 256, 64};
  for (int i = 0; i < tracks; ++i)
    s.record.outs.push_back({"desk", static_cast<std::uint16_t>(i), proto::Width::Mono});
  s.record.pick = std::vector<proto::HwPort>{};
  return s;
}

// The same start when the idle ticks had the slab made ahead on the helper thread (waited
// for outside the timing): what the owner's task pays then.
void WriterStartPrepared(benchmark::State& state) {
  // The setting is process-wide, but is repeated here so that this bench also gets fresh pages
  // when a filter runs it without WriterStart.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  const auto tracks = static_cast<int>(state.range(0));
  const auto rate = static_cast<std::uint32_t>(state.range(1));
  const proto::MixerState s = recording_state(tracks, rate);
  auto [tx, rx] = rt::MpscChannel<record::RecReq>::make();
  record::Writer w(tx, [] { return record::LocalInstant{2026, 12, 18, 9, 0, 0, 0}; });
  std::size_t made = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The track count and rate are the ones s was built with, so the slab made ahead fits the
    // start that follows. The poll sleeps 1 ms a turn until the slab is reported ready.
    w.prepare(static_cast<std::size_t>(tracks), rate);
    while (!w.prepared(static_cast<std::size_t>(tracks), rate)) ::usleep(1000);
    state.ResumeTiming();
    made = w.start(s, "").slab->channels();
    state.PauseTiming();
    w.take_mark();
    while (rx.try_recv()) {
    }
    state.ResumeTiming();
  }
  state.counters["tracks"] = static_cast<double>(made);
}
// A fixed count: each round waits for the helper outside the timing, which the library's own
// stopping rule does not count.
BENCHMARK(WriterStartPrepared)
    ->Args({32, 48000})
    ->Args({32, 96000})
    ->Args({256, 48000})
    ->Args({256, 96000})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

// The idle tick's own part: the record tracks counted and the wish found unchanged.
void IdleTickPrepareCheck(benchmark::State& state) {
  const auto tracks = static_cast<int>(state.range(0));
  const proto::MixerState s = recording_state(tracks, 96000);
  auto [tx, rx] = rt::MpscChannel<record::RecReq>::make();
  record::Writer w(tx, [] { return record::LocalInstant{2026, 12, 18, 9, 0, 0, 0}; });
  // States the wish once before the timing, so the timed calls repeat it and do not include the
  // first request.
  w.prepare(static_cast<std::size_t>(tracks), 96000);
  // record_tracks runs again in each round because counting the tracks is part of the tick's cost.
  for (auto _ : state) w.prepare(proto::record_tracks(s).size(), 96000);
}
BENCHMARK(IdleTickPrepareCheck)->Arg(32)->Arg(256)->Unit(benchmark::kMicrosecond);

constexpr std::uint64_t kLongFrames = 20'000'000;
constexpr std::size_t kLongTracks = 32;

// A 32-track take of 20 M frames, sparse (nothing big is written).
const fs::path& long_take() {
  // Built once, by whichever of Overview and PlainOverviewRead runs first, and before its timed
  // loop; both then read the same files.
  static const fs::path folder = [] {
    const fs::path f = scratch() / "long";
    fs::create_directories(f);
    proto::Take take;
    take.name = "long";
    take.rate = 48000;
    take.frames = kLongFrames;
    for (std::size_t i = 0; i < kLongTracks; ++i) {
      proto::TrackInfo t;
      t.file = "t" + std::to_string(i + 1) + ".wav";
      const auto head = record::wav::header({48000, false, t.file, "2026-12-18 09:00:00", 0, 0});
      const int fd = ::open((f / t.file).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      // Only the header is written; ftruncate then extends the file by 20 000 000 × 3 bytes, 60 MB
      // that read back as zeros. The 32 tracks come to about 1.92 GB in length, with hardly any
      // disk used where the file system supports holes.
      if (fd >= 0) {
        (void)::pwrite(fd, head.data(), head.size(), 0);
        (void)::ftruncate(fd, static_cast<off_t>(head.size() + kLongFrames * 3));
        ::close(fd);
      }
      // Moved last, because the header and the path above still need t.file.
      take.tracks.push_back(std::move(t));
    }
    // The stream is a temporary, so the sidecar is flushed and closed at the end of this
    // statement, before any bench sees the folder.
    std::ofstream(f / proto::kTakeSidecarFile) << *record::sidecar_text(take);
    return f;
  }();
  return folder;
}

void Overview(benchmark::State& state) {
  const fs::path& f = long_take();
  // Never set, so each round builds the overview to its end.
  std::atomic<bool> stop{false};
  const auto open = record::src_track_opener();
  for (auto _ : state) record::build_overview(record::posix_file_io(), f, "long", open, stop);
}
BENCHMARK(Overview)->Unit(benchmark::kMillisecond)->Iterations(3);

void PlainOverviewRead(benchmark::State& state) {
  const fs::path& f = long_take();
  // Whole bins in a track: with 1 024 frames a bin, 20 000 000 frames give 19 531, and the rest is
  // left out.
  const std::uint64_t size = kLongFrames / record::kBinFrames;
  const std::uint64_t head = record::wav::kPcmHeaderLen;
  std::vector<std::uint8_t> buf(record::kBinFrames * 3);
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t t = 0; t < kLongTracks; ++t) {
      // Reopened in each round, so opening the 32 files counts towards the baseline's time.
      const int fd = ::open((f / ("t" + std::to_string(t + 1) + ".wav")).c_str(), O_RDONLY);
      for (std::uint64_t w = 0; w < record::kOverviewBins; ++w) {
        // Spreads the windows evenly over the track. The division comes before the scaling to
        // bytes, so each read starts on a bin's edge: with 16 000 windows over 19 531 bins, w = 5
        // gives bin 6, or 18 432 bytes past the header. The last window gives bin 19 529, still
        // inside the file.
        const std::uint64_t at = head + size * w / record::kOverviewBins * record::kBinFrames * 3;
        (void)::pread(fd, buf.data(), buf.size(), static_cast<off_t>(at));
        sum += buf[0];
      }
      ::close(fd);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(PlainOverviewRead)->Unit(benchmark::kMillisecond)->Iterations(3);

const fs::path& many_takes() {
  static const fs::path root = [] {
    const fs::path r = scratch() / "many";
    proto::Take take;
    take.rate = 48000;
    take.started = "2026-12-18 09:00:00";
    proto::TrackInfo t;
    t.file = "t1.wav";
    take.tracks = {t};
    // One text serves all 2 000 takes, so they differ only in their folders.
    const std::string text = *record::sidecar_text(take);
    for (int d = 0; d < 200; ++d)
      for (int k = 0; k < 10; ++k) {
        const fs::path f = r / ("Folder " + std::to_string(d)) / ("Take " + std::to_string(k));
        fs::create_directories(f);
        std::ofstream(f / proto::kTakeSidecarFile) << text;
        // Opening the stream is enough to create an empty file, so the track named in the sidecar
        // exists.
        std::ofstream(f / "t1.wav");
      }
    return r;
  }();
  return root;
}

void WalkTakes(benchmark::State& state) {
  const fs::path& root = many_takes();
  std::size_t n = 0;
  for (auto _ : state) {
    // A fresh list each round; a shared one would grow and make n the sum of all rounds.
    std::vector<proto::TakeInfo> out;
    record::walk(root, "", 0, out);
    n = out.size();
  }
  state.counters["entries"] = static_cast<double>(n);
}

// Counts each entry and then everything below it. A folder stays open while its children are
// walked, so on this tree at most three are open at once: root, folder and take.
std::size_t readdir_walk(const std::string& dir) {
  std::size_t n = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  while (const dirent* e = ::readdir(d)) {
    // Skips "." and "..", which would otherwise recurse without end, and with them every other
    // name that starts with a dot.
    if (e->d_name[0] == '.') continue;
    ++n;
    // The type comes with the entry itself, so the baseline needs no stat call; only entries
    // reported as DT_DIR are entered.
    if (e->d_type == DT_DIR) n += readdir_walk(dir + "/" + e->d_name);
  }
  ::closedir(d);
  return n;
}

void ReaddirWalk(benchmark::State& state) {
  const fs::path& root = many_takes();
  std::size_t n = 0;
  for (auto _ : state) n = readdir_walk(root.string());
  // Folders and files are counted here, not takes, so this number is larger than 2 000.
  state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(WalkTakes)->Unit(benchmark::kMillisecond);
BENCHMARK(ReaddirWalk)->Unit(benchmark::kMillisecond);

}  // namespace

// The ratios of this file's pairs, printed by the program's reporter; `ns` holds every run's
// adjusted real time in its own unit, by name.
void record_engine_ratios(const std::map<std::string, double>& ns) {
  // A run left out by a filter has no entry; the empty result lets each report below skip its
  // line.
  const auto get = [&](const std::string& k) -> std::optional<double> {
    const auto it = ns.find(k);
    if (it == ns.end()) return std::nullopt;
    return it->second;
  };
  for (const int tracks : {32, 128, 256})
    for (const int frames : {32, 64, 256, 1024}) {
      const std::string args = "/" + std::to_string(tracks) + "/" + std::to_string(frames);
      const auto tap = get("RecordTap" + args), copy = get("MemcpyBlock" + args);
      if (!tap || !copy) continue;
      // The share is the tap's time over the block's period. At 64 frames the period is 1.333 ms,
      // so a tap of 13 333 ns would print as 1 %.
      std::printf("record tap %3d tracks × %4d frames: %8.0f ns, %.2f × the memcpy, %.3f %% of "
                  "the period\n",
                  tracks, frames, *tap, *tap / *copy, 100.0 * *tap * 1e-9 * kRate / frames);
    }
  if (const auto full = get("RecordTapFull/256/64"))
    std::printf("ring full, 256 tracks × 64 frames: %.0f ns per dropped block\n", *full);
  // Accepts the name with or without a fixed iteration count and prefers the one with it. The
  // times are already in milliseconds because WriterStart is registered with that unit; 66 ms
  // would print as 2.00 ×.
  for (const char* a : {"WriterStart/32/48000", "WriterStart/32/96000", "WriterStart/256/48000",
                        "WriterStart/256/96000"})
    if (const auto ms = get(std::string(a) + "/iterations:1"), t = get(a); ms || t)
      std::printf("%s: %.2f ms, %.2f × the 33 ms meter turn\n", a, ms ? *ms : *t,
                  (ms ? *ms : *t) / kMeterTurnMs);
  for (const char* a : {"32/48000", "32/96000", "256/48000", "256/96000"}) {
    const auto made = get(std::string("WriterStart/") + a);
    // The library adds a fixed count to the run's name, so this suffix must follow Iterations(8)
    // at the registration; otherwise the lookup misses and the line is not printed.
    const auto ahead = get(std::string("WriterStartPrepared/") + a + "/iterations:8");
    if (made && ahead)
      std::printf("Writer::start %s with the slab made ahead: %.3f ms, %.4f × the meter turn, "
                  "%.1f × faster than making it at the start\n",
                  a, *ahead, *ahead / kMeterTurnMs, *made / *ahead);
  }
  for (const char* a : {"IdleTickPrepareCheck/32", "IdleTickPrepareCheck/256"})
    if (const auto us = get(a))
      std::printf("%s: %.1f µs per idle tick\n", a, *us);
  // Needs both runs, and their suffixes must match Iterations(3) at both registrations.
  if (const auto o = get("Overview/iterations:3"), p = get("PlainOverviewRead/iterations:3"); o && p)
    std::printf("overview of 20 M frames × 32 tracks: %.0f ms, %.2f × a plain pread (%.0f ms)\n",
                *o, *o / *p, *p);
  if (const auto w = get("WalkTakes"), r = get("ReaddirWalk"); w && r)
    std::printf("walk of 2 000 takes in 200 folders: %.2f ms, %.2f × a bare readdir walk\n", *w,
                *w / *r);
  // Must come after the last bench, since the cached paths point into this folder. The error code
  // keeps a failed removal from throwing. If no bench needed the folder, scratch() makes it here
  // just to have it removed.
  std::error_code ec;
  fs::remove_all(scratch(), ec);
}
