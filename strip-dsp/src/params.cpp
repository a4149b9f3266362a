/*
 * Repairs the values of a strip's parameters after they have been read, checks its processing
 * order and gives the parameter types their debug output. Section::sanitize walks the EQ,
 * compressor, gate, de-esser and saturation in place and hands each number to fix with its range
 * and repair value. Cuts, shaping crossovers and gate repair values depend on neighbouring fields,
 * so they go through helpers of their own. sane_order stands apart from sanitize, since a Section
 * holds no order.
 */
#include "strip-dsp/src/params.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>

// These types are the ones listed under CV_SERDE_EXTERN in params.hpp; the two lists have to stay
// matched.
CV_SERDE_INSTANTIATE(strip_dsp::params::Cut)
CV_SERDE_INSTANTIATE(strip_dsp::params::Shaping)
CV_SERDE_INSTANTIATE(strip_dsp::params::Atmos)
CV_SERDE_INSTANTIATE(strip_dsp::params::Dynamic)
CV_SERDE_INSTANTIATE(strip_dsp::params::Band)
CV_SERDE_INSTANTIATE(strip_dsp::params::Eq)
CV_SERDE_INSTANTIATE(strip_dsp::params::Comp)
CV_SERDE_INSTANTIATE(strip_dsp::params::Gate)
CV_SERDE_INSTANTIATE(strip_dsp::params::DeEsser)
CV_SERDE_INSTANTIATE(strip_dsp::params::Sat)
CV_SERDE_INSTANTIATE(strip_dsp::params::Section)
CV_SERDE_INSTANTIATE(strip_dsp::params::Stage)
CV_SERDE_INSTANTIATE(strip_dsp::params::Order)

