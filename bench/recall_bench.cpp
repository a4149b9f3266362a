// A full scene recall and a seamless session switch on sessions of 64, 128 and 256 channels,
// each with an input, an output, a send to one of eight buses and a plug-in, in ms per call.
// One such call runs inside one turn of the engine owner, which also serves the 33 ms meter
// tick, so a recall of 256 strips has to stay far below that.
//
// "Arms" runs the recall against a stand-in for the strip edit check (the strip loads then
// write every strip, as they will once that check lands); "Checks" runs the real checks as
// they are now.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "src/proto/check.hpp"
#include "src/proto/recall.hpp"
#include "src/proto/state.hpp"
#include "src/proto/strip_build.hpp"
#include "src/proto/switch_session.hpp"
#include "src/proto/verdict.hpp"

namespace {

using namespace proto;

constexpr std::uint32_t kBuses = 8;

HwPort port(const char* device, std::uint16_t channel) {
  return HwPort{device, channel, Width::Mono};
}

MixerState session(std::uint32_t channels, float fader_db) {
  MixerState s;
  s.block_size = 64;
  s.tempo_bpm = 120.0f;
  s.budget = BudgetMs{20.0f};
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
    bus.inserts.resize(5);
    s.strips.push_back(bus);
  }
  for (std::uint32_t i = 1; i <= channels; ++i) {
    Strip c;
    c.id = StripId{i};
    c.name = "Ch " + std::to_string(i);
    c.fader_db = fader_db;
    c.pan = (i % 2) ? -0.25f : 0.25f;
    c.inserts.resize(5);
    if (i % 2) c.inserts[0] = verb;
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

// The strip edit check as it will answer these loads: the strip as given.
Outcome stand_in(const MixerState& state, const Command& command) {
  if (const auto* set = std::get_if<cmd::SetStrip>(&command)) {
    for (const auto& s : state.strips)
      if (s.id == set->strip.id) {
        if (s == set->strip) return {};
        return delta::Strip{set->strip};
      }
    return refuse("that strip no longer exists");
  }
  return delta_unchecked(state, command);
}

SceneScope whole(const MixerState& scene) {
  SceneScope scope;
  for (const auto& s : scene.strips) scope.strips.emplace_back(s.id, every_part());
  auto& c = scope.console;
  c.pan_law = c.air = c.limiters = c.solo_buses = c.automix = c.layers = c.aliases = true;
  return scope;
}

template <bool kStandIn>
void BM_SceneLoadAll(benchmark::State& st) {
  const auto n = static_cast<std::uint32_t>(st.range(0));
  const MixerState console = session(n, 0.0f);
  const MixerState scene = session(n, -6.0f);
  const SceneScope scope = whole(scene);
  const Judge judge = kStandIn ? Judge(stand_in) : Judge();
  for (auto _ : st) {
    auto r = scene_load_all(console, scene, scope, judge);
    benchmark::DoNotOptimize(r);
  }
}

template <bool kStandIn>
void BM_SessionSwitch(benchmark::State& st) {
  const auto n = static_cast<std::uint32_t>(st.range(0));
  const MixerState current = session(n, 0.0f);
  const MixerState next = session(n, -6.0f);
  const Judge judge = kStandIn ? Judge(stand_in) : Judge();
  for (auto _ : st) {
    auto r = session_switch(current, next, judge);
    benchmark::DoNotOptimize(r);
  }
}

// One strip's share of a recall: the seamless, checked load of one strip file, which works
// on its own copy of the state and checks the budgets of the whole console.
void BM_StripLoadOne(benchmark::State& st) {
  const auto n = static_cast<std::uint32_t>(st.range(0));
  const MixerState console = session(n, 0.0f);
  const MixerState scene = session(n, -6.0f);
  const auto file = strip_file(scene, StripId{1}, no_states);
  const StripMap map = [](StripId id) { return std::optional<StripId>(id); };
  for (auto _ : st) {
    auto r = strip_load_by(console, StripId{1}, *file, every_part(), map, true, true, stand_in);
    benchmark::DoNotOptimize(r);
  }
}

// What every step of a recall pays at least once: one copy of the whole state.
void BM_StateCopy(benchmark::State& st) {
  const MixerState s = session(static_cast<std::uint32_t>(st.range(0)), 0.0f);
  for (auto _ : st) {
    MixerState copy = s;
    benchmark::DoNotOptimize(copy);
  }
}

BENCHMARK(BM_SceneLoadAll<true>)
    ->Name("scene_load_all/Arms")
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneLoadAll<false>)
    ->Name("scene_load_all/Checks")
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionSwitch<true>)
    ->Name("session_switch/Arms")
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionSwitch<false>)
    ->Name("session_switch/Checks")
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripLoadOne)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateCopy)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
