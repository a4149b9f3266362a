#pragma once
// What a process test heard from an engine's output, cycle by cycle: between rising zero
// crossings (interpolated), each cycle's length in frames and its peak. Medians of a second
// and more of cycles tell a route's frequency and level through the gaps a starved follower
// ring leaves; how often it is starved is a matter of the machine's load, but each gap must be
// one the engines counted (broken_runs, breaks_needed).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine::net::test {

// The follower and receive rings bridge about 2 ms of a thread held off: a stall probe held up
// twice that while the cycles were heard marks a starved run.
inline constexpr std::uint64_t kRingStallBoundUs = 4000;

struct Cycles {
  std::vector<double> periods, peaks;
  bool found = false;  // anything above the silence
};

// From `lead` frames after the first sample above 0.1 to `tail` frames before the last.
inline Cycles cycles(const std::vector<float>& x, std::size_t lead, std::size_t tail) {
  Cycles c;
  const auto loud = [](float v) { return std::fabs(v) > 0.1f; };
  const auto first = std::find_if(x.begin(), x.end(), loud);
  if (first == x.end()) return c;
  c.found = true;
  const std::size_t from = static_cast<std::size_t>(first - x.begin()) + lead;
  const std::size_t last =
      x.size() - static_cast<std::size_t>(std::find_if(x.rbegin(), x.rend(), loud) - x.rbegin());
  const std::size_t to = last > tail ? last - tail : 0;
  double at_last = -1;
  float peak = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    peak = std::max(peak, std::fabs(x[i]));
    if (!(x[i - 1] < 0 && x[i] >= 0)) continue;
    const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
    if (at_last >= 0) {
      c.periods.push_back(at - at_last);
      c.peaks.push_back(peak);
    }
    at_last = at;
    peak = 0;
  }
  return c;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The peaks of the cycles within half a frame of `period`: the route's level where the sine
// arrived unbroken, apart from the gaps and fade-ins a held-off thread leaves.
inline std::vector<double> whole_peaks(const Cycles& c, double period) {
  std::vector<double> out;
  for (std::size_t k = 0; k < c.periods.size(); ++k)
    if (std::fabs(c.periods[k] - period) < 0.5) out.push_back(c.peaks[k]);
  return out;
}

// The share of cycles within half a frame of `period` and 0.02 of `level`.
inline double whole_share(const Cycles& c, double period, double level) {
  std::size_t whole = 0;
  for (std::size_t k = 0; k < c.periods.size(); ++k)
    whole += std::fabs(c.periods[k] - period) < 0.5 && std::fabs(c.peaks[k] - level) < 0.02;
  return c.periods.empty() ? 0 : static_cast<double>(whole) / static_cast<double>(c.periods.size());
}

// Whether a cycle is part of a gap rather than of the sine: shorter than half its period (no
// sine crosses zero that soon) or under a twentieth of its level. A gap is not exact silence:
// the converter's tail and the strip's filters leave a residue far below the level that
// crosses zero every few frames, so the longer a gap lasts, the more such "cycles" it has.
inline bool in_gap(double cycle, double peak, double period, double level) {
  return cycle < period / 2 || peak < level / 20;
}

// The runs of consecutive cycles that are not whole (within half a frame of `period` and 0.02
// of `level`), each as its length in cycles, with each stretch of a gap counted as one cycle
// however long it lasts: what a break leaves is then the same in every build, however long a
// slower build holds the threads up.
inline std::vector<std::size_t> broken_runs(const Cycles& c, double period, double level) {
  std::vector<std::size_t> runs;
  std::size_t run = 0;
  bool gap = false;
  for (std::size_t k = 0; k <= c.periods.size(); ++k) {
    const bool whole = k < c.periods.size() && std::fabs(c.periods[k] - period) < 0.5 &&
                       std::fabs(c.peaks[k] - level) < 0.02;
    if (!whole && k < c.periods.size()) {
      const bool here = in_gap(c.periods[k], c.peaks[k], period, level);
      if (!(here && gap)) ++run;
      gap = here;
    } else if (run != 0) {
      runs.push_back(run);
      run = 0;
      gap = false;
    }
  }
  return runs;
}

// How many counted breaks the runs need at least: a break (a ring run dry and re-centred, a
// packet concealed) leaves one gap however long it lasts (one cycle in broken_runs), then the
// fade back in: at most `per_break` broken cycles in a row.
inline std::uint64_t breaks_needed(const std::vector<std::size_t>& runs, std::size_t per_break) {
  std::uint64_t n = 0;
  for (const std::size_t r : runs) n += (r + per_break - 1) / per_break;
  return n;
}

}  // namespace engine::net::test
