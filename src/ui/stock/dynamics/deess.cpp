// The de-esser page and its cut graph: the high shelf the amount cuts, drawn at 48 kHz.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/app/texts/stock_texts.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/ui/stock/dynamics/kit.hpp"
#include "src/ui/stock/graph.hpp"
#include "src/ui/stock/listen.hpp"
#include "src/ui/stock/parts.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::stock {

using namespace ui::vdom;
using strip_dsp::params::Stage;
namespace sh = shared_ui;

namespace {

// The bilinear transform's frequency warp. The tangent runs to infinity at 24 kHz, half the sample
// rate, so frequencies are held at 0.45 of the rate; 20 kHz stays below that limit.
double prewarp(double v) {
  return std::tan(std::numbers::pi * std::min(v, 21600.0) / 48000.0);
}

// The shelf at a pre-warped ratio w = g(f) ÷ g(fc).
double shelf_at(double w, double cut) {
  // The magnitude of a second-order shelf: far below the corner n ÷ d goes to 1, far above it to
  // a², which is −cut dB. A cut of 0 makes a = 1 and n equal to d, so the result is a flat 0 dB.
  // At the corner itself, w = 1, a 6 dB cut has reached only about −2 dB.
  const double a = std::pow(10.0, -cut / 40.0);
  const double n = std::hypot(1 - a * a * w * w, std::numbers::sqrt2 * a * w);
  const double d = std::hypot(1 - w * w, std::numbers::sqrt2 * w);
  return 20 * std::log10(n / d);
}

// The plot is 16 dB high, from +2 at the top to −14 at the bottom: 0 dB lies at 0.125 and −12 dB
// at 0.875.
double level_y(double db) {
  return 0.0625 * (2 - db);
}

// The range from 2000 to 12000 is repeated in the handle's sweep in deess_page, and 6500 and 50
// there stand in for a missing strip; keep them in step.
const rotary::Scale kFreq{6500.0, 2000, 12000, 10, true};
const rotary::Scale kAmount{50.0, 0, 100, 1, false};

}  // namespace

// fc must be above 0, as its warped value is the divisor.
double shelf_db(double f, double fc, double cut) {
  return shelf_at(prewarp(f) / prewarp(fc), cut);
}

// The band, the 0 dB edge and the way back use the same frequencies, so the edges of the fill line
// up with the drawn curve. An amount of 50 becomes a cut of 6 dB.
DeessGraph deess_graph(double fc, double amount) {
  const double cut = amount * 12 / 100;
  const auto fs = freqs(0, 240);
  DeessGraph g;
  g.band = path(shelf_points(fc, cut, fs));
  // Back along the curve from 20 kHz, where g(20000) is the exact tan(5π ÷ 12).
  std::vector<Point> back;
  back.reserve(241);
  back.emplace_back(1.0, level_y(shelf_at(3.7320508075688776 / prewarp(fc), cut)));
  const auto pts = shelf_points(fc, cut, fs);
  // Starts at 239 because the point pushed above takes the place of the last one.
  for (int i = 239; i >= 0; --i) back.push_back(pts[i]);
  std::string back_d = path(back);
  // The path begins with an M, which would open a second shape. As an L it carries on from the
  // right end of the 0 dB line, and Z then closes the area between that line and the curve.
  back_d[0] = 'L';
  g.fill = path(shelf_points(fc, 0, fs)) + " " + back_d + " Z";
  // The vertical factor that takes the drawn shelf to the full 12 dB: 2 for a cut of 6. No cut
  // gives 0, since the division would be infinite.
  g.to = sh::shortest(cut > 0 ? 12 / cut : 0.0);
  g.ref_x = sh::shortest(1000 * x_of(fc));
  // The geometric mean is halfway between the corner and 20 kHz on a logarithmic axis. For 6500 Hz
  // it is about 11402 Hz, at 91.9 % of the width, where a 6 dB shelf is already about 5.3 dB deep,
  // so the depth handle sits well down the slope.
  const double fm = std::sqrt(fc * 20000);
  g.f_style = "left:" + sh::shortest(100 * x_of(fc)) + "%;top:12.5%";
  g.a_style = "left:" + sh::shortest(100 * x_of(fm)) +
              "%;top:" + sh::shortest(100 * level_y(shelf_db(fm, fc, cut))) + "%";
  return g;
}

