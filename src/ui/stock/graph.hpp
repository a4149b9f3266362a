#pragma once
// The stock graphs' geometry: points in the unit square (x right, y down) drawn in a
// 1000 × 1000 view box, the path text of such points, and the curves the pages draw: the
// de-esser's shelf, the gate's transfer curve and an EQ record's response. The plateau edit
// of the shaping filter's grips lives here beside them.

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/vdom/vdom.hpp"
#include "strip-dsp/src/design.hpp"
#include "strip-dsp/src/params.hpp"

namespace ui::stock {

using Point = std::pair<double, double>;

// Where a frequency sits across the graphs: 20 Hz at 0, 20 kHz at 1.
double x_of(double hz);

// "M x y L x y …", each coordinate × 1000 with exactly one decimal (ties to even); the
// empty text for no points. Points outside the square are written as they are.
std::string path(std::span<const Point> points);

// 20 × 1000^(i / 240) Hz for each i of first..=last.
std::vector<double> freqs(int first, int last);
// The de-esser's high shelf at corner fc cutting c dB, at a fixed 48 kHz: +2 dB at the top,
// −14 dB at the bottom, 0 dB at y 0.125. Frequencies and fc above 21.6 kHz count as 21.6 kHz.
std::vector<Point> shelf_points(double fc, double cut_db, std::span<const double> freqs);

// The gate's transfer curve for input levels i / 4 − 80 dB, i in first..=last; `closing`
// draws it at the close threshold (threshold − hysteresis).
std::vector<Point> gate_points(const strip_dsp::params::Gate& gate, bool closing, int first,
                               int last);

// An EQ record's magnitude response at 241 log-spaced points, y = 0.5 − dB × 0.45 ÷ range,
// clamped to −0.02..1.02. A magnitude that is not a number counts as 1e−30 (the bottom), so
// no "nan" ever reaches a path.
std::vector<Point> eq_points(const strip_dsp::params::Eq& eq, double fs, double range_db);
// The same 241 points of a designed chain.
std::vector<Point> chain_points(const strip_dsp::design::EqChain& chain, double fs,
                                double range_db);

// The plateau grip's edit: plateau `index` (0..4) to −v dB and the shaping on; an index past
// the plateaus changes nothing.
app::console::Edit plateau_edit(std::size_t index, double v);
// A hook: the plateau grip's change callback for one strip and plateau.
vdom::Callback<void(double)> use_plateau(proto::StripId strip, std::size_t index);

}  // namespace ui::stock
