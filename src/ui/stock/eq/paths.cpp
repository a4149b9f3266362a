// The EQ graph's curve set: the sum, the air, the shaping, the cuts, each band with its
// gradient stops and each dynamic band's region and live curve.
#include <algorithm>
#include <cmath>

#include "src/ui/stock/eq/eq.hpp"
#include "src/ui/stock/graph.hpp"
#include "src/uikit/text/text.hpp"
#include "strip-dsp/src/design.hpp"

namespace ui::stock {

namespace params = strip_dsp::params;
namespace design = strip_dsp::design;

// Counts the calls of EqPaths::of on the calling thread, cached or not. The reference lets a
// caller read the count or set it back; being thread_local, it never mixes in the calls of another
// thread.
std::size_t& EQ_PATHS_COMPUTED() {
  thread_local std::size_t n = 0;
  return n;
}

namespace {

// An EQ that is itself on but has every band, cut, shaping and air switched off. Callers switch on
// the one part they want, so the plotted curve is that part alone.
params::Eq display() {
  params::Eq d;
  for (auto& b : d.bands) b.on = false;
  d.low_cut.on = d.high_cut.on = d.shaping.on = d.atmos.on = false;
  d.on = true;
  return d;
}

// Takes the band by value because it is forced on: a band that is off still needs its curve. It
// goes in slot 0 whatever its real index, as nothing else in the EQ is on.
std::vector<Point> band_points(params::Band b, double fs, double range) {
  auto d = display();
  b.on = true;
  d.bands[0] = b;
  return eq_points(d, fs, range);
}

std::vector<std::pair<double, double>> stops_of(const std::vector<Point>& pts) {
  std::vector<std::pair<double, double>> out;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const auto [x, y] = pts[i];
    // Opacity grows with the distance from the zero line at 0.5 and is full from 0.04 on: a y of
    // 0.48 gives 0.5.
    const double u = std::min(std::abs(y - 0.5) / 0.04, 1.0);
    // The comparison is with the last stop kept, not the last point, so a slow drift still earns a
    // stop once it adds up to 0.05. Testing i == 0 first keeps back() off an empty vector.
    if (i == 0 || i + 1 == pts.size() || std::abs(u - out.back().second) >= 0.05)
      out.emplace_back(x, u);
  }
  return out;
}

// The points of one band's curve, those far enough from 0 dB, each run its own subpath.
std::string live_text(const std::vector<Point>& pts) {
  std::string out;
  bool taken = false;
  for (const auto& [x, y] : pts) {
    // Near the zero line the run is broken, and the next point far enough out starts again with M.
    // A curve that never leaves the line gives an empty text.
    if (std::abs(y - 0.5) < 0.006) {
      taken = false;
      continue;
    }
    out += taken ? " L " : " M ";
    taken = true;
    out += text::fixed(x * 1000, 1);
    out += ' ';
    out += text::fixed(y * 1000, 1);
  }
  return out;
}

// One band's curve (when drawn) and its dynamic region and live curve (when it has them).
std::pair<std::optional<BandCurve>, std::optional<DynCurve>> band_curves(const params::Band& b,
                                                                         std::size_t i, bool drawn,
                                                                         bool shape, double fs,
                                                                         double range) {
  std::pair<std::optional<BandCurve>, std::optional<DynCurve>> out;
  std::vector<Point> pts;
  if (drawn) {
    pts = band_points(b, fs, range);
    out.first = BandCurve{path(pts), stops_of(pts), i, b.on};
  }
  // The region is for bells alone and is left out while the shaping is picked; a curve already put
  // in out.first is still returned.
  if (shape || b.kind != params::BandKind::Bell || !b.dynamic.on) return out;
  const double B = b.gain_db;
  // B is the gain at rest and C the gain at full action: 3 dB with a 3 dB cut gives 0.
  const double C =
      eq_ops::boosts(b.dynamic.direction) ? B + b.dynamic.range_db : B - b.dynamic.range_db;
  // The live curve is drawn at the larger of the two gains by size, so B / D stays within -1 and
  // 1. D is 0 only when both are 0, and returning then avoids the division below.
  const double D = std::abs(C) >= std::abs(B) ? C : B;
  if (D == 0) return out;
  if (!drawn) pts = band_points(b, fs, range);
  auto at = [&](double g) {
    auto c = b;
    c.gain_db = g;
    return band_points(c, fs, range);
  };
  // The region runs along the resting curve and back along the full one. Reversing the points and
  // turning the leading M into L makes both a single closed outline.
  auto full = at(C);
  std::reverse(full.begin(), full.end());
  auto back = path(full);
  if (!back.empty()) back[0] = 'L';
  DynCurve dc;
  dc.fill = path(pts) + " " + back + " Z";
  dc.live = live_text(D == B ? pts : at(D));
  dc.band = i;
  // Both are factors of the curve drawn at D. With B 3, C 0 and a range of 12, D is 3, from is 1
  // and to is 1.5 * -3 / 3 = -1.5. The floor of 0.1 keeps a zero range from dividing by 0.
  dc.from = B / D;
  dc.to = 18 / std::max(std::abs(range), 0.1) * (C - B) / D;
  dc.off = b.on ? "" : " off";
  out.second = std::move(dc);
  return out;
}

}  // namespace

