// One meter frame at console size (256 strips, 1024 connections, 16 spectra of 512 bins)
// through the meter feed's own writer, beside Boost.JSON building and writing the same numbers
// in the same shape; ui_bench prints the ratio.

#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <boost/json/src.hpp>

#include "src/ui/meter/meter.hpp"

namespace {

// The values depend only on the indexes, so both writers get the same numbers on every run. Ids
// start at 1, as `gains()` expects.
proto::Meters console_frame() {
  proto::Meters m;
  for (std::uint32_t i = 0; i < 256; ++i)
    m.strips.push_back({proto::StripId{i + 1}, {0.001f * static_cast<float>(i), 0.5f}});
  for (std::uint32_t i = 0; i < 1024; ++i)
    m.connections.push_back({proto::ConnId{i + 1}, {0.25f + 0.0001f * static_cast<float>(i), 0.125f}});
  for (std::uint32_t i = 0; i < 16; ++i) {
    proto::Spectrum s;
    s.stage = strip_dsp::params::Stage::Eq;
    for (std::uint32_t b = 0; b < 512; ++b) {
      // The modulo keeps bins between 0 and 240, so the cast to a byte loses nothing: with i = 0,
      // bin 35 gives 245 % 241 = 4. The different factors keep the two curves from being equal.
      s.pre.push_back(static_cast<std::uint8_t>((b * 7 + i) % 241));
      s.post.push_back(static_cast<std::uint8_t>((b * 5 + i) % 241));
    }
    m.spectra.push_back({proto::StripId{i + 1}, std::move(s)});
  }
  return m;
}

// Built on the first call and shared by both benchmarks from then on.
const proto::Meters& frame() {
  static const proto::Meters m = console_frame();
  return m;
}

// Has an entry for each connection id in the frame, 1 to 1024, which the lookup with `at` below
// relies on.
ui::meter::Gains gains() {
  ui::meter::Gains g;
  for (std::uint32_t i = 0; i < 1024; ++i) g[proto::ConnId{i + 1}] = 0.5f;
  return g;
}

void MeterFrameWriter(benchmark::State& state) {
  const auto g = gains();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // New for each frame, so nothing kept from an earlier one can shorten the work.
    ui::meter::Bands bands;
    auto text = ui::meter::frame_message(frame(), g, bands);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

namespace json = boost::json;

// Makes one entry, the key followed by a nested pair: "c7", 0.25, 0.125 becomes ["c7", [0.25,
// 0.125]].
json::array base(std::string key, float a, float b) {
  return json::array{json::value(std::move(key)), json::array{a, b}};
}

// The same bases (strips; each connection's c, m and s) and spectra, built and written.
void MeterFrameBoostJson(benchmark::State& state) {
  const auto g = gains();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto& m = frame();
    json::array bases;
    // Room for 256 + 3 * 1024 = 3328 entries, so the array does not grow while it is filled.
    bases.reserve(m.strips.size() + 3 * m.connections.size());
    for (const auto& [id, lv] : m.strips) bases.emplace_back(base(std::to_string(id.value), lv[0], lv[1]));
    for (const auto& [id, lv] : m.connections) {
      // The letter put before the number keeps a connection's three entries apart from each other
      // and from the strip with the same number. For levels 0.25 and 0.125 with gain 0.5, c holds
      // both levels, m holds 0.25 and 0, and s holds 0.125 and 0.0625.
      const auto n = std::to_string(id.value);
      bases.emplace_back(base("c" + n, lv[0], lv[1]));
      bases.emplace_back(base("m" + n, std::max(lv[0], lv[1]), 0));
      const float gain = g.at(id);
      bases.emplace_back(base("s" + n, lv[0] * gain, lv[1] * gain));
    }
    json::array spectra;
    for (const auto& [id, sp] : m.spectra) {
      json::array pre(sp.pre.begin(), sp.pre.end());
      json::array post(sp.post.begin(), sp.post.end());
      // The suffix can be fixed because `console_frame` gives each spectrum the Eq stage.
      spectra.emplace_back(json::array{json::value(std::to_string(id.value) + ":Eq"), std::move(pre), std::move(post)});
    }
    auto text = json::serialize(json::array{std::move(bases), std::move(spectra)});
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The size of the last text, reported by both benchmarks so that their output can be compared as
  // well as their time.
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(MeterFrameWriter)->Unit(::benchmark::kMicrosecond);
BENCHMARK(MeterFrameBoostJson)->Unit(::benchmark::kMicrosecond);
