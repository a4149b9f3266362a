// The take player. The fill thread's work on a 64-track take, at 44.1 kHz played at 48 kHz
// against the same take at 48 kHz (no converter): audio seconds made per CPU second of the
// filling thread, and their ratio. The audio side's part: one 64-frame block of 64 tracks
// taken from the ring into the inputs, against a plain sum of the same samples into the same
// buffers. The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "api/src/client/private_dir.hpp"
#include "bench/ratio_reporter.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/plan/plan.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/engine/play/feed.hpp"
#include "src/engine/record/file_io.hpp"
#include "src/engine/record/slab.hpp"
#include "src/engine/record/take_start.hpp"

namespace {

namespace fs = std::filesystem;
using engine::play::Feed;
using engine::play::Player;

constexpr std::size_t kTracks = 64;
constexpr std::uint64_t kSeconds = 4;
constexpr std::uint64_t kBlock = 64;

const fs::path& config_dir() {
  static const fs::path dir = [] {
    const auto parent = api::client::private_temp_dir("cv-bench");
    const auto d = parent ? api::client::unique_private_dir(*parent, "play-") : std::nullopt;
    if (!d) {
      std::fprintf(stderr, "no private temporary folder\n");
      std::exit(1);
    }
    return *d;
  }();
  return dir;
}

// A 64-track float take of kSeconds at `rate`, written once by the recorder's file layer.
fs::path take_at(std::uint32_t rate) {
  const std::string name = "take" + std::to_string(rate);
  const fs::path folder = config_dir() / "recordings" / name;
  if (fs::exists(folder)) return folder;
  engine::record::FaultFileIo io;
  io.script_free_space({std::uint64_t{1} << 40});
  rt::ManualClock clock;
  engine::record::RecorderEnv env{io, clock, config_dir() / "recordings"};
  proto::Take take;
  take.name = name;
  take.rate = rate;
  take.float_ = true;
  take.started = "2026-12-18 06:00:00";
  for (std::size_t t = 0; t < kTracks; ++t) {
    proto::TrackInfo info;
    info.file = "t" + std::to_string(t + 1) + ".wav";
    info.label = "In " + std::to_string(t + 1);
    info.origin.channel = static_cast<std::uint16_t>(t);
    take.tracks.push_back(std::move(info));
  }
  auto slab = engine::record::Slab::make(kTracks, 8192);
  auto rec = engine::record::open_take_steps(env, {std::move(take), "", name, slab, 0});
  if (!rec) {
    std::fprintf(stderr, "take not written: %s\n", rec.error().c_str());
    std::exit(1);
  }
  std::vector<float> block(1024);
  for (std::uint64_t at = 0; at < kSeconds * rate; at += 1024) {
    const std::uint64_t w = slab->written.load();
    for (std::size_t c = 0; c < kTracks; ++c) {
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>(0.5 * std::sin(0.01 * double(at + i) * double(c + 1)));
      slab->write(w % slab->capacity(), block.size(), c, block);
    }
    slab->written.store(w + block.size());
    if (auto e = rec->stage(false)) {
      std::fprintf(stderr, "take not written: %s\n", e->c_str());
      std::exit(1);
    }
  }
  std::move(*rec).finish();
  return folder;
}

// The whole take through the fill step, the audio side's reads stood in for by handing the
// ring back after every fill. Counter: audio seconds per CPU second of this thread.
void Fill(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const fs::path folder = take_at(rate);
  std::uint64_t cpu = 0, frames = 0;
  for (auto _ : state) {
    const std::uint64_t c0 = rt::thread_cpu_ns();
    auto feed = Feed::open(folder, "bench", std::nullopt, 48000);
    if (!feed) {
      state.SkipWithError(feed.error().c_str());
      return;
    }
    Player& P = *feed->player;
    while (P.played.load() == 0) {
      if (auto r = feed->fill(); !r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
      const std::uint64_t w = P.written.load();
      if (P.read.load() == w) P.played = 1;  // nothing more came: the end
      P.read.store(w);
    }
    cpu += rt::thread_cpu_ns() - c0;
    frames += P.length.load();
  }
  state.counters["audio_s_per_cpu_s"] = double(frames) / 48000.0 / (double(cpu) / 1e9);
}
BENCHMARK(Fill)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)->Iterations(5);

// 64 tracks of noise in a ring of one second, full transport gain, every track on.
struct Audio {
  Audio() : player(std::make_shared<Player>(48000, kTracks, 48000, ~std::uint64_t{0} >> 1)) {
    std::uint32_t s = 1;
    for (std::size_t t = 0; t < kTracks; ++t)
      for (float& x : player->ring(t)) {
        s = s * 1664525u + 1013904223u;
        x = float(s >> 8) / float(1u << 24) - 0.5f;
      }
    player->fade.store(1.0f);
    player->fade_step.store(1.0f / 240.0f);
    player->paused = false;
    engine::plan::PlayerTap tap;
    for (std::size_t t = 0; t < kTracks; ++t) tap.inputs.push_back(t);
    tap.player = player;
    plan.player = std::move(tap);
    ins.assign(kTracks, engine::plan::buffer());
  }
  std::shared_ptr<Player> player;
  engine::plan::Plan plan;
  std::vector<engine::plan::Buf> ins;
};

void ConsumerBlock(benchmark::State& state) {
  Audio a;
  Player& P = *a.player;
  for (auto _ : state) {
    P.written.store(P.read.load() + P.capacity());
    engine::plan::take_inputs(a.plan, a.ins, kBlock);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(ConsumerBlock);

// The same samples added into the same inputs, nothing else.
void PlainSum(benchmark::State& state) {
  Audio a;
  const std::uint64_t cap = a.player->capacity();
  std::uint64_t read = 0;
  for (auto _ : state) {
    const std::uint64_t pos = read % cap;
    for (std::size_t t = 0; t < kTracks; ++t) {
      const float* row = a.player->ring(t).data();
      float* in = a.ins[t].data();
      for (std::uint64_t j = 0; j < kBlock; ++j) in[j] += row[(pos + j) % cap];
    }
    read += kBlock;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(PlainSum);

// The fill and the consumer block against their references.
void lines(ratios::Figures& f) {
  auto& ns_ = f.real;
  auto speed_ = f.counter("audio_s_per_cpu_s");
  const auto& a = speed_["Fill/44100/iterations:5"];
  const auto& b = speed_["Fill/48000/iterations:5"];
  if (a > 0 && b > 0)
    std::printf("fill 44.1 -> 48 kHz: %.0f audio s per CPU s, equal rates %.0f: ratio %.2f\n", a,
                b, a / b);
  if (ns_["ConsumerBlock"] > 0)
    std::printf("consumer block %.0f ns, plain sum %.0f ns: ratio %.2f\n", ns_["ConsumerBlock"],
                ns_["PlainSum"], ns_["ConsumerBlock"] / ns_["PlainSum"]);
  std::error_code ec;
  fs::remove_all(config_dir(), ec);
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
