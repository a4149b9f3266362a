// The console state at the size of a large show: 256 channels with full sections, 64 send
// strips, 4000 routes and a plug-in list. Both forms in MB/s and ms per snapshot, deep copy
// and equality, and nlohmann::json parsing the same JSON bytes for comparison.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "src/proto/records/sessions/state.hpp"

namespace {

// Every value comes from the loop index, with no random source, so each run builds the same state
// and the byte counts and times stay comparable between runs.
proto::MixerState make_state() {
  proto::MixerState s;
  s.tempo_bpm = 120.0f;
  s.block_size = 64;
  // Ids run from 0 to 319: the first 256 are channels, the last 64 send strips.
  for (std::uint32_t i = 0; i < 256 + 64; ++i) {
    proto::Strip strip;
    strip.id = {i};
    strip.name = (i < 256 ? "Channel " : "Send ") + std::to_string(i);
    // Faders step from 0 down to -9.75 dB and repeat every 40 strips; pans below step from -1.0 to
    // 1.0 and repeat every 21, so strip 10 sits at 0.
    strip.fader_db = -0.25f * static_cast<float>(i % 40);
    strip.pan = static_cast<float>(i % 21) / 10.0f - 1.0f;
    strip.color = static_cast<std::uint8_t>(i % 24);
    proto::insert::Vst3 comp;
    comp.path = "/Library/Audio/Plug-Ins/VST3/Comp.vst3";
    comp.name = "Comp";
    // One filled slot and one empty one, so both forms of an optional insert are written and
    // parsed.
    strip.inserts = {proto::InsertKind{comp}, std::nullopt};
    // Send strips point back at the first channels: strip 256 at 0, strip 319 at 63. They stay out
    // of channel_list.
    if (i >= 256) strip.send_of = proto::StripId{i % 256};
    s.strips.push_back(std::move(strip));
    if (i < 256) s.channel_list.push_back({i});
  }
  for (std::uint32_t c = 0; c < 4000; ++c) {
    proto::Connection conn;
    conn.id = {c};
    // Odd routes go from a hardware input to a strip, even ones from a strip's post send to a
    // hardware output, so 2000 of each. The modulo 256 keeps both ends on channels, never on send
    // strips.
    if (c % 2) {
      conn.from = proto::source::Hw{{"AppleUSBAudioEngine:Interface:" + std::to_string(c % 7),
                                     static_cast<std::uint16_t>(c % 64), proto::Width::Mono}};
      conn.to = proto::dest::Strip{{c % 256}};
    } else {
      conn.from = proto::source::Strip{{c % 256}, proto::Send{proto::send::Post{}}};
      conn.to =
          proto::dest::Hw{{"aoip:1", static_cast<std::uint16_t>(c % 128), proto::Width::Mono}};
    }
    conn.pan = static_cast<float>(c % 9) / 8.0f - 0.5f;
    s.connections.push_back(std::move(conn));
  }
  // One past the highest ids used above, 319 and 3999; change these together with the loop bounds.
  s.next_id = 320;
  s.next_conn = 4000;
  for (int b = 0; b < 200; ++b) {
    proto::ScannedBundle bundle;
    bundle.path = "/Library/Audio/Plug-Ins/VST3/Plugin" + std::to_string(b) + ".vst3";
    bundle.result = proto::scan_result::Ok{{{"Plugin " + std::to_string(b), "Fx"}}};
    s.plugin_list.bundles.push_back(std::move(bundle));
  }
  return s;
}

// Built on the first call and then shared by reference, so the benchmarks must leave it unchanged.
const proto::MixerState& state() {
  static const proto::MixerState s = make_state();
  return s;
}
// Kept after the first call, so the parsing loops time parsing and not the writing of their input.
const std::string& json() {
  static const std::string j = serde::to_json(state());
  return j;
}
const std::string& text() {
  static const std::string t = serde::to_text(state()).value();
  return t;
}

void StateToJson(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(serde::to_json(state()));
  // The state never changes, so each pass writes as many bytes as the kept string holds;
  // iterations times that size gives the total behind the MB/s figure.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * json().size()));
}
BENCHMARK(StateToJson)->Unit(benchmark::kMillisecond);

void StateFromJson(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(serde::from_json<proto::MixerState>(json()));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * json().size()));
}
BENCHMARK(StateFromJson)->Unit(benchmark::kMillisecond);

void StateToText(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(serde::to_text(state()));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text().size()));
}
BENCHMARK(StateToText)->Unit(benchmark::kMillisecond);

void StateFromText(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(serde::from_text<proto::MixerState>(text()));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text().size()));
}
BENCHMARK(StateFromText)->Unit(benchmark::kMillisecond);

void NlohmannParseSnapshot(benchmark::State& st) {
  // This builds a generic JSON tree and stops there, while StateFromJson also fills the typed
  // state.
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(json()));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * json().size()));
}
BENCHMARK(NlohmannParseSnapshot)->Unit(benchmark::kMillisecond);

void StateCopy(benchmark::State& st) {
  for (auto _ : st) {
    // The copy lives inside the loop, so its destruction is timed too.
    proto::MixerState copy = state();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(StateCopy)->Unit(benchmark::kMicrosecond);

void StateEqual(benchmark::State& st) {
  // A separate object with equal contents: no early difference can end the comparison.
  const proto::MixerState copy = state();
  for (auto _ : st) benchmark::DoNotOptimize(copy == state());
}
BENCHMARK(StateEqual)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
