// A full scene recall and a seamless session switch on sessions of 64 to 512 channels,
// each with an input, an output, a send to one of eight buses and a plug-in, in ms per call.
// The scene moves every plug-in to the neighbouring channel and every fader, so each strip
// load changes its chain and is judged against the delay budgets: the worst case. One such
// call runs inside one turn of the engine owner, which also serves the 33 ms meter tick, so
// a recall of 256 strips has to stay far below that. Beside them, one `SetStrip` that swaps a
// plug-in, checked and written to the live state, against the same command written to a copy
// of the whole state (the reference for a command's cost growing with the session). The
// recall and the switch keep one latency model across their strip loads; the `_rebuilt`
// rows, measured in the same run, work it out anew over the whole console for each load.
// Once every run is done it sets each recall and switch against its `_rebuilt` row and
// against one copy of the same state (a cost linear in the strips: a ratio that stays flat as
// the strips double means the recall grows no faster than they do), and prints the growth
// from each count to the next.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "bench/stats.hpp"
#include "platform/rt/rt.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/recall.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/recall/switch_session.hpp"
#include "src/proto/recall/verdict.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/proto/testing/recall_sessions.hpp"

namespace {

using namespace proto;

MixerState session(std::uint32_t channels, float fader_db, std::uint32_t plugged) {
  return recall_sessions::session(
      recall_sessions::Shape{.channels = channels, .fader_db = fader_db, .plugged = plugged});
}

using recall_sessions::whole_scope;

// `upkeep` Rebuilt is the former way, measured beside: each strip load works the planned
// latency of the whole console out anew.
void BM_SceneLoadAll(benchmark::State& st, LatencyUpkeep upkeep) {
  const auto n = static_cast<std::uint32_t>(st.range(0));
  const MixerState console = session(n, 0.0f, 1);
  const MixerState scene = session(n, -6.0f, 0);
  const SceneScope scope = whole_scope(scene);
  for (auto _ : st) {
    auto r = scene_load_all(console, scene, scope, {}, upkeep);
    benchmark::DoNotOptimize(r);
  }
}

void BM_SessionSwitch(benchmark::State& st, LatencyUpkeep upkeep) {
  const auto n = static_cast<std::uint32_t>(st.range(0));
  const MixerState current = session(n, 0.0f, 1);
  const MixerState next = session(n, -6.0f, 0);
  for (auto _ : st) {
    auto r = session_switch(current, next, {}, upkeep);
    benchmark::DoNotOptimize(r);
  }
}

// One strip load on its own: the seamless, checked load of one strip file on its own copy of
// the state, with the budgets of the whole console worked out before and after. A recall
// works its strip loads in one copy and carries the planned latency from one to the next.
void BM_StripLoadOne(benchmark::State& st) {
  const auto n = static_cast<std::uint32_t>(st.range(0));
  const MixerState console = session(n, 0.0f, 1);
  const MixerState scene = session(n, -6.0f, 0);
  const auto file = strip_file(scene, StripId{1}, no_states);
  const StripMap map = [](StripId id) { return std::optional<StripId>(id); };
  for (auto _ : st) {
    auto r = strip_load_by(console, StripId{1}, *file, every_part(), map, true, true);
    benchmark::DoNotOptimize(r);
  }
}

// What a strip load on its own copy pays first: one copy of the whole state.
void BM_StateCopy(benchmark::State& st) {
  const MixerState s = session(static_cast<std::uint32_t>(st.range(0)), 0.0f, 1);
  for (auto _ : st) {
    MixerState copy = s;
    benchmark::DoNotOptimize(copy);
  }
}

// What a budget check pays for each state it judges: the planned latency of the whole console.
void BM_PlannedLatency(benchmark::State& st) {
  const MixerState s = session(static_cast<std::uint32_t>(st.range(0)), 0.0f, 1);
  for (auto _ : st) {
    auto lat = planned_latency(s);
    benchmark::DoNotOptimize(lat);
  }
}

// One `SetStrip` moving the plug-in of the middle channel back and forth, through the
// command entry, and the same checked delta written to a copy of the whole state.
void BM_SetStrip(benchmark::State& st) {
  const auto n = static_cast<std::uint32_t>(st.range(0));
  MixerState live = session(n, 0.0f, 1);
  MixerState copied = live;
  const StripId id{n / 2 + 1};
  Strip a = *find_strip(live.strips, id);
  Strip b = a;
  b.inserts.clear();
  bool flip = false;
  for (auto _ : st) {
    flip = !flip;
    auto out = run_command(live, cmd::SetStrip{flip ? b : a});
    benchmark::DoNotOptimize(out);
  }
  flip = false;
  std::vector<double> t;
  for (int i = 0; i < 51; ++i) {
    flip = !flip;
    const auto start = std::chrono::steady_clock::now();
    Outcome out = delta_for(copied, cmd::SetStrip{flip ? b : a});
    if (out.has_delta()) {
      MixerState next = copied;
      apply(next, out.delta());
      copied = std::move(next);
    }
    t.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
  }
  std::sort(t.begin(), t.end());
  st.counters["copying_us"] = t[t.size() / 2];
}

// The strip counts of the rows that show growth: each twice the one before.
constexpr int kCounts[] = {64, 128, 256, 512};
constexpr std::size_t kSteps = std::size(kCounts);
void counts(benchmark::internal::Benchmark* b) {
  for (const int n : kCounts) b->Arg(n);
}

using bench::median;

// The growth of a recall or a switch from each count to the next, in alternated rounds: each
// round times one call at every count, starting at a different count each round, and takes
// its ratios within the round. The rows above run one count after another, and the machine's
// speed drifts by more between them than the growth being judged. Counters: `grows_N`, the
// median ratio from N strips to twice N, and `ms_N`, the median time at N.
template <class Call>
void growth(benchmark::State& st, Call call) {
  struct Pair {
    MixerState a, b;
  };
  std::vector<Pair> s;
  for (const int n : kCounts)
    s.push_back({session(static_cast<std::uint32_t>(n), 0.0f, 1),
                 session(static_cast<std::uint32_t>(n), -6.0f, 0)});
  for (const Pair& p : s) call(p.a, p.b);  // warm the allocator at every size
  std::vector<std::vector<double>> ms(kSteps), grows(kSteps - 1);
  std::size_t round = 0;
  for (auto _ : st) {
    std::array<double, kSteps> t{};
    for (std::size_t k = 0; k < kSteps; ++k) {
      const std::size_t i = (round + k) % kSteps;
      const auto start = std::chrono::steady_clock::now();
      call(s[i].a, s[i].b);
      t[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
    }
    for (std::size_t i = 0; i < kSteps; ++i) ms[i].push_back(t[i]);
    for (std::size_t i = 0; i + 1 < kSteps; ++i) grows[i].push_back(t[i + 1] / t[i]);
    ++round;
  }
  for (std::size_t i = 0; i < kSteps; ++i) {
    st.counters["ms_" + std::to_string(kCounts[i])] = median(ms[i]);
    if (i + 1 < kSteps) st.counters["grows_" + std::to_string(kCounts[i])] = median(grows[i]);
  }
}

void BM_SceneGrowth(benchmark::State& st) {
  growth(st, [](const MixerState& console, const MixerState& scene) {
    auto r = scene_load_all(console, scene, whole_scope(scene), {}, LatencyUpkeep::Kept);
    benchmark::DoNotOptimize(r);
  });
}

void BM_SwitchGrowth(benchmark::State& st) {
  growth(st, [](const MixerState& current, const MixerState& next) {
    auto r = session_switch(current, next, {}, LatencyUpkeep::Kept);
    benchmark::DoNotOptimize(r);
  });
}

BENCHMARK(BM_SetStrip)->Name("set_strip")->Apply(counts)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SceneLoadAll, kept, LatencyUpkeep::Kept)
    ->Name("scene_load_all")
    ->Apply(counts)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SceneLoadAll, rebuilt, LatencyUpkeep::Rebuilt)
    ->Name("scene_load_all_rebuilt")
    ->Apply(counts)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SessionSwitch, kept, LatencyUpkeep::Kept)
    ->Name("session_switch")
    ->Apply(counts)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SessionSwitch, rebuilt, LatencyUpkeep::Rebuilt)
    ->Name("session_switch_rebuilt")
    ->Apply(counts)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripLoadOne)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlannedLatency)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateCopy)->Name("state_copy")->Apply(counts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneGrowth)
    ->Name("scene_load_all_growth")
    ->Iterations(201)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchGrowth)
    ->Name("session_switch_growth")
    ->Iterations(201)
    ->Unit(benchmark::kMillisecond);