EqPaths EqPaths::of(const params::Eq& live, double range, double fs, const EqPick& pick,
                    const std::optional<params::Band>& air_band, EqCurveCache* parts) {
  ++EQ_PATHS_COMPUTED();
  EqPaths out;
  // The sum is taken from a copy that is forced on, so a bypassed EQ still shows its curve.
  auto whole = live;
  whole.on = true;
  out.sum = path(chain_points(
      design::EqChain::with_air(design::EqChain(whole, fs), live.atmos.on, true, air_band, fs), fs,
      range));
  const bool shape = pick.kind == EqPick::Shape;
  if (live.shaping.on || shape) {
    auto d = display();
    d.shaping = live.shaping;
    d.shaping.on = true;
    out.shape = path(eq_points(d, fs, range));
  }
  if (air_band)
    out.air = path(chain_points(
        design::EqChain::with_air(design::EqChain(display(), fs), true, true, air_band, fs), fs,
        range));
  if (live.low_cut.on) {
    auto d = display();
    d.low_cut = live.low_cut;
    out.low = path(eq_points(d, fs, range));
  }
  if (live.high_cut.on) {
    auto d = display();
    d.high_cut = live.high_cut;
    out.high = path(eq_points(d, fs, range));
  }
  for (std::size_t i = 0; i < live.bands.size(); ++i) {
    const auto& b = live.bands[i];
    // A band that is off is drawn only while picked; one that is on is drawn unless the shaping is
    // picked.
    const bool drawn = (b.on && !shape) || (!b.on && pick.is_band() && pick.band == i);
    if (parts) {
      const auto& e = parts->bands[i];
      // The entry must match every input of band_curves; the index is the slot itself. A new input
      // there has to be compared here too, or an outdated curve would be reused.
      if (e && e->band == b && e->fs == fs && e->range == range && e->drawn == drawn &&
          e->shape == shape) {
        if (e->curve) out.bands.push_back(*e->curve);
        if (e->dyn) out.dyns.push_back(*e->dyn);
        continue;
      }
    }
    auto [curve, dyn] = band_curves(b, i, drawn, shape, fs, range);
    // The curves are copied into the result before the cache entry below takes them by move; the
    // other order would push emptied ones.
    if (curve) out.bands.push_back(*curve);
    if (dyn) out.dyns.push_back(*dyn);
    if (parts)
      parts->bands[i] =
          EqCurveCache::Entry{b, fs, range, drawn, shape, std::move(curve), std::move(dyn)};
  }
  return out;
}

}  // namespace ui::stock