// Values go round in a loop: the stored record feeds the two drag handles, their live values feed
// the graph, the readouts and the pots, and handles and pots write back through the same two edit
// callbacks.
VNode deess_page(const deess_pageProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto id = p.strip;
  // Empty when the engine has no such strip; the page then still renders, with default values and
  // as bypassed. The engine is captured by value, so the function does not refer back to this
  // render's local reference.
  const auto rec = use_memo([engine, id]() -> std::optional<strip_dsp::params::DeEsser> {
    const auto* s = engine.keyed->strip(id);
    return s ? std::optional(s->section.deess) : std::nullopt;
  });
  const auto on_freq = kit::edit_with<double>(
      engine, id, [](proto::Strip& s, double v) { s.section.deess.frequency_hz = v; });
  const auto on_amount = kit::edit_with<double>(
      engine, id, [](proto::Strip& s, double v) { s.section.deess.amount_pct = v; });
  auto size = use_signal(std::pair<double, double>{1000, 600});
  const auto& r = rec.get();
  const double stored_f = r ? r->frequency_hz : 6500, stored_a = r ? r->amount_pct : 50;
  const bool on = r && r->on;
  const auto [w, h] = size.get();
  // The knob's share of the three-decade axis, so the handle stays under the pointer.
  const auto fk = rotary::use_knob(
      kFreq, rotary::sweep::Horizontal{w * std::log10(12000.0 / 2000.0) / 3}, on_freq, stored_f);
  // The full amount spans 12 of the plot's 16 dB, so the drag is three quarters of the height: 450
  // for a height of 600.
  const auto ak =
      rotary::use_knob(kAmount, rotary::sweep::Vertical{h * 12 * 0.0625}, on_amount, stored_a);
  // From here on the graph uses the live values, so it follows a drag before the stored record has
  // changed.
  const double fc = live_value(fk), amount = live_value(ak);
  const auto g = deess_graph(fc, amount);

  auto grid = svg("svg").attr("viewBox", "0 0 1000 1000").attr("preserveAspectRatio", "none");
  const auto hline = [](const char* cls, const std::string& y) {
    return svg("line").cls(cls).attr("x1", "0").attr("x2", "1000").attr("y1", y).attr("y2", y);
  };
  const auto vline = [](const char* cls, const std::string& x) {
    return svg("line").cls(cls).attr("x1", x).attr("x2", x).attr("y1", "0").attr("y2", "1000");
  };
  // 0 dB is missing here because it is drawn below as an axis, at 125.
  for (const double db : {-12.0, -9.0, -6.0, -3.0})
    grid.child(hline("grid", sh::shortest(1000 * level_y(db))));
  // One and two thirds of three decades from 20 Hz: 200 Hz and 2 kHz.
  grid.child(vline("grid", "333.3333333333333")).child(vline("grid", "666.6666666666666"));
  for (const double f : {50.0, 100.0, 500.0, 1000.0, 5000.0, 10000.0})
    grid.child(vline("axis", sh::shortest(1000 * x_of(f))));
  grid.child(hline("axis", "125"));

  // Strip 7 gives "d7-0".
  const std::string meter = "d" + std::to_string(id.value) + "-0";
  // The shelf is drawn twice from the same path: once still, as the full cut that is set, and once
  // inside the metered group. The transform origin at 125 is the 0 dB line, so vertical scaling
  // changes the depth and leaves 0 dB in place. The fixed 125 must follow level_y.
  auto curves =
      svg("svg")
          .attr("viewBox", "0 0 1000 1000")
          .attr("preserveAspectRatio", "none")
          .child(svg("defs").child(svg("linearGradient")
                                       .attr("id", "cv-cut-fade")
                                       .attr("x1", "0")
                                       .attr("y1", "0")
                                       .attr("x2", "0")
                                       .attr("y2", "1")
                                       .child(svg("stop").cls("cut-from").attr("offset", "0"))
                                       .child(svg("stop").cls("cut-to").attr("offset", "1"))))
          .child(svg("path").cls("cut-fill").attr("d", g.fill))
          .child(svg("path").cls("band").attr("d", g.band))
          .child(svg("g")
                     .attr("data-meter", meter)
                     .child(svg("path")
                                .cls("curve live")
                                .attr("d", g.band)
                                .attr("style", "--to:" + g.to + ";transform-origin:0 125px")))
          .child(svg("line")
                     .cls("ref")
                     .attr("x1", g.ref_x)
                     .attr("x2", g.ref_x)
                     .attr("y1", "0")
                     .attr("y2", "1000"));

  auto plot = el("div").cls("cv-plot").resized(kit::on_resize(size));
  plot.child(std::move(grid)).child(rta_layer(id, "DeEsser", 12, 96, 4.5)).child(std::move(curves));
  for (const auto& [f, label] : {std::pair{20.0, "20"},
                                 {50.0, "50"},
                                 {100.0, "100"},
                                 {200.0, "200"},
                                 {500.0, "500"},
                                 {1000.0, "1k"},
                                 {2000.0, "2k"},
                                 {5000.0, "5k"},
                                 {10000.0, "10k"},
                                 {20000.0, "20k"}})
    plot.child(el("span")
                   .cls("cv-graph-label x")
                   .attr("style", "left:" + sh::shortest(100 * x_of(f)) + "%")
                   .child(vdom::text(label)));
  for (const auto& [db, label] : {std::pair{0.0, "0"},
                                  {-3.0, "\u22123"},
                                  {-6.0, "\u22126"},
                                  {-9.0, "\u22129"},
                                  {-12.0, "\u221212"}})
    plot.child(el("span")
                   .cls("cv-graph-label y")
                   .attr("style", "top:" + sh::shortest(100 * level_y(db)) + "%")
                   .child(vdom::text(label)));
  const std::string amount_text = text::fixed(amount, 0) + " %";
  // Each readout shares its position string with its handle, so the two cannot drift apart.
  plot.child(rta_scale())
      .child(el("span")
                 .cls("cv-graph-value")
                 .attr("style", g.f_style)
                 .child(vdom::text(app::texts::hz_text(fc))))
      .child(el("span")
                 .cls("cv-graph-value below")
                 .attr("style", g.a_style)
                 .child(vdom::text(amount_text)))
      .child(rotary::grip_surface(rotary::Grip{fk, fk, std::nullopt, std::nullopt}, "cv-handle cut",
                                  g.f_style, vdom::text("F")))
      .child(rotary::grip_surface(rotary::Grip{ak, ak, std::nullopt, std::nullopt},
                                  "cv-handle cut most", g.a_style, vdom::text("A")));

  auto graph = kit::graph("Cut by frequency", on, std::nullopt).child(std::move(plot));
  // The marks are shares of the 12 dB range given before them: 0.25 is −3 dB and 0.5 is −6. A new
  // range needs new labels.
  auto display = kit::display(std::move(graph), id,
                              {"d",
                               12,
                               Stage::DeEsser,
                               {{0, "0"}, {0.5, "\u22126"}, {1, "\u221212"}},
                               {{0, "0"}, {0.25, "\u22123"}, {0.5, "\u22126"}, {1, "\u221212"}}});
  std::vector<VNode> detection;
  detection.push_back(kit::knob(
      "Amount", amount, kAmount, false, [](double x) { return text::fixed(x, 0) + " %"; },
      on_amount));
  detection.push_back(kit::knob("Frequency", fc, kFreq, false, app::texts::hz_text, on_freq));
  detection.push_back(component(
      listen_cell, listen_buttonProps{.strip = id,
                                      .listening = r && r->listen,
                                      .on_toggle = kit::edit_now(engine, id, [](proto::Strip& s) {
                                        // Flips the value in the record being edited and not the
                                        // one rendered, so an outdated render cannot write back an
                                        // old state.
                                        s.section.deess.listen = !s.section.deess.listen;
                                      })}));
  return el("div")
      .cls(on ? "cv-stock" : "cv-stock bypassed")
      .attr("data-cv-page", "deess_page")
      .attr("data-cv-strip", std::to_string(id.value))
      .child(std::move(display))
      .child(el("div")
                 .cls("cv-stock-pots")
                 .child(component(pot_group, pot_groupProps{"Detection", 3,
                                                            children_of(std::move(detection))})));
}

}  // namespace ui::stock
