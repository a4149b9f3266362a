// Throughput of the record layer on a ~1 MB document of strip-like records, typed, in both
// notations; and, on the same JSON bytes, the parse-only throughput of nlohmann::json and of
// simdjson's DOM, with the ratios printed at the end.

#include <benchmark/benchmark.h>

#include <simdjson.h>
#include <array>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "src/serde/serde.hpp"

namespace doc {

enum class Kind { LowShelf, Bell, HighShelf, Notch };
CV_ENUM(Kind, LowShelf, Bell, HighShelf, Notch)

struct Band {
  bool on = true;
  Kind kind = Kind::Bell;
  float hz = 1000;
  float gain_db = 0;
  float q = 0.707f;
  // Empty unless set, so a reader has to tell a missing value from 0 dB.
  std::optional<float> dyn_db;
};
CV_RECORD(Band, on, kind, hz, gain_db, q, dyn_db)

namespace route {
struct Off {};
CV_UNIT(Off)
struct Strip {
  // Unlike the outer Strip, this is only a reference by id. make() stores id + 1 here, so the last
  // strip points at an id the document doesn't hold; nothing here looks it up.
  std::uint32_t id = 0;
};
CV_NEWTYPE(Strip, id)
struct Port {
  std::string device;
  std::uint16_t channel = 0;
};
CV_TUPLE(Port, device, channel)
struct Bus {
  std::uint8_t number = 0;
  bool pre = false;
  float level_db = 0;
};
CV_RECORD(Bus, number, pre, level_db)
}  // namespace route

// Inheriting the variant's constructors lets make() write Route{route::Off{}}. A default Route
// holds Off, the first alternative, so the order of the list matters.
struct Route : std::variant<route::Off, route::Strip, route::Port, route::Bus> {
  using variant::variant;
};
CV_VARIANT(Route)

struct Strip {
  std::uint32_t id = 0;
  std::string name;
  // Nine bands in each strip, whatever it uses, so the bands add the same number of records per
  // strip.
  std::array<Band, 9> bands{};
  std::optional<std::uint8_t> color;
  std::vector<Route> routes;
  float fader_db = 0;
  float pan = 0;
  std::vector<std::optional<std::uint32_t>> slots;
  std::pair<bool, float> gate{false, -40.0f};
};
CV_RECORD(Strip, id, name, bands, color, routes, fader_db, pan, slots, gate)

struct Doc {
  std::string title;
  std::vector<Strip> strips;
};
CV_RECORD(Doc, title, strips)

Doc make(std::size_t json_bytes) {
  // Every value below comes from the strip's id and the band's index, with no random source, so
  // each run measures the same document.
  Doc d;
  d.title = "Synthetic session";
  // Each check writes the whole document so far, so the time to build grows faster than its size.
  // Strips come in batches of 16, and the result passes json_bytes by less than one batch.
  for (std::uint32_t i = 0; serde::to_json(d).size() < json_bytes; ++i) {
    for (std::uint32_t k = 0; k < 16; ++k) {
      // Ids run on without gaps across batches: i = 2, k = 3 gives 35.
      const std::uint32_t id = i * 16 + k;
      Strip s;
      s.id = id;
      // Every third name holds characters outside ASCII, so the string paths meet multi-byte text
      // too.
      s.name = "Vocal " + std::to_string(id) + (id % 3 ? "" : " — Bühne links");
      for (std::size_t b = 0; b < s.bands.size(); ++b) {
        auto& band = s.bands[b];
        // The 4 must not exceed the number of Kind enumerators, or the cast yields values without
        // a name.
        band.kind = static_cast<Kind>((id + b) % 4);
        // The band sets the octave and the id detunes it: strip 0 runs from 31.25 Hz to 8000 Hz in
        // band 8, and strip 100 has 2.3 times those values. Nothing caps the result to an audible
        // range.
        band.hz = 31.25f * static_cast<float>(1u << (b % 10)) * (1.0f + 0.013f * id);
        // Runs from -12 to about 11.3 dB; id 1, band 2 gives step 9, so -8.67 dB.
        band.gain_db = -12.0f + 0.37f * static_cast<float>((id * 7 + b) % 64);
        band.q = 0.5f + 0.1f * static_cast<float>(b);
        if ((id + b) % 5 == 0) band.dyn_db = -6.25f;
      }
      if (id % 2) s.color = static_cast<std::uint8_t>(id % 24);
      // One route of each alternative, so every strip takes the writer and reader through all
      // four.
      s.routes = {Route{route::Port{"Audio Interface " + std::to_string(id % 4),
                                    static_cast<std::uint16_t>(id % 64)}},
                  Route{route::Strip{id + 1}},
                  Route{route::Bus{static_cast<std::uint8_t>(id % 8), true, -3.0f}},
                  Route{route::Off{}}};
      s.fader_db = -0.1f * static_cast<float>(id % 900);
      // 21 steps from -1.0 to 1.0: id % 21 = 10 is the centre.
      s.pan = static_cast<float>(id % 21) / 10.0f - 1.0f;
      s.slots = {id, std::nullopt, id + 2, std::nullopt};
      s.gate = {id % 2 == 0, -40.0f - static_cast<float>(id % 20)};
      d.strips.push_back(std::move(s));
    }
  }
  return d;
}

const Doc& document() {
  // Built on the first call and kept to the end of the run, so the references handed out stay
  // valid and all benchmarks share one document.
  static const Doc d = make(1 << 20);
  return d;
}
const std::string& json() {
  static const std::string s = serde::to_json(document());
  return s;
}
const std::string& pretty() {
  static const std::string s = serde::to_text(document()).value();
  return s;
}
const std::string& compact() {
  static const std::string s = serde::to_text(document(), serde::Layout::Compact).value();
  return s;
}

}  // namespace doc

