// The plug-in picker per keystroke at 5,000 plug-in classes, typing "comp fab": its whole view
// (lower-casing every label, scoring, sorting) beside the same scoring over a per-instance
// cache of lower-cased labels; the ratio shows what the cache would save.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/ui/inserts/picker.hpp"

namespace {

using Entries = std::vector<std::pair<proto::InsertKind, std::string>>;

// Labels differ by their number. For n = 19 the words are at 19 % 16 = 3 and 19 / 16 = 1, giving
// "Compressor Echo 19". Thirty classes in a row share a bundle path, and one category in six is
// empty.
Entries classes() {
  const char* words[] = {"Tape", "Echo", "Fab", "Compressor", "Plate", "Reverb", "Vintage", "EQ",
                         "Chorus", "Gate", "Spring", "Limiter", "Tube", "Drive", "Room", "Hall"};
  const char* cats[] = {"Delay", "Dynamics", "Reverb", "EQ", "", "Modulation"};
  Entries out;
  for (int n = 0; n < 5000; ++n) {
    proto::insert::Vst3 v;
    v.path = "/Library/Audio/Plug-Ins/VST3/Bundle" + std::to_string(n / 30) + ".vst3";
    v.name = std::string(words[n % 16]) + " " + words[(n / 16) % 16] + " " + std::to_string(n);
    out.emplace_back(proto::InsertKind{std::move(v)}, cats[n % 6]);
  }
  return out;
}

const std::string kTyped = "comp fab";

void PickerPerKeystroke5000(::benchmark::State& state) {
  const auto e = classes();
  std::size_t i = 0;
  for (auto _ : state) {
    // The query grows by one character per iteration and starts again after the eighth: i = 0
    // gives "c", i = 4 gives "comp " with its trailing space, i = 8 gives "c" again. The reported
    // time is thus a mean over the prefixes.
    const auto v = ui::edit::picker_view(e, {}, false, kTyped.substr(0, 1 + i++ % kTyped.size()), std::nullopt);
    ::benchmark::DoNotOptimize(v.rows.size());
  }
}

void PickerCachedLabels5000(::benchmark::State& state) {
  const auto e = classes();
  // Runs parallel to `e`: `lowered[n]` belongs to `e[n]`, which is how a match finds its label
  // again. It is filled before the loop, so lower-casing the labels is not timed.
  std::vector<std::u32string> lowered;
  for (const auto& [k, c] : e) lowered.push_back(ui::edit::lower_points(k.label()));
  std::size_t i = 0;
  for (auto _ : state) {
    const auto words = ui::edit::query_words(kTyped.substr(0, 1 + i++ % kTyped.size()));
    std::vector<std::pair<std::uint64_t, std::size_t>> matches;
    for (std::size_t n = 0; n < lowered.size(); ++n)
      if (const auto s = ui::edit::match_score(lowered[n], words)) matches.emplace_back(*s, n);
    // Lower scores come first. The sort must be stable so that equal scores keep the order of `e`.
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> rows;
    for (const auto& [s, n] : matches) rows.push_back(e[n].first.label());
    ::benchmark::DoNotOptimize(rows.size());
  }
}

}  // namespace

BENCHMARK(PickerPerKeystroke5000)->Unit(::benchmark::kMicrosecond);
BENCHMARK(PickerCachedLabels5000)->Unit(::benchmark::kMicrosecond);
