// The soft controls per fader delta on 256 strips with 64 bindings: the 16 soft buttons'
// looks and the 16 custom rotaries' knobs afresh with their equality gates, beside applying
// the delta (the ratio is printed at the end); the looks that changed are counted (0 when
// the moved strip has no button). Then 8 surface knobs' units, and the rotary catalogue of
// the selected strip.
#include <benchmark/benchmark.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/ui/soft/button.hpp"
#include "src/ui/soft/knobs.hpp"
#include "src/ui/soft/page.hpp"
#include "src/ui/soft/rotary.hpp"

namespace {

using namespace ui;
namespace t = proto::target;

// Strip ids run from 1 to 256, and 16 places with four bindings each make the 64 controls.
proto::MixerState soft_console() {
  proto::MixerState s;
  s.layers.resize(16);
  for (std::uint32_t i = 0; i < 256; ++i) {
    proto::Strip strip;
    strip.id = proto::StripId{i + 1};
    strip.name = "Ch " + std::to_string(i + 1);
    s.strips.push_back(strip);
    // Sixteen strips to a layer: i = 255 lands in layer 15, the last of the 16 made above. Strip
    // 17 has i = 16 and opens layer 1.
    s.layers[i / 16].slots.push_back(strip.id);
    s.channel_list.push_back(strip.id);
  }
  const auto who = [](std::uint32_t id) { return proto::Who{proto::who::Strip{proto::StripId{id}}}; };
  for (std::uint8_t i = 0; i < 16; ++i) {
    // The buttons on strips 33, 49, …: none on the moved strip 17.
    s.controls.push_back({proto::place::Soft{i}, t::Mute{who(33u + 16u * i)}, false, false, ""});
    // Rotaries 0 to 15 hold the faders of strips 17 to 32, so rotary 0 follows the strip that
    // fader_delta moves.
    s.controls.push_back({proto::place::Rotary{i}, t::Fader{who(17u + i)}, false, false, ""});
    s.controls.push_back({proto::place::Push{i}, t::Solo{who(17u + i)}, false, false, ""});
    s.controls.push_back({proto::place::Rec{i}, t::Record{}, false, false, ""});
  }
  s.next_id = 257;
  return s;
}

// Advances the caller's db and returns the move of strip 17 to it. The state passed in must be the
// one the delta will be applied to, and the command must yield a delta, as the result is not
// checked.
proto::Delta fader_delta(const proto::MixerState& s, float& db) {
  db = db > 5.0f ? -10.0f : db + 0.5f;
  return proto::delta_for(s, proto::cmd::SetLevels{{17}, db, {}, {}}).delta();
}

void SoftApplyFaderDelta(::benchmark::State& state) {
  auto s = soft_console();
  float db = -10.0f;
  for (auto _ : state) {
    state.PauseTiming();
    auto d = fader_delta(s, db);
    state.ResumeTiming();
    // Only this call is timed; working out the delta happens while the clock is stopped.
    proto::apply(s, d);
  }
}

void SoftLooksAndKnobsPerFaderDelta(::benchmark::State& state) {
  auto s = soft_console();
  const soft::Ui ui;
  // Captures the state by reference, so each call computes the looks from whatever was applied
  // last.
  const auto looks = [&] {
    std::vector<std::optional<soft::Look>> out;
    for (std::uint8_t i = 0; i < 16; ++i) out.push_back(soft::look_of(s, ui, proto::place::Soft{i}, std::nullopt));
    return out;
  };
  const auto knobs = [&] {
    std::vector<soft::Knob> out;
    for (std::uint8_t i = 0; i < 16; ++i) out.push_back(soft::knob_of(s, std::nullopt, i));
    return out;
  };
  // Taken before the first delta, to give the first pass something to compare with.
  auto last_looks = looks();
  auto last_knobs = knobs();
  float db = -10.0f;
  std::size_t looks_changed = 0, knobs_changed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Untimed here, the reverse of SoftApplyFaderDelta, so the two results can be set side by
    // side.
    proto::apply(s, fader_delta(s, db));
    state.ResumeTiming();
    auto l = looks();
    auto k = knobs();
    for (std::size_t i = 0; i < 16; ++i) {
      // Adds one for each look that differs from the previous pass and nothing for an equal one.
      looks_changed += !(l[i] == last_looks[i]);
      knobs_changed += !(k[i] == last_knobs[i]);
    }
    last_looks = std::move(l);
    last_knobs = std::move(k);
  }
  // Looks are reported as a total, so one unexpected change is visible; knobs as an average per
  // delta.
  state.counters["looks_changed"] = static_cast<double>(looks_changed);
  state.counters["knobs_changed"] = ::benchmark::Counter(static_cast<double>(knobs_changed), ::benchmark::Counter::kAvgIterations);
}

// One iteration computes all eight knobs, so the time shown is for the set, not for one. The state
// never changes between passes.
void SoftUnitKnobs8(::benchmark::State& state) {
  const auto s = soft_console();
  for (auto _ : state)
    for (std::uint8_t i = 0; i < 8; ++i) ::benchmark::DoNotOptimize(soft::unit_knob(s, std::nullopt, i));
}

void SoftSelectedRotaryCatalogue(::benchmark::State& state) {
  const auto s = soft_console();
  // Passing the result on keeps the compiler from dropping a call whose value nothing else uses.
  for (auto _ : state)
    ::benchmark::DoNotOptimize(soft::page_catalogue(s, proto::place::Rotary{0}, soft::what::Selected{}));
}

}  // namespace

BENCHMARK(SoftApplyFaderDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(SoftLooksAndKnobsPerFaderDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(SoftUnitKnobs8)->Unit(::benchmark::kMicrosecond);
BENCHMARK(SoftSelectedRotaryCatalogue)->Unit(::benchmark::kMicrosecond);