// Each recall and switch against its former way and against a state copy of the same size,
// then its growth from one count to the next (2.00 is linear).
void lines(ratios::Figures& f) {
  for (const char* row : {"scene_load_all", "session_switch"}) {
    const std::string name = row;
    for (const int n : kCounts) {
      const std::string at = "/" + std::to_string(n);
      ratios::takes(f, name + at, name + "_rebuilt" + at);
      ratios::takes(f, name + at, "state_copy" + at);
    }
    // From the alternated rounds where they ran, else from the rows one after another.
    auto alternated = f.counters.lower_bound(name + "_growth");
    if (alternated != f.counters.end() && alternated->first.rfind(name + "_growth", 0) != 0)
      alternated = f.counters.end();
    for (std::size_t i = 1; i < kSteps; ++i) {
      const std::string key = "grows_" + std::to_string(kCounts[i - 1]);
      if (alternated != f.counters.end() && alternated->second.count(key) != 0) {
        std::printf("%s grows %.2f x from %d to %d strips (alternated rounds)\n", row,
                    alternated->second.at(key), kCounts[i - 1], kCounts[i]);
        continue;
      }
      const std::string a = name + "/" + std::to_string(kCounts[i - 1]);
      const std::string b = name + "/" + std::to_string(kCounts[i]);
      if (!f.has(a) || !f.has(b) || f.real.at(a) == 0) continue;
      std::printf("%s grows %.2f x from %d to %d strips\n", row, f.real.at(b) / f.real.at(a),
                  kCounts[i - 1], kCounts[i]);
    }
  }
}

// Removes `flag` from the arguments; true when it was there.
bool take_flag(int& argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) {
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The engine keeps freed memory for reuse (its owner runs these); `--default-heap` leaves the
  // allocator as it comes, for the figures before.
  if (!take_flag(argc, argv, "--default-heap") && !rt::keep_freed_memory())
    std::fprintf(stderr, "the allocator would not keep freed memory\n");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratios::Reporter reporter(lines);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
