// The EQ graph's grips: each band's two-axis handle with its Q on the wheel, the shaping
// filter's plateau and knee handles, and the page's set of them with the EQ they make. Their
// callbacks keep their identity across renders and are re-bound to each render's values.
#include <algorithm>
#include <cmath>

#include "src/ui/stock/eq/eq.hpp"
#include "src/ui/stock/graph.hpp"

namespace ui::stock {

using namespace ui::vdom;
namespace params = strip_dsp::params;
using rotary::Scale;

namespace {
// A callback held by the component, its body replaced by this render's.
template <class Sig, class F>
const Callback<Sig>& use_bound(F&& f) {
  // The hook keeps the callback made on the first render. `fresh` wraps this render's lambda and
  // `repoint` redirects the held one to it, so a drag begun under an earlier render still reaches
  // the current captures. The reference returned is to the hook's own slot. Like other hooks, this
  // must run in the same order on each render.
  auto& held = use_hook<Callback<Sig>>([] { return Callback<Sig>(); });
  Callback<Sig> fresh(std::forward<F>(f));
  held.repoint(fresh);
  return held;
}
}  // namespace

BandGrip use_band_grip(const connection::Engine& engine, proto::StripId strip, std::size_t index,
                       const BandGripIn& in) {
  // Both axes arrive together and go out as one edit, so a diagonal drag does not send frequency
  // and gain separately. `y` is the negated gain, since screen coordinates grow downwards: y = -6
  // stores +6 dB.
  const auto& move = use_bound<void(double, double)>([engine, strip, index](double x, double y) {
    (void)edit_band(engine, strip, index, [x, y](params::Band& b) {
      b.hz = x;
      b.on = true;
      // A notch moves only sideways; its stored gain stays for when the band becomes another kind.
      if (b.kind != params::BandKind::Notch) b.gain_db = -y;
    });
  });
  // Empty because `move` already writes the frequency, and the reset of the whole band goes
  // through `gain_change`.
  const auto& freq_change = use_bound<void(double)>([](double) {});
  // A return to defaults: the whole band as a fresh EQ has it.
  const auto& gain_change = use_bound<void(double)>([engine, strip, index](double) {
    (void)edit_band(engine, strip, index,
                    [index](params::Band& b) { b = params::Eq{}.bands[index]; });
  });
  // Unlike a move of the handle, a change of Q leaves the band's switch as it is.
  const auto& q_change = use_bound<void(double)>([engine, strip, index](double v) {
    (void)edit_band(engine, strip, index, [v](params::Band& b) { b.q = v; });
  });
  const auto& press = use_bound<void()>([pick = in.pick, index] {
    if (!(pick.peek() == EqPick::of_band(index))) pick.set(EqPick::of_band(index));
  });
  const auto& b = in.band;
  const bool shelf = b.kind == params::BandKind::LowShelf || b.kind == params::BandKind::HighShelf;
  const auto freq = rotary::use_knob(Scale{1000.0, 20, 20000, 1, true},
                                     rotary::sweep::Horizontal{in.width}, freq_change, b.hz);
  // The full 36 dB spans the travel: at 18.75 px per dB that is 675 px, so 15 px make 0.8 dB. A
  // shelf's handle sits at half its gain, so its travel is halved to keep the handle under the
  // pointer.
  const auto gain = rotary::use_knob(
      Scale{0.0, -18, 18, 0.1, false},
      rotary::sweep::Vertical{36 * in.px_per_db * (shelf ? 0.5 : 1.0)}, gain_change, -b.gain_db);
  const auto q =
      rotary::use_knob(Scale{1.0, 0.3, 10, 0.01, true}, rotary::sweep::Free{}, q_change, b.q);
  // Q is handed out twice: inside the grip for the wheel, and by itself for `live_eq` to read.
  return BandGrip{rotary::Grip{freq, q, std::pair{gain, move}, press}, q};
}

rotary::Knob use_plateau_knob(proto::StripId strip, std::size_t index, double gain_db,
                              double travel) {
  const auto change = use_plateau(strip, index);
  return rotary::use_knob(Scale{0.0, -12, 12, 0.1, false}, rotary::sweep::Vertical{travel}, change,
                          -gain_db);
}

rotary::Knob use_knee(const connection::Engine& engine, proto::StripId strip, std::size_t index,
                      const params::Shaping& shaping, double width) {
  const auto& change = use_bound<void(double)>([engine, strip, index](double v) {
    (void)edit_shaping(engine, strip, [index, v](params::Shaping& s) {
      s.on = true;
      s.hz[index] = v;
    });
  });
  // The bounds follow the neighbouring knees, so the sweep covers just the part of the width
  // between them and the knee keeps pace with the pointer.
  const auto [lo, hi] = knee_bounds(shaping, index);
  return rotary::use_knob(Scale{std::nullopt, lo, hi, 1, true},
                          rotary::sweep::Horizontal{width * (x_of(hi) - x_of(lo))}, change,
                          shaping.hz[index]);
}

// Each knob is a hook, so the loops have fixed counts and nothing here is skipped for a band or
// cut that is off.
EqKnobs use_eq_knobs(const connection::Engine& engine, proto::StripId strip, const params::Eq& eq,
                     rx::Signal<EqPick> pick, const EqPick& now, double width, double px_per_db) {
  std::vector<BandGrip> grips;
  grips.reserve(params::kBands);
  for (std::size_t i = 0; i < params::kBands; ++i)
    grips.push_back(
        use_band_grip(engine, strip, i, BandGripIn{eq.bands[i], pick, width, px_per_db}));
  const auto range = rotary::use_knob(
      Scale{std::nullopt, -18, 18, 0.1, false}, rotary::sweep::Vertical{36 * px_per_db},
      Callback<void(double)>([engine, strip, pick](double v) {
        // One range knob serves all bands. The pick is read when the callback runs, not when it
        // was made, so the edit goes to the band picked at that moment.
        const auto current = pick.peek();
        if (!current.is_band()) return;
        (void)edit_band(engine, strip, current.band,
                        [v](params::Band& b) { eq_ops::range_handle(b, v); });
      }),
      range_value(now, eq));
  const auto bounds = cut_bounds(eq);
  const auto cut_knob = [&](bool low) {
    // Each cut's inner limit comes from `cut_bounds`. The travel is the limits' share of the
    // plot's three decades: 20 Hz to 2 kHz is two of them, about 667 px of a 1000 px plot.
    const double lo = low ? 20 : bounds.hc_min, hi = low ? bounds.lc_max : bounds.hc_max;
    return rotary::use_knob(
        Scale{std::nullopt, lo, hi, 1, true},
        rotary::sweep::Horizontal{width * (std::log10(hi / 20) - std::log10(lo / 20)) / 3},
        Callback<void(double)>([engine, strip, low](double v) {
          (void)edit_cut(engine, strip, low, [v](params::Cut& c) {
            c.on = true;
            c.hz = v;
          });
        }),
        low ? eq.low_cut.hz : eq.high_cut.hz);
  };
  const auto low_cut = cut_knob(true);
  const auto high_cut = cut_knob(false);
  std::vector<rotary::Knob> plateaus, knees;
  for (std::size_t i = 0; i < 5; ++i)
    plateaus.push_back(use_plateau_knob(strip, i, eq.shaping.gain_db[i], 24 * px_per_db));
  for (std::size_t i = 0; i < 4; ++i)
    knees.push_back(use_knee(engine, strip, i, eq.shaping, width));
  return EqKnobs{std::move(grips), range, low_cut, high_cut, std::move(plateaus), std::move(knees)};
}

// Works on a copy and sends nothing. The knobs must come from `use_eq_knobs`, as the indexing
// relies on its counts and order.
params::Eq live_eq(const params::Eq& eq, const EqKnobs& k, const EqPick& pick) {
  params::Eq live = eq;
  for (std::size_t i = 0; i < params::kBands; ++i) {
    auto& b = live.bands[i];
    b.hz = live_value(k.grips[i].grip.knob);
    // `second->first` is the gain knob, which `use_band_grip` always fills in; the minus undoes
    // its negation.
    if (b.kind != params::BandKind::Notch) b.gain_db = -live_value(k.grips[i].grip.second->first);
    b.q = live_value(k.grips[i].q);
  }
  // Applied only during a drag: at rest the knob reads 0 for a band whose dynamic EQ is off, and
  // that would overwrite the stored range with the 0.5 dB minimum.
  if (pick.is_band() && k.range.drag.get()) {
    const double v = live_value(k.range);
    auto& b = live.bands[pick.band];
    eq_ops::range_handle(b, v);
    // Writes the magnitude again after `range_handle`, limited but not rounded here: v = -4.53
    // gives 4.53, v = 0.2 gives 0.5.
    b.dynamic.range_db = std::clamp(std::abs(v), 0.5, 18.0);
  }
  live.low_cut.hz = live_value(k.low_cut);
  live.high_cut.hz = live_value(k.high_cut);
  for (std::size_t i = 0; i < 5; ++i) live.shaping.gain_db[i] = -live_value(k.plateaus[i]);
  for (std::size_t i = 0; i < 4; ++i) live.shaping.hz[i] = live_value(k.knees[i]);
  return live;
}

}  // namespace ui::stock
