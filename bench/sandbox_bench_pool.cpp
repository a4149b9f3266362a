// The owner's cost of the sandbox pool on a full console: 256 strips with 5 VST3 inserts each
// on 64 host processes (spawns stubbed), as the layout pass (steady, and with one insert
// changed) and the supervision tick, in µs and as a share of the owner's 33 ms turn; the Intel
// cache against an uncached walk that reads every bundle's header again (the naive version,
// timed in the same run); and reading a 44.7 MB `State` line from a host (two 16 MiB streams).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>

#include "src/engine/sandbox/pool.hpp"
#include "src/serde/api.hpp"

#include <spdlog/spdlog.h>

namespace {

using engine::sandbox::Pool;
using engine::sandbox::PoolConfig;

constexpr double kTurnUs = 33000.0;

// Reads the first 4 KiB of the engine's own file, as looking at a bundle's headers would.
bool read_header(const std::string&) {
  std::array<char, 4096> buf{};
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto n = ::read(fd, buf.data(), buf.size());
  ::close(fd);
  return n > 0 && buf[0] == 'x';  // never Intel-only here
}

struct Console {
  proto::MixerState state;
  std::unique_ptr<Pool> pool;
  Console() {
    spdlog::default_logger()->set_level(spdlog::level::off);  // timing, not logging
    state.device = proto::DeviceInfo{"alsa:card0", "Card"};
    state.device_state = proto::device_state::Open{48000, 2, 2, 64};
    state.plugin_processes = 64;
    for (std::uint32_t id = 1; id <= 256; ++id) {
      proto::Strip s;
      s.id = proto::StripId{id};
      s.name = "Ch " + std::to_string(id);
      for (int slot = 0; slot < 5; ++slot) {
        proto::insert::Vst3 v;
        v.path = "/root/.vst3/plugin-" + std::to_string(id) + "-" + std::to_string(slot) + ".vst3";
        s.inserts.emplace_back(proto::InsertKind{v});
      }
      state.strips.push_back(std::move(s));
    }
    PoolConfig cfg;
    cfg.sweep_stale = false;
    cfg.launcher = engine::sandbox::HostLauncher{"/engine", {}};
    cfg.intel_only = read_header;
    cfg.spawner =
        [](const std::vector<std::string>&) -> engine::sandbox::Result<engine::sandbox::Spawned> {
      engine::sandbox::Spawned s;
      s.send = [](engine::sandbox::Ctl) { return true; };
      s.close = [] {};
      return s;
    };
    pool = std::make_unique<Pool>(std::move(cfg));
    pool->set_intel_host(engine::sandbox::HostLauncher{"/intel-host", {}});
    pool->reconcile(state, 1, false);
  }
};

void report(benchmark::State& st, double us) {
  st.counters["us"] = us;
  st.counters["pct_of_turn"] = 100.0 * us / kTurnUs;
}

template <class F>
double mean_us(benchmark::State& st, F f) {
  double total = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    total +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  }
  return total / std::max<double>(1, static_cast<double>(st.iterations()));
}

void BM_ReconcileSteady(benchmark::State& st) {
  Console c;
  report(st, mean_us(st, [&] { c.pool->reconcile(c.state, 1, false); }));
  st.counters["processes"] = static_cast<double>(c.pool->processes().size());
  st.counters["chains"] = static_cast<double>(c.pool->sandboxes().size());
}
BENCHMARK(BM_ReconcileSteady)->Unit(benchmark::kMicrosecond);

void BM_ReconcileOneChange(benchmark::State& st) {
  Console c;
  std::uint32_t n = 0;
  report(st, mean_us(st, [&] {
           auto& v = std::get<proto::insert::Vst3>(c.state.strips[n % 256].inserts[4].value());
           v.gain_db = v.gain_db == 0.0f ? -3.0f : 0.0f;  // a level change: the chain is sent again
           ++n;
           c.pool->reconcile(c.state, 1, false);
         }));
}
BENCHMARK(BM_ReconcileOneChange)->Unit(benchmark::kMicrosecond);

void BM_Tick(benchmark::State& st) {
  Console c;
  report(st, mean_us(st, [&] { c.pool->tick(c.state); }));
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMicrosecond);

// The Intel set with the cache (a steady reconcile) against walking every strip's bundles.
void BM_IntelCacheAgainstUncachedWalk(benchmark::State& st) {
  Console c;
  const double cached = mean_us(st, [&] { c.pool->reconcile(c.state, 1, false); });
  constexpr int kWalks = 20;
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t intel = 0;
  for (int w = 0; w < kWalks; ++w)
    for (const auto& s : c.state.strips) {
      std::vector<std::string> paths;
      for (const auto& i : s.inserts)
        if (i && i->vst3()) paths.push_back(i->vst3()->path);
      std::sort(paths.begin(), paths.end());
      paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
      intel += std::any_of(paths.begin(), paths.end(), read_header) ? 1 : 0;
    }
  benchmark::DoNotOptimize(intel);
  const double walk =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
      kWalks;
  report(st, cached);
  st.counters["uncached_walk_us"] = walk;
  st.counters["ratio_walk_over_cached"] = walk / std::max(cached, 1e-9);
}
BENCHMARK(BM_IntelCacheAgainstUncachedWalk)->Unit(benchmark::kMicrosecond);

// A host's `State` report of a plug-in at the size limit: two 16 MiB streams, 44.7 MB of JSON.
void BM_ParseStateLine(benchmark::State& st) {
  std::vector<std::uint8_t> bytes(16u << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  shm::from_host::State s;
  s.slot = 1;
  s.kind = proto::InsertKind{proto::insert::Vst3{.path = "/root/.vst3/big.vst3"}};
  s.blob = {proto::BlobStream::of_bytes(bytes), proto::BlobStream::of_bytes(bytes)};
  s.us = 1234;
  std::string line;
  serde::append_json(line,
                     shm::FromProcess{shm::from_process::From{7, shm::FromHost{std::move(s)}}});
  double total_ms = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = shm::read_from_process(line);
    total_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r) st.SkipWithError("the line did not read");
    benchmark::DoNotOptimize(r);
  }
  st.counters["ms"] = total_ms / std::max<double>(1, static_cast<double>(st.iterations()));
  st.counters["MB"] = static_cast<double>(line.size()) / 1e6;
}
BENCHMARK(BM_ParseStateLine)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
