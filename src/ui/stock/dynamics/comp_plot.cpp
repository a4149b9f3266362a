// The Compressor page's plot: the transfer curve, the scales, the side chain's filter
// handles, and the threshold and ratio handles with their values.
#include <algorithm>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/app/texts/stock_texts.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/ui/stock/dynamics/kit.hpp"
#include "src/ui/stock/parts.hpp"

namespace ui::stock {

using namespace ui::vdom;
using strip_dsp::params::Comp;
using strip_dsp::params::Stage;

// Two layers share the same fractions of the plot: an SVG stretched to the plot's size for lines
// and areas, and HTML labels, readouts and handles placed in percent, which the stretch would
// distort if they were in the SVG. Both axes run from −60 to 0 dB, input left to right and output
// bottom to top. The curve, the readouts and the threshold and ratio handles follow p.live; the
// filter handles take their cuts from p.comp.
VNode comp_plot(const CompPlot& p) {
  namespace sh = shared_ui;
  const auto& c = p.comp;
  const auto& live = p.live;
  const auto& tk = p.threshold;
  const auto& rk = p.ratio;
  const auto w = p.width, h = p.height;
  const auto id = p.strip;
  const double t = live.threshold_db;
  const double tx = (t + 60) / 60;

  auto art = svg("svg").attr("viewBox", "0 0 1000 1000").attr("preserveAspectRatio", "none");
  using kit::line;
  // The ends, −60 and 0 dB, are left out because they fall on the plot's edges.
  for (int lv = -50; lv <= -10; lv += 10) {
    const auto x = sh::shortest(1000.0 * (lv + 60) / 60), y = sh::shortest(1000.0 * lv / -60);
    art.child(line("grid", x, "0", x, "1000")).child(line("grid", "0", y, "1000", y));
  }
  const std::string d = comp_path(live);
  const auto ty = sh::shortest(1000 * t / -60);
  // From the curve's right end the fill goes to the corner at 0 dB in and out, then back down the
  // 1 : 1 diagonal, so it covers what the compressor takes away. The short reference line starts
  // on that diagonal: a threshold of −18 dB gives (700, 300).
  art.child(line("ref", "0", "1000", "1000", "0"))
      .child(svg("path").cls("dyn-fill").attr("d", d + " L 1000 0 L 0 1000 Z"))
      .child(svg("path").cls("curve").attr("d", d))
      .child(line("ref", sh::shortest(1000 * tx), "0", sh::shortest(1000 * tx), "1000"))
      .child(line("ref", sh::shortest(1000 * tx), ty, "1000", ty));

  const std::string& meter = p.meter;
  auto plot = el("div").cls("cv-plot keyed").resized(kit::on_resize(p.size));
  plot.child(std::move(art))
      .child(kit::level_bar(meter, 100 * t / -60))
      .child(component(key_filter_handles, key_filter_handlesProps{.low = c.key_low_cut,
                                                                   .high = c.key_high_cut,
                                                                   .on_low = p.on_low,
                                                                   .on_high = p.on_high,
                                                                   .width = w,
                                                                   .strip = id,
                                                                   .stage = Stage::Comp}));
  for (int lv = -60; lv <= 0; lv += 10) {
    const std::string label = lv < 0 ? "\u2212" + std::to_string(-lv) : "0";
    plot.child(el("span")
                   .cls("cv-graph-label x")
                   .attr("style", "left:" + sh::shortest(100.0 * (lv + 60) / 60) + "%")
                   .child(vdom::text(label)))
        .child(el("span")
                   .cls("cv-graph-label y")
                   .attr("style", "top:" + sh::shortest(100.0 * lv / -60) + "%")
                   .child(vdom::text(label)));
  }
  const double cap = kit::y_cap(h);
  // Outputs above 0 dB stay at the top edge and low ones stop at the cap. An output of −18.5 dB
  // gives 0.308.
  const auto top = [&](double x) { return std::min(cap, std::max(0.0, comp_out(live, x) / -60)); };
  // −3 dB is the input at 0.95 of the width, (−3 + 60) ÷ 60, where the ratio handle stands. The
  // two numbers must change together or the handle leaves the curve.
  const double t_y = top(t), r_y = top(-3);
  // 0.1 is an output of −6 dB; louder ones take the other class.
  const auto value_cls = [](double y) {
    return y < 0.1 ? "cv-graph-value below" : "cv-graph-value";
  };
  plot.child(el("span")
                 .cls(value_cls(t_y))
                 .attr("style", place(tx, t_y))
                 .child(vdom::text(app::texts::db_text(t))))
      .child(el("span")
                 .cls(value_cls(r_y))
                 .attr("style", place(0.95, r_y))
                 .child(vdom::text(app::texts::ratio_text(live.ratio))))
      .child(rotary::grip_surface(rotary::Grip{tk, tk, std::nullopt, std::nullopt}, "cv-handle cut",
                                  place(tx, t_y), vdom::text("T")))
      .child(rotary::grip_surface(rotary::Grip{rk, rk, std::nullopt, std::nullopt},
                                  "cv-handle cut most", place(0.95, r_y), vdom::text("R")));
  return plot;
}

}  // namespace ui::stock
