#pragma once
// A memo per fader delta beside applying that delta: the two halves of the ratio that shows
// a screen's memo keeps it from rendering on a console's busiest delta.

#include <benchmark/benchmark.h>

#include <cstddef>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"

namespace ui::bench {

// The next level of strip 17, swinging between -10 and +5 dB.
inline proto::Delta fader(const proto::MixerState& s, float& db) {
  db = db > 5.0f ? -10.0f : db + 0.5f;
  return proto::delta_for(s, proto::cmd::SetLevels{{17}, db, {}, {}}).delta();
}

inline void fader_apply(::benchmark::State& state, proto::MixerState s) {
  float db = -10.0f;
  for (auto _ : state) {
    state.PauseTiming();
    auto d = fader(s, db);
    state.ResumeTiming();
    proto::apply(s, d);
  }
}

// `view(state)` afresh after every delta, compared with the first; how often it changed.
template <class View>
void view_per_fader(::benchmark::State& state, proto::MixerState s, View view) {
  auto last = view(s);
  float db = -10.0f;
  std::size_t changed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    proto::apply(s, fader(s, db));
    state.ResumeTiming();
    auto v = view(s);
    changed += !(v == last);
    ::benchmark::DoNotOptimize(v);
  }
  state.counters["view_changes"] = static_cast<double>(changed);
}

}  // namespace ui::bench