namespace {

void JsonWrite(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(serde::to_json(doc::document()));
  // Total bytes over all iterations, which the library divides by the measured time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc::json().size()));
}
BENCHMARK(JsonWrite)->Unit(benchmark::kMillisecond);

void JsonRead(benchmark::State& state) {
  for (auto _ : state) {
    auto d = serde::from_json<doc::Doc>(doc::json());
    if (!d) state.SkipWithError(d.error().c_str());
    // d is destroyed inside the iteration, so the time includes freeing the document as well as
    // reading it.
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc::json().size()));
}
BENCHMARK(JsonRead)->Unit(benchmark::kMillisecond);

void TextWritePretty(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(serde::to_text(doc::document()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc::pretty().size()));
}
BENCHMARK(TextWritePretty)->Unit(benchmark::kMillisecond);

void TextReadPretty(benchmark::State& state) {
  for (auto _ : state) {
    auto d = serde::from_text<doc::Doc>(doc::pretty());
    if (!d) state.SkipWithError(d.error().c_str());
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc::pretty().size()));
}
BENCHMARK(TextReadPretty)->Unit(benchmark::kMillisecond);

void TextWriteCompact(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(serde::to_text(doc::document(), serde::Layout::Compact));
  // Counted in compact bytes, not JSON bytes: at equal time per document, the shorter notation
  // shows the lower byte rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc::compact().size()));
}
BENCHMARK(TextWriteCompact)->Unit(benchmark::kMillisecond);

void TextReadCompact(benchmark::State& state) {
  for (auto _ : state) {
    auto d = serde::from_text<doc::Doc>(doc::compact());
    if (!d) state.SkipWithError(d.error().c_str());
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc::compact().size()));
}
BENCHMARK(TextReadCompact)->Unit(benchmark::kMillisecond);

void NlohmannParse(benchmark::State& state) {
  // parse() throws on bad input, so there is no result to check here.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(doc::json()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc::json().size()));
}
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);

void SimdjsonDomParse(benchmark::State& state) {
  // Kept across iterations, so its buffers are reused. Each result points into the parser and is
  // valid only until the next parse.
  simdjson::dom::parser parser;
  // simdjson may read past the end of its input, so it needs spare bytes there; this copy is made
  // once, outside the timing.
  const simdjson::padded_string padded(doc::json());
  for (auto _ : state) {
    auto result = parser.parse(padded);
    if (result.error()) state.SkipWithError("simdjson refused the document");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc::json().size()));
}
BENCHMARK(SimdjsonDomParse)->Unit(benchmark::kMillisecond);

// Typed JSON reading against the parse-only readers.
void lines(ratios::Figures& f) {
  auto& ns_ = f.real;
  const auto ratio = [&](const char* a, const char* b) {
    // count() comes first because operator[] would add a missing name. A benchmark left out by a
    // filter just prints no ratio.
    if (!ns_.count(a) || !ns_.count(b) || ns_[a] == 0) return;
    // Throughput is the inverse of time, so the times are swapped: a at 2 ms and b at 10 ms print
    // 5.00.
    std::printf("%s throughput / %s throughput: %.2f\n", a, b, ns_[b] / ns_[a]);
  };
  std::printf("document: %zu bytes JSON, %zu pretty text, %zu compact text\n", doc::json().size(),
              doc::pretty().size(), doc::compact().size());
  ratio("JsonRead", "NlohmannParse");
  ratio("JsonRead", "SimdjsonDomParse");
  // The two inputs differ in length, so this compares documents per second, not bytes per second.
  ratio("TextReadCompact", "NlohmannParse");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows; whatever is left ends the run before anything is
  // measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratios::Reporter reporter(lines);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