namespace strip_dsp::params {

// ----- repair -----

namespace {

// NaN and infinities take the repair default, not the nearer bound; a value in range is
// kept bit for bit (-0.0 included).
void fix(double& x, double lo, double hi, double repair) {
  // This test comes first because NaN fails both comparisons below and would pass through
  // unchanged.
  if (!std::isfinite(x)) {
    x = repair;
  } else if (x < lo) {
    x = lo;
  } else if (x > hi) {
    x = hi;
  }
}

// An absent value stays absent, so repair never switches an optional filter on; a present NaN
// becomes the repair frequency rather than switching the filter off.
void fix(std::optional<double>& x, double lo, double hi, double repair) {
  if (x) fix(*x, lo, hi, repair);
}

// Repair values by band index, equal to the default bands of Eq; change both together.
constexpr std::array<double, kBands> kBandHz{120.0,  205.0,  350.0,  600.0, 1000.0,
                                             1700.0, 2900.0, 5000.0, 8500.0};
constexpr std::array<double, kBands> kBandQ{0.7, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.7};

// The lower bounds also keep out 0, which passes the remainder test. A slope of 18 is legal for
// Butterworth but not for LinkwitzRiley.
bool legal_slope(CutKind kind, std::uint8_t slope) {
  if (kind == CutKind::LinkwitzRiley) return slope >= 12 && slope <= 48 && slope % 12 == 0;
  return slope >= 6 && slope <= 48 && slope % 6 == 0;
}

void fix_cut(Cut& cut, double repair_hz, std::uint8_t repair_slope) {
  fix(cut.hz, 20.0, 20000.0, repair_hz);
  if (!legal_slope(cut.kind, cut.slope)) {
    // Slope and kind are replaced together: a LinkwitzRiley low cut at 18 becomes Butterworth at
    // 24.
    cut.slope = repair_slope;
    cut.kind = CutKind::Butterworth;
  }
}

// Crossovers of 500, 100, NaN and 30000 come out as 500, 500, 1000 and 20000. Since the one before
// is already within 20 to 20000, raising a value to it needs no further clamp.
void fix_shaping(Shaping& s) {
  for (double& g : s.gain_db) fix(g, -12.0, 12.0, 0.0);
  constexpr std::array<double, 4> repair{62.0, 250.0, 1000.0, 4000.0};
  fix(s.hz[0], 20.0, 20000.0, repair[0]);
  // The crossovers never descend, so every later one starts from the repaired one before.
  for (std::size_t i = 1; i < s.hz.size(); ++i) {
    const double prev = s.hz[i - 1];
    double& x = s.hz[i];
    if (!std::isfinite(x)) {
      x = std::max(prev, repair[i]);
    } else if (x < prev) {
      x = prev;
    } else if (x > 20000.0) {
      x = 20000.0;
    }
  }
  for (auto& slope : s.slope)
    if (slope != 6 && slope != 12 && slope != 18 && slope != 24) slope = 12;
}

struct GateRepair {
  double threshold_db, range_db, attack_ms, hold_ms, release_ms, hysteresis_db;
};

// These values replace only NaN and infinities; a finite value out of range goes to the nearer
// bound whatever the mode. A mode outside the enumerators gets the Gate values.
GateRepair gate_repair(GateMode mode) {
  switch (mode) {
    case GateMode::Expander:
      return {-40.0, -20.0, 1.0, 10.0, 100.0, 0.0};
    case GateMode::Ducker:
      return {-30.0, -12.0, 15.0, 500.0, 800.0, 0.0};
    case GateMode::Gate:
      break;
  }
  return {-35.0, -40.0, 0.2, 40.0, 150.0, 6.0};
}

}  // namespace

// Every repair value must lie inside the range beside it, or a second call would change the result
// of the first.
void Section::sanitize() {
  for (std::size_t b = 0; b < kBands; ++b) {
    Band& band = eq.bands[b];
    fix(band.hz, 20.0, 20000.0, kBandHz[b]);
    fix(band.gain_db, -18.0, 18.0, 0.0);
    fix(band.q, 0.3, 10.0, kBandQ[b]);
    Dynamic& d = band.dynamic;
    fix(d.threshold_db, -60.0, 0.0, -20.0);
    fix(d.ratio, 1.0, 10.0, 2.0);
    fix(d.attack_ms, 0.1, 200.0, 5.0);
    fix(d.release_ms, 5.0, 2000.0, 100.0);
    fix(d.range_db, 0.0, 18.0, 6.0);
  }
  fix_cut(eq.low_cut, 100.0, 24);
  fix_cut(eq.high_cut, 10000.0, 12);
  fix_shaping(eq.shaping);
  fix(eq.atmos.distance_m, 0.0, 300.0, 30.0);
  fix(eq.atmos.strength_pct, 0.0, 100.0, 100.0);
  fix(eq.mix, 0.0, 1.0, 1.0);
  fix(eq.gain_db, -24.0, 24.0, 0.0);
  // An unknown index is cleared, not clamped, as clamping would select the high cut.
  if (eq.listen && *eq.listen > kListenHighCut) eq.listen.reset();

  fix(comp.threshold_db, -60.0, 0.0, -18.0);
  // A ratio of 250 becomes 100 and still counts as infinite, while an actual infinity becomes 3.
  fix(comp.ratio, 1.0, 100.0, 3.0);
  fix(comp.knee_db, 0.0, 24.0, 6.0);
  fix(comp.attack_ms, 0.02, 200.0, 10.0);
  fix(comp.release_ms, 5.0, 3000.0, 150.0);
  fix(comp.link, 0.0, 1.0, 1.0);
  fix(comp.mix, 0.0, 1.0, 1.0);
  fix(comp.gain_db, -24.0, 24.0, 0.0);
  fix(comp.key_low_cut, 20.0, 20000.0, 100.0);
  fix(comp.key_high_cut, 20.0, 20000.0, 4000.0);

  const GateRepair g = gate_repair(gate.mode);
  fix(gate.threshold_db, -80.0, 0.0, g.threshold_db);
  fix(gate.range_db, -80.0, 0.0, g.range_db);
  fix(gate.ratio, 1.0, 10.0, 2.0);
  fix(gate.attack_ms, 0.05, 100.0, g.attack_ms);
  fix(gate.hold_ms, 0.0, 2000.0, g.hold_ms);
  fix(gate.release_ms, 5.0, 3000.0, g.release_ms);
  fix(gate.hysteresis_db, 0.0, 12.0, g.hysteresis_db);
  fix(gate.mix, 0.0, 1.0, 1.0);
  fix(gate.gain_db, -24.0, 24.0, 0.0);
  fix(gate.key_low_cut, 20.0, 20000.0, 100.0);
  fix(gate.key_high_cut, 20.0, 20000.0, 4000.0);

  fix(deess.mix, 0.0, 1.0, 1.0);
  fix(deess.gain_db, -24.0, 24.0, 0.0);
  fix(deess.amount_pct, 0.0, 100.0, 50.0);
  fix(deess.frequency_hz, 2000.0, 12000.0, 6500.0);

  fix(sat.amount_pct, 0.0, 100.0, 30.0);
  fix(sat.mix, 0.0, 1.0, 1.0);
  fix(sat.gain_db, -24.0, 24.0, 0.0);
  fix(sat.low_cut, 20.0, 20000.0, 100.0);
  fix(sat.high_cut, 20.0, 20000.0, 4000.0);
}

Order sane_order(Order order) {
  unsigned seen = 0;
  for (Stage s : order) {
    const auto i = static_cast<unsigned>(s);
    // Keeps an out-of-range stage value from setting a stray bit or shifting too far.
    if (i < kStages) seen |= 1u << i;
  }
  // With seven entries, all seven bits (127) can be set only if no stage repeats. Gate twice and
  // no Fader gives 63, hence the default order.
  return seen == (1u << kStages) - 1 ? order : kDefaultOrder;
}

// ----- debug forms -----

#define CV_PARAMS_SHOW_ENUM_(T)                     \
  std::ostream& operator<<(std::ostream& os, T v) { \
    return os << serde::to_debug(v);                \
  }
#define CV_PARAMS_SHOW_(T)                                 \
  std::ostream& operator<<(std::ostream& os, const T& v) { \
    return os << serde::to_debug(v);                       \
  }
// Each line defines an operator declared in params.hpp, so a type added there needs its line here
// to link.
CV_PARAMS_SHOW_ENUM_(CutKind)
CV_PARAMS_SHOW_ENUM_(Direction)
CV_PARAMS_SHOW_ENUM_(BandKind)
CV_PARAMS_SHOW_ENUM_(Detector)
CV_PARAMS_SHOW_ENUM_(GateMode)
CV_PARAMS_SHOW_ENUM_(Character)
CV_PARAMS_SHOW_ENUM_(Stage)
CV_PARAMS_SHOW_(Cut)
CV_PARAMS_SHOW_(Shaping)
CV_PARAMS_SHOW_(Atmos)
CV_PARAMS_SHOW_(Dynamic)
CV_PARAMS_SHOW_(Band)
CV_PARAMS_SHOW_(Eq)
CV_PARAMS_SHOW_(Comp)
CV_PARAMS_SHOW_(Gate)
CV_PARAMS_SHOW_(DeEsser)
CV_PARAMS_SHOW_(Sat)
CV_PARAMS_SHOW_(Section)
#undef CV_PARAMS_SHOW_
#undef CV_PARAMS_SHOW_ENUM_

}  // namespace strip_dsp::params
