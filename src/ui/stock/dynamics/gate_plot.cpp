// The Gate page's plot: the transfer curve with its hysteresis band, the scales, the side
// chain's filter handles, and the threshold, hysteresis and range handles with their values.
#include <algorithm>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/app/texts/stock_texts.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/ui/stock/dynamics/kit.hpp"
#include "src/ui/stock/parts.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::stock {

using namespace ui::vdom;
using strip_dsp::params::Gate;
using strip_dsp::params::GateMode;
using strip_dsp::params::Stage;

namespace {

namespace sh = shared_ui;

double x_of_level(double l) {
  return (l + 80) / 80;
}
double y_of_level(double o) {
  return o / -80;
}

using kit::line;

}  // namespace

std::string one_decimal_db(double v) {
  return text::fixed(v, 1) + " dB";
}

VNode gate_plot(const GatePlot& p) {
  const auto& g = p.gate;
  const auto& live = p.live;
  const auto& tk = p.threshold;
  const auto& rk = p.range;
  const auto& hk = p.hysteresis;
  const auto w = p.width, h = p.height;
  const auto id = p.strip;
  const bool ducker = g.mode == GateMode::Ducker;
  const double t0 = live.threshold_db, r = live.range_db, hy = live.hysteresis_db;
  const double close = t0 - hy;
  const double tx = x_of_level(t0), cx = x_of_level(close);

  auto art = svg("svg").attr("viewBox", "0 0 1000 1000").attr("preserveAspectRatio", "none");
  for (int lv = -70; lv <= -10; lv += 10) {
    const auto x = sh::shortest(x_of_level(lv) * 1000), y = sh::shortest(y_of_level(lv) * 1000);
    art.child(line("grid", x, "0", x, "1000")).child(line("grid", "0", y, "1000", y));
  }
  const std::string open_d = gate_path(live, false);
  art.child(line("ref", "0", "1000", "1000", "0"))
      .child(svg("rect")
                 .cls("hyst-band")
                 .attr("x", sh::shortest(cx * 1000))
                 .attr("y", "0")
                 .attr("width", sh::shortest((tx - cx) * 1000))
                 .attr("height", "1000"))
      .child(line("ref", sh::shortest(cx * 1000), "0", sh::shortest(cx * 1000), "1000"))
      .child(svg("path").cls("dyn-fill").attr("d", open_d + " L 1000 0 L 0 1000 Z"));
  if (hy > 0) art.child(svg("path").cls("band").attr("d", gate_path(live, true)));
  const auto ty = sh::shortest(y_of_level(t0) * 1000);
  art.child(svg("path").cls("curve").attr("d", open_d))
      .child(line("ref", sh::shortest(tx * 1000), "0", sh::shortest(tx * 1000), "1000"))
      .child(line("ref", sh::shortest(tx * 1000), ty, "1000", ty));

  const std::string& meter = p.meter;
  auto plot = el("div").cls("cv-plot keyed").resized(kit::on_resize(p.size));
  plot.child(std::move(art)).child(kit::level_bar(meter, y_of_level(t0) * 100));
  for (const auto& [lv, label] : {std::pair{-80, "\u221280"},
                                  {-60, "\u221260"},
                                  {-40, "\u221240"},
                                  {-20, "\u221220"},
                                  {0, "0"}}) {
    plot.child(el("span")
                   .cls("cv-graph-label x")
                   .attr("style", "left:" + sh::shortest(x_of_level(lv) * 100) + "%")
                   .child(vdom::text(label)))
        .child(el("span")
                   .cls("cv-graph-label y")
                   .attr("style", "top:" + sh::shortest(y_of_level(lv) * 100) + "%")
                   .child(vdom::text(label)));
  }
  plot.child(component(key_filter_handles, key_filter_handlesProps{.low = g.key_low_cut,
                                                                   .high = g.key_high_cut,
                                                                   .on_low = p.on_low,
                                                                   .on_high = p.on_high,
                                                                   .width = w,
                                                                   .strip = id,
                                                                   .stage = Stage::Gate}));
  const double cap = kit::y_cap(h);
  const auto capped = [cap](double y) { return std::clamp(y, 0.0, cap); };
  const double t_y = capped(y_of_level(t0 + g.gain_db));
  const double h_y = capped(y_of_level(close + r + g.gain_db));
  const double lm = ducker ? t0 / 2 : (t0 - 80) / 2;
  const double r_x = x_of_level(lm);
  const double r_y = capped(y_of_level(lm + gate_change(live, t0, lm) + g.gain_db));
  plot.child(el("span")
                 .cls(t_y < 0.1 ? "cv-graph-value below" : "cv-graph-value")
                 .attr("style", place(tx, t_y))
                 .child(vdom::text(app::texts::db_text(t0))))
      .child(el("span")
                 .cls("cv-graph-value")
                 .attr("style", place(r_x, r_y))
                 .child(vdom::text(app::texts::db_text(r))))
      .child(rotary::grip_surface(rotary::Grip{tk, tk, std::nullopt, std::nullopt}, "cv-handle cut",
                                  place(tx, t_y), vdom::text("T")))
      .child(el("span")
                 .cls(h_y < 0.85 ? "cv-graph-value below" : "cv-graph-value")
                 .attr("style", place(cx, h_y))
                 .child(vdom::text(one_decimal_db(hy))))
      .child(rotary::grip_surface(rotary::Grip{hk, hk, std::nullopt, std::nullopt}, "cv-handle cut",
                                  place(cx, h_y), vdom::text("H")))
      .child(rotary::grip_surface(rotary::Grip{rk, rk, std::nullopt, std::nullopt},
                                  "cv-handle cut most", place(r_x, r_y),
                                  vdom::text(ducker ? "D" : "R")));

  return plot;
}

}  // namespace ui::stock
