// A full scene recall and a seamless session switch on sessions of 64, 128 and 256 channels,
// each with an input, an output, a send to one of eight buses and a plug-in, in ms per call.
// The scene moves every plug-in to the neighbouring channel and every fader, so each strip
// load changes its chain and is judged against the delay budgets: the worst case. One such
// call runs inside one turn of the engine owner, which also serves the 33 ms meter tick, so
// a recall of 256 strips has to stay far below that. Beside them, one `SetStrip` that swaps a
// plug-in, checked and written to the live state, against the same command written to a copy
// of the whole state (the reference for a command's cost growing with the session).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>
#include <string>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/recall.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/recall/switch_session.hpp"
#include "src/proto/recall/verdict.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/latency.hpp"

namespace {

using namespace proto;

constexpr std::uint32_t kBuses = 8;

HwPort port(const char* device, std::uint16_t channel) {
  return HwPort{device, channel, Width::Mono};
}

MixerState session(std::uint32_t channels, float fader_db, std::uint32_t plugged) {
  MixerState s;
  s.block_size = 64;
  s.tempo_bpm = 120.0f;
  s.budget = BudgetMs{20.0f};
  s.device = DeviceInfo{"clock", "Clock"};
  s.device_state = device_state::Open{48000, 8, 8, 64};  // plug-in chains run a host pipeline
  s.layers.emplace_back();
  s.automix.emplace_back();
  s.oscs.emplace_back();
  const InsertKind verb{insert::Vst3{"/plugins/Verb.vst3"}};
  std::uint32_t conn = 1;
  const auto add = [&](Source from, Dest to) {
    s.connections.push_back(Connection{ConnId{conn++}, std::move(from), std::move(to)});
  };
  for (std::uint32_t b = 0; b < kBuses; ++b) {
    Strip bus;
    bus.id = StripId{channels + 1 + b};
    bus.name = "Bus " + std::to_string(b + 1);
    s.strips.push_back(bus);
  }
  for (std::uint32_t i = 1; i <= channels; ++i) {
    Strip c;
    c.id = StripId{i};
    c.name = "Ch " + std::to_string(i);
    c.fader_db = fader_db;
    c.pan = (i % 2) ? -0.25f : 0.25f;
    if (i % 2 == plugged) c.inserts.push_back(verb);
    s.strips.push_back(c);
    s.channel_list.push_back(c.id);
    if (i <= 16) s.layers[0].slots.push_back(c.id);
    add(source::Hw{port("in", static_cast<std::uint16_t>(i))}, dest::Strip{c.id});
    add(source::Strip{c.id, send::Post{}}, dest::Hw{port("out", static_cast<std::uint16_t>(i))});
    add(source::Strip{c.id, send::Pre{tap::PreFader{}, -10.0f, false, false}},
        dest::Strip{StripId{channels + 1 + i % kBuses}});
  }
  s.next_id = channels + kBuses + 1;
  s.next_conn = conn;
  return s;
}

SceneScope whole(const MixerState& scene) {
  SceneScope scope;
  for (const auto& s : scene.strips) scope.strips.emplace_back(s.id, every_part());
  auto& c = scope.console;
  c.pan_law = c.air = c.limiters = c.solo_buses = c.automix = c.layers = c.aliases = true;
  return scope;
}

void BM_SceneLoadAll(benchmark::State& st) {
  const auto n = static_cast<std::uint32_t>(st.range(0));
  const MixerState console = session(n, 0.0f, 1);
  const MixerState scene = session(n, -6.0f, 0);
  const SceneScope scope = whole(scene);
  for (auto _ : st) {
    auto r = scene_load_all(console, scene, scope);
    benchmark::DoNotOptimize(r);
  }
}

void BM_SessionSwitch(benchmark::State& st) {
  const auto n = static_cast<std::uint32_t>(st.range(0));
  const MixerState current = session(n, 0.0f, 1);
  const MixerState next = session(n, -6.0f, 0);
  for (auto _ : st) {
    auto r = session_switch(current, next);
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

BENCHMARK(BM_SetStrip)->Name("set_strip")->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneLoadAll)
    ->Name("scene_load_all")
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionSwitch)
    ->Name("session_switch")
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripLoadOne)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlannedLatency)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateCopy)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
