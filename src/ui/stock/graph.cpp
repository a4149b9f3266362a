/*
 * Turns audio parameters into points and points into path text. The curve functions compute a
 * level in dB per frequency or input level and flip it, since y grows downwards; the caller can
 * hand the result to path(). They keep no state between calls. The plateau functions go the other
 * way, from a grip's new value to a change in a strip's shaping record.
 */
#include "src/ui/stock/graph.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "src/uikit/text/text.hpp"
#include "strip-dsp/src/design.hpp"

namespace ui::stock {

using strip_dsp::params::GateMode;

double x_of(double hz) {
  // Three decades separate 20 Hz from 20 kHz, hence the 3: 200 Hz lands at 1/3. Zero has no finite
  // logarithm, so hz must be positive.
  return std::log10(hz / 20.0) / 3.0;
}

std::string path(std::span<const Point> points) {
  std::string out;
  out.reserve(points.size() * 16);
  bool first = true;
  for (const auto& [x, y] : points) {
    out += first ? "M " : " L ";
    first = false;
    out += text::fixed(x * 1000, 1);
    out += ' ';
    out += text::fixed(y * 1000, 1);
  }
  return out;
}

std::vector<double> freqs(int first, int last) {
  std::vector<double> out;
  for (int i = first; i <= last; ++i)
    out.push_back(20.0 * std::pow(1000.0, static_cast<double>(i) / 240.0));
  return out;
}

std::vector<Point> shelf_points(double fc, double cut_db, std::span<const double> fs) {
  constexpr double kTop = 21600.0;
  const double c = std::min(fc, kTop);
  const double tc = std::tan(std::numbers::pi * c / 48000.0);
  // Far above the corner the gain tends to a squared: a 12 dB cut gives about 0.25, which is −12
  // dB.
  const double a = std::pow(10.0, -cut_db / 40.0);
  std::vector<Point> out;
  out.reserve(fs.size());
  for (const double f0 : fs) {
    // The cap stays short of 24 kHz, where tan would blow up. The x below still uses f0, so points
    // past the cap keep their place.
    const double f = std::min(f0, kTop);
    const double r = std::tan(std::numbers::pi * f / 48000.0) / tc;
    const double level =
        20.0 * std::log10(std::hypot(1 - a * a * r * r, std::numbers::sqrt2 * a * r) /
                          std::hypot(1 - r * r, std::numbers::sqrt2 * r));
    out.emplace_back(x_of(f0), (2.0 - level) * 0.0625);
  }
  return out;
}

std::vector<Point> gate_points(const strip_dsp::params::Gate& g, bool closing, int first,
                               int last) {
  const double t = closing ? g.threshold_db - g.hysteresis_db : g.threshold_db;
  std::vector<Point> out;
  for (int i = first; i <= last; ++i) {
    const double in = i / 4.0 - 80.0;
    double change = 0;
    switch (g.mode) {
      case GateMode::Gate:
        change = in < t ? g.range_db : 0.0;
        break;
      case GateMode::Expander:
        // With threshold −40 and ratio 2, an input of −50 gets −10 dB; at −80 the slope asks for
        // −40, but a range of −30 stops it there. The outer min keeps a ratio below 1 from
        // boosting.
        change = in < t ? std::min(std::max(-(t - in) * (g.ratio - 1), g.range_db), 0.0) : 0.0;
        break;
      case GateMode::Ducker:
        change = in > t ? g.range_db : 0.0;
        break;
    }
    const double o = in + change + g.gain_db;
    out.emplace_back((in + 80.0) / 80.0, std::clamp(-o / 80.0, 0.0, 1.0));
  }
  return out;
}

std::vector<Point> chain_points(const strip_dsp::design::EqChain& chain, double fs,
                                double range_db) {
  const auto y_at = [&](double f) {
    const auto h = chain.response(f, fs);
    double m = h.real() * h.real() + h.imag() * h.imag();
    // The negated test matters: a NaN fails every comparison, so m < 1e-30 would let it through.
    // The floor amounts to −300 dB.
    if (!(m >= 1e-30)) m = 1e-30;  // below, and not a number
    const double y = 0.5 - 10.0 * std::log10(m) * 0.45 / range_db;
    if (y < -0.02) return -0.02;
    if (y > 1.02) return 1.02;
    return y;
  };
  std::vector<Point> out;
  out.reserve(241);
  for (int i = 0; i < 240; ++i) {
    const double f = 20.0 * std::pow(1000.0, static_cast<double>(i) / 240.0);
    out.emplace_back(x_of(f), y_at(f));
  }
  // The end is added by hand so that x is exactly 1.0, free of rounding from pow and log10.
  out.emplace_back(1.0, y_at(20000.0));
  return out;
}

std::vector<Point> eq_points(const strip_dsp::params::Eq& eq, double fs, double range_db) {
  return chain_points(strip_dsp::design::EqChain(eq, fs), fs, range_db);
}

app::console::Edit plateau_edit(std::size_t index, double v) {
  return [index, v](proto::Strip& s) {
    auto& shaping = s.section.eq.shaping;
    // Checked before switching the shaping on, so a bad index leaves that flag alone too.
    if (index >= shaping.gain_db.size()) return;
    shaping.on = true;
    shaping.gain_db[index] = -v;
  };
}

vdom::Callback<void(double)> use_plateau(proto::StripId strip, std::size_t index) {
  const auto& engine = vdom::use_context<connection::Engine>();
  // The callback is made once and holds its own copies of engine, strip and index from that first
  // call.
  return vdom::use_hook<vdom::Callback<void(double)>>([&] {
    return vdom::Callback<void(double)>([engine, strip, index](double v) {
      (void)app::console::edit_strip(engine, strip, plateau_edit(index, v));
    });
  });
}

}  // namespace ui::stock
