// The EQ page's graph: the plot's scale, curves and labels, the handles of the cuts, bands,
// range and shaping, the level of a dynamic bell, and the two-finger pinch of the picked
// band's Q.
#include <algorithm>
#include <cmath>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/app/texts/stock_texts.hpp"
#include "src/ui/stock/eq/eq.hpp"
#include "src/ui/stock/graph.hpp"
#include "src/ui/stock/parts.hpp"
#include "src/uikit/text/text.hpp"
#include "strip-dsp/src/design.hpp"

namespace ui::stock {

using namespace ui::vdom;
namespace params = strip_dsp::params;
using shared_ui::shortest;

namespace {

// The plot's height of a gain on the range, within 2 % past the edges.
double y_of(double db, double range) {
  // Zero sits at 0.5, and the range's ends at 0.05 and 0.95. On a range of 12, 6 dB gives 0.5 -
  // 0.225 = 0.275. The range must not be 0.
  return std::clamp(0.5 - 0.45 * db / range, -0.02, 1.02);
}
// Keeps band and range handles within the plot, where y_of alone would let them go 2 % outside.
double clamp01(double y) {
  return std::clamp(y, 0.0, 1.0);
}
// Turns a fraction of the plot into a CSS length: 0.275 becomes 27.5%.
std::string pct(double v) {
  return shortest(v * 100) + "%";
}
std::string at(double x, double y) {
  return "left:" + pct(x) + ";top:" + pct(y);
}
std::string band_var(std::size_t i) {
  return "--band:var(--cv-band-" + std::to_string(i + 1) + ");";
}

VNode line(const char* cls, std::string x1, std::string y1, std::string x2, std::string y2) {
  return svg("line")
      .cls(cls)
      .attr("x1", std::move(x1))
      .attr("y1", std::move(y1))
      .attr("x2", std::move(x2))
      .attr("y2", std::move(y2));
}

// The box is stretched to the plot in each direction on its own, so a coordinate is the plot
// fraction times 1000 whatever the plot's shape.
VNode view_box(const char* cls) {
  return svg("svg").cls(cls).attr("viewBox", "0 0 1000 1000").attr("preserveAspectRatio", "none");
}

// One row serves both the grid line in scale_svg and the text in add_labels, so the two cannot
// drift apart.
struct GridRow {
  double db;
  const char* label;
};
// The negative labels use the true minus sign, U+2212, and not a hyphen.
constexpr GridRow kGrid12[] = {{12, "+12"},     {9, "+9"},       {6, "+6"},
                               {3, "+3"},       {0, "0"},        {-3, "\u22123"},
                               {-6, "\u22126"}, {-9, "\u22129"}, {-12, "\u221212"}};
// The steps are uneven: 6 dB apart, with 3 dB rows added around zero. It must keep as many rows as
// kGrid12, because the two are chosen between by a conditional that needs one array type.
constexpr GridRow kGrid18[] = {{18, "+18"},     {12, "+12"},       {6, "+6"},
                               {3, "+3"},       {0, "0"},          {-3, "\u22123"},
                               {-6, "\u22126"}, {-12, "\u221212"}, {-18, "\u221218"}};

VNode scale_svg(double range) {
  auto s = view_box("cv-grid");
  for (const double f : {50.0, 200.0, 500.0, 2000.0, 5000.0}) {
    const auto x = shortest(x_of(f) * 1000);
    s.child(line("grid", x, "0", x, "1000"));
  }
  for (const double f : {100.0, 1000.0, 10000.0}) {
    const auto x = shortest(x_of(f) * 1000);
    s.child(line("axis", x, "0", x, "1000"));
  }
  // Only a range of exactly 18 takes the wide table; any other value is drawn with the 12 dB rows,
  // scaled by the range given.
  for (const auto& row : range == 18 ? kGrid18 : kGrid12) {
    const auto y = shortest(y_of(row.db, range) * 1000);
    s.child(line("grid", "0", y, "1000", y));
  }
  // Drawn last so that it lies over the plain grid line of the 0 dB row, which falls on the same
  // 500.
  return s.child(line("axis", "0", "500", "1000", "500"));
}

VNode curves_svg(const EqPaths& paths, const EqPick& pick, const params::Shaping& shaping,
                 proto::StripId strip) {
  // SVG paints in document order, so the order of the children here is the stacking: knee lines at
  // the back, then the single curves, the dynamic ones and the sum on top. Keys identify the
  // children, as many of them come and go with the pick.
  auto s = view_box("cv-curves");
  const bool shape = pick.kind == EqPick::Shape;
  if (shape)
    for (std::size_t i = 0; i < shaping.hz.size(); ++i) {
      const auto x = shortest(x_of(shaping.hz[i]) * 1000);
      s.child(line("knee-line", x, "0", x, "1000").with_key("k" + std::to_string(i)));
    }
  if (paths.shape)
    s.child(svg("path")
                .cls(shape ? "shape picked" : "shape")
                .attr("d", *paths.shape)
                .with_key("shape"));
  if (paths.air) s.child(svg("path").cls("air").attr("d", *paths.air).with_key("air"));
  if (paths.low)
    s.child(svg("path")
                .cls(pick.kind == EqPick::LowCut ? "band selected" : "band")
                .attr("d", *paths.low)
                .with_key("low"));
  if (paths.high)
    s.child(svg("path")
                .cls(pick.kind == EqPick::HighCut ? "band selected" : "band")
                .attr("d", *paths.high)
                .with_key("high"));
  for (const auto& b : paths.bands) {
    const auto n = std::to_string(b.band);
    const bool picked = pick.is_band() && pick.band == b.band;
    // In user space from 0 to 1000, a stop's offset is the x fraction of the point it came from.
    // Relative to the curve's own bounding box, a flat curve would have no height and its gradient
    // would not be painted.
    auto grad = svg("linearGradient")
                    .attr("id", "cv-eq-band-" + n)
                    .attr("gradientUnits", "userSpaceOnUse")
                    .attr("x1", "0")
                    .attr("y1", "0")
                    .attr("x2", "1000")
                    .attr("y2", "0");
    for (std::size_t k = 0; k < b.stops.size(); ++k)
      grad.child(svg("stop")
                     .cls("band-stop")
                     .attr("offset", shortest(b.stops[k].first))
                     .attr("stop-opacity", shortest(b.stops[k].second))
                     .with_key(std::to_string(k)));
    auto g = svg("g").attr("style", band_var(b.band)).child(svg("defs").child(std::move(grad)));
    // The tint closes the curve along the zero line: from its right end to 1000 500, back to 0 500
    // and up to the start. It therefore fills above the line for a boost and below it for a cut.
    if (picked)
      g.child(svg("path")
                  .cls(b.on ? "band-tint" : "band-tint off")
                  .attr("d", b.d + " L 1000 500 L 0 500 Z")
                  .with_key("tint"));
    std::string cls = "band coloured";
    if (picked) cls += " picked";
    if (!b.on) cls += " off";
    // The stroke refers to the gradient by the id set above, so both must be built from the same
    // n.
    g.child(svg("path")
                .cls(std::move(cls))
                .attr("style", "stroke:url(#cv-eq-band-" + n + ")")
                .attr("d", b.d)
                .with_key("curve"));
    s.child(std::move(g).with_key("b" + n));
  }
  for (const auto& d : paths.dyns) {
    const auto n = std::to_string(d.band);
    s.child(svg("path").cls("dyn-fill" + d.off).attr("d", d.fill).with_key("df" + n));
    // The meter name joins strip and band, so strip 3 and band index 2 give e3_2-0. The two
    // factors from band_curves go along as style variables, and the transform origin at 500 is the
    // zero line, so vertical scaling leaves 0 dB where it is.
    s.child(svg("g")
                .attr("data-meter", "e" + std::to_string(strip.value) + "_" + n + "-0")
                .child(svg("path")
                           .cls("dyn live" + d.off)
                           .attr("style", "--from:" + shortest(d.from) + ";--to:" + shortest(d.to) +
                                              ";transform-origin:0 " + shortest(500.0) + "px")
                           .attr("d", d.live))
                .with_key("dl" + n));
  }
  return s.child(svg("path").cls("curve sum").attr("d", paths.sum).with_key("sum"));
}

// The shaping curve's height at its knees, where the knee handles sit.
std::array<double, 4> knee_heights(const params::Shaping& shaping, double fs, double range) {
  // Everything but the shaping is switched off, so the heights belong to the shaping curve alone
  // and not to the sum. It is forced on because the handles are placed even when the filter is
  // off.
  params::Eq d;
  for (auto& b : d.bands) b.on = false;
  d.low_cut.on = d.high_cut.on = d.atmos.on = false;
  d.on = true;
  d.shaping = shaping;
  d.shaping.on = true;
  const strip_dsp::design::EqChain chain(d, fs);
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto h = chain.response(shaping.hz[i], fs);
    // std::norm is the squared magnitude, hence 10 and not 20 before the logarithm below.
    double m = std::norm(h);
    // The negated test also catches NaN, which a plain less-than would let through. The floor is
    // -300 dB, which the clamp then puts at the bottom edge.
    if (!(m >= 1e-30)) m = 1e-30;
    // The same scale and limits as y_of, so a knee handle sits on the drawn curve.
    out[i] = std::clamp(0.5 - 10 * std::log10(m) * 0.45 / range, -0.02, 1.02);
  }
  return out;
}

// The distance between two fingers, at least 1, since pointer_move divides by it.
double spread(const Pointer& a, const Pointer& b) {
  return std::max(std::hypot(a.x - b.x, a.y - b.y), 1.0);
}

// What the plot's pointer listeners read of the page's last render.
struct PlotContext {
  connection::Engine engine;
  proto::StripId strip;
  std::vector<BandGrip> grips;
  rotary::Knob range;
  // The bands as rendered; a pinch takes its starting Q from here.
  std::array<params::Band, params::kBands> bands;
  rx::Signal<EqPick> pick;
  rx::Signal<std::vector<Pointer>> pointers;
  rx::Signal<std::optional<Pinch>> pinch;
};

void pointer_down(const PlotContext& c, const Event& e) {
  // A mouse is never recorded, so it can neither start nor disturb a pinch.
  if (e.data.pointer_type == "mouse") return;
  const auto id = e.data.pointer_id.value_or(0);
  auto list = c.pointers.peek();
  // An id that is already listed is replaced and not added twice; otherwise one finger could count
  // as two and start a pinch.
  std::erase_if(list, [id](const Pointer& p) { return p.id == id; });
  list.push_back({id, e.data.client_x, e.data.client_y});
  c.pointers.set(list);
  // Only the second finger starts a pinch. A third is recorded but leaves the running one as it
  // is.
  if (list.size() != 2) return;
  const auto pk = c.pick.peek();
  if (!pk.is_band()) return;
  // The fingers may have landed on handles and begun drags. Those of the bands and the range are
  // ended before the pinch starts, so that one gesture does not move a handle and change the Q
  // together.
  for (const auto& g : c.grips) g.grip.end();
  rx::batch([&] {
    c.range.drag.set(std::nullopt);
    c.range.pending.set(std::nullopt);
  });
  const double q = c.bands[pk.band].q;
  // The starting and last Q are equal at first and the pinch is not yet engaged, so nothing is
  // sent until the fingers really move.
  c.pinch.set(Pinch{list[0].id, list[1].id, pk.band, spread(list[0], list[1]), q, q, false});
}

void pointer_move(const PlotContext& c, const Event& e) {
  const auto id = e.data.pointer_id.value_or(0);
  auto list = c.pointers.peek();
  const auto it =
      std::find_if(list.begin(), list.end(), [id](const Pointer& p) { return p.id == id; });
  // Pointers that pointer_down did not record are ignored, the mouse among them.
  if (it == list.end()) return;
  it->x = e.data.client_x;
  it->y = e.data.client_y;
  // Positions are stored even without a pinch, so that one started later measures from where the
  // first finger is now.
  c.pointers.set(list);
  auto pinch = c.pinch.peek();
  if (!pinch) return;
  const auto find = [&](std::int32_t pid) {
    return std::find_if(list.begin(), list.end(), [pid](const Pointer& p) { return p.id == pid; });
  };
  const auto pa = find(pinch->first_id), pb = find(pinch->second_id);
  if (pa == list.end() || pb == list.end()) return;
  const double d = spread(*pa, *pb);
  if (!pinch->engaged) {
    // The spread must change by more than 8 before the Q follows, which keeps two resting fingers
    // from editing. The start is then moved to the current spread, so the Q begins at its old
    // value and does not jump: going from 100 to 109 engages at 109.
    if (std::abs(d - pinch->start_spread) <= 8.0) return;
    pinch->engaged = true;
    pinch->start_spread = d;
  }
  // The Q goes inversely with the spread: from a Q of 2 at 100, spreading to 200 gives 1 and
  // closing to 50 gives 4. It is kept within 0.3 and 10 and rounded to hundredths.
  const double q =
      text::round_half_away(std::clamp(pinch->start_q * pinch->start_spread / d, 0.3, 10.0) * 100) /
      100;
  // Many moves round to the same Q, and those send no edit. The pinch is stored either way, since
  // it may just have become engaged.
  const bool edit = q != pinch->last_q;
  pinch->last_q = q;
  c.pinch.set(pinch);
  if (edit) (void)edit_band(c.engine, c.strip, pinch->band, [q](params::Band& b) { b.q = q; });
}

Callback<void()> set_pick(rx::Signal<EqPick> pick, EqPick to) {
  return Callback<void()>([pick, to] {
    // Pressing the handle of what is already picked leaves the signal alone, so its readers are
    // not woken for nothing.
    if (!(pick.peek() == to)) pick.set(to);
  });
}

// Appends the state classes to the given base. The states are independent, and a handle can carry
// all three.
std::string handle_cls(std::string cls, bool off, bool selected, bool hidden) {
  if (off) cls += " off";
  if (selected) cls += " selected";
  if (hidden) cls += " hidden";
  return cls;
}

// The frequencies along the bottom, the gains up the side.
void add_labels(VNode& plot, double range) {
  struct FreqLabel {
    double hz;
    const char* text;
  };
  for (const auto& l : {FreqLabel{20, "20"},
                        {50, "50"},
                        {100, "100"},
                        {200, "200"},
                        {500, "500"},
                        {1000, "1k"},
                        {2000, "2k"},
                        {5000, "5k"},
                        {10000, "10k"},
                        {20000, "20k"}})
    plot.child(el("span")
                   .cls("cv-graph-label x")
                   .attr("style", "left:" + pct(x_of(l.hz)))
                   .child(vdom::text(l.text))
                   .with_key(std::string("x") + l.text));
  // Gain labels are keyed by row and not by text, so changing the range keeps the elements and
  // only alters their text and place.
  std::size_t k = 0;
  for (const auto& row : range == 18 ? kGrid18 : kGrid12)
    plot.child(el("span")
                   .cls("cv-graph-label y")
                   .attr("style", "top:" + pct(y_of(row.db, range)))
                   .child(vdom::text(row.label))
                   .with_key("y" + std::to_string(k++)));
}

// The cuts' and bands' handles, the picked band's value label and its range handle.
void add_band_handles(VNode& plot, const eq_graphProps& p) {
  const auto& live = p.live;
  const auto& pk = p.now;
  const auto& k = p.knobs;
  const double range = p.range;
  const bool shape = pk.kind == EqPick::Shape;
  // Points into the props and is null when a cut, the air or the shaping is picked, so each use
  // below tests it first.
  const params::Band* picked = pk.is_band() ? &live.bands[pk.band] : nullptr;
  const bool dyn_bell = picked && picked->kind == params::BandKind::Bell && picked->dynamic.on;
  // The cut handles follow the frequency sideways only and stay 20 px above the bottom. While the
  // shaping is picked they are hidden by class and not left out, as are the band handles.
  plot.child(
      rotary::grip_surface(
          rotary::Grip{k.low_cut, k.low_cut, std::nullopt, set_pick(p.pick, {EqPick::LowCut})},
          handle_cls("cv-handle cut low", !live.low_cut.on, pk.kind == EqPick::LowCut, shape),
          "left:" + pct(x_of(live.low_cut.hz)) + ";top:calc(100% - 20px)", vdom::text("LC"))
          .with_key("lc"));
  plot.child(
      rotary::grip_surface(
          rotary::Grip{k.high_cut, k.high_cut, std::nullopt, set_pick(p.pick, {EqPick::HighCut})},
          handle_cls("cv-handle cut high", !live.high_cut.on, pk.kind == EqPick::HighCut, shape),
          "left:" + pct(x_of(live.high_cut.hz)) + ";top:calc(100% - 20px)", vdom::text("HC"))
          .with_key("hc"));
  // The height comes from handle_gain and not straight from gain_db, and the value label below
  // does the same, so label and handle stay together.
  for (std::size_t i = 0; i < params::kBands; ++i) {
    const auto& b = live.bands[i];
    plot.child(rotary::grip_surface(
                   k.grips[i].grip,
                   handle_cls("cv-handle coloured", !b.on, pk.is_band() && pk.band == i, shape),
                   band_var(i) + at(x_of(b.hz), clamp01(y_of(handle_gain(b), range))),
                   vdom::text(std::to_string(i + 1)))
                   .with_key("b" + std::to_string(i)));
  }
  // A band that is off keeps its handle but shows no value.
  if (picked && picked->on) {
    const double x = x_of(picked->hz), y = clamp01(y_of(handle_gain(*picked), range));
    const std::string q = " \u00b7 Q " + text::fixed(picked->q, 2);
    const std::string label =
        picked->kind == params::BandKind::Notch
            ? value_hz(picked->hz) + q
            : value_hz(picked->hz) + " \u00b7 " + app::texts::db_text(picked->gain_db) + q;
    plot.child(el("span")
                   .cls(y * 100 < 12 ? "cv-graph-value below" : "cv-graph-value")
                   .attr("style", at(x, y))
                   .child(vdom::text(label))
                   .with_key("value"));
  }
  // The range handle is part of the plot at all times, hidden in the corner until the picked band
  // is a bell with its dynamics on.
  std::string cls = "cv-handle cut most hidden", style = "left:0%;top:0%";
  if (dyn_bell) {
    const auto& d = picked->dynamic;
    // The gain at full action, by the same rule as the region in band_curves, so the handle sits
    // on the region's far edge. A gain of 3 with a 6 dB cut puts it at -3.
    const double full = picked->gain_db + (eq_ops::boosts(d.direction) ? d.range_db : -d.range_db);
    cls = "cv-handle cut most";
    style = at(x_of(picked->hz), clamp01(y_of(full, range)));
  }
  plot.child(rotary::grip_surface(rotary::Grip{k.range, k.range, std::nullopt, std::nullopt}, cls,
                                  style, vdom::text("R"))
                 .with_key("range"));
}

// The shaping filter's plateau and knee handles, hidden unless it is picked.
void add_shape_handles(VNode& plot, const eq_graphProps& p) {
  const auto& shaping = p.live.shaping;
  const auto& k = p.knobs;
  const bool shape = p.now.kind == EqPick::Shape;
  for (std::size_t i = 0; i < 5; ++i) {
    // Four knees bound five plateaus; the outermost two end at 20 and 20000 Hz, where there is no
    // knee.
    const double lo = i == 0 ? 20 : shaping.hz[i - 1];
    const double hi = i == 4 ? 20000 : shaping.hz[i];
    // The handle sits at the geometric mean, which is the same ratio away from both edges: between
    // 20 and 200 Hz that is about 63 Hz. The height is the plateau's set gain, not the measured
    // response.
    plot.child(
        rotary::grip_surface(rotary::Grip{k.plateaus[i], k.plateaus[i], std::nullopt, std::nullopt},
                             shape ? "cv-handle cut gain" : "cv-handle cut gain hidden",
                             at(x_of(std::sqrt(lo * hi)), y_of(shaping.gain_db[i], p.range)),
                             vdom::text(std::to_string(i + 1)))
            .with_key("p" + std::to_string(i)));
  }
  // The curve is on its way between two plateaus at a knee, so no set gain tells its height and
  // the response has to be worked out.
  const auto heights = knee_heights(shaping, p.fs, p.range);
  for (std::size_t i = 0; i < 4; ++i)
    plot.child(
        rotary::grip_surface(rotary::Grip{k.knees[i], k.knees[i], std::nullopt, std::nullopt},
                             shape ? "cv-handle knee" : "cv-handle knee hidden",
                             at(x_of(shaping.hz[i]), heights[i]), placeholder())
            .with_key("k" + std::to_string(i)));
}

}  // namespace

void release_pointer(rx::Signal<std::vector<Pointer>> pointers,
                     rx::Signal<std::optional<Pinch>> pinch, std::int32_t id) {
  auto list = pointers.peek();
  // Sets the signal only if a pointer was removed, so the release of an unrecorded one, such as
  // the mouse, wakes no reader.
  if (std::erase_if(list, [id](const Pointer& p) { return p.id == id; }) > 0) pointers.set(list);
  const auto& p = pinch.peek();
  // Losing either finger ends the pinch; the release of a third does not. The finger that stays
  // remains listed, so putting a second one down starts a new pinch from the Q rendered by then.
  if (p && (p->first_id == id || p->second_id == id)) pinch.set(std::nullopt);
}

VNode eq_graph(const eq_graphProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto strip = p.strip;
  const auto& live = p.live;
  const EqPick& pk = p.now;
  const params::Band* picked = pk.is_band() ? &live.bands[pk.band] : nullptr;
  // A picked dynamic bell adds the level meter, its threshold mark and the input reading, and
  // takes the place of the analyser's scale.
  const bool dyn_bell = picked && picked->kind == params::BandKind::Bell && picked->dynamic.on;
  const std::string ids = std::to_string(strip.value);

  // Copied into the listeners below, as they run after this call has returned and p is gone. Each
  // render builds a new one with the current grips and bands.
  PlotContext ctx{engine,     strip,  p.knobs.grips, p.knobs.range,
                  p.eq.bands, p.pick, p.pointers,    p.pinch};
  auto plot = el("div")
                  .cls("cv-plot")
                  .resized([plot_size = p.plot_size](const Event& e) {
                    // An element that is not laid out reports no size; the last real one is kept
                    // then.
                    if (e.data.width <= 0 || e.data.height <= 0) return;
                    const std::pair size{e.data.width, e.data.height};
                    // An unchanged size is not set again, so a repeated report does not wake the
                    // signal's readers.
                    if (plot_size.peek() != size) plot_size.set(size);
                  })
                  .on("pointerdown", [ctx](const Event& e) { pointer_down(ctx, e); })
                  .on("pointermove", [ctx](const Event& e) { pointer_move(ctx, e); })
                  .on("pointerup",
                      [pointers = p.pointers, pinch = p.pinch](const Event& e) {
                        release_pointer(pointers, pinch, e.data.pointer_id.value_or(0));
                      })
                  .on("pointercancel", [pointers = p.pointers, pinch = p.pinch](const Event& e) {
                    release_pointer(pointers, pinch, e.data.pointer_id.value_or(0));
                  });
  // The scale comes first, then the analyser and the curves; labels and handles are added after
  // them, so that in document order the handles come above the curves.
  plot.child(scale_svg(p.range).with_key("scale"))
      .child(rta_layer(strip, "Eq", 12, 96, 4.5).with_key("rta"))
      .child(curves_svg(*p.paths, pk, live.shaping, strip).with_key("curves"));
  // The meter is named after strip and band. The mark's height puts a threshold of 0 dB at the top
  // and -60 at the bottom, so -15 sits at 25 %.
  if (dyn_bell)
    plot.child(el("div")
                   .cls("cv-level")
                   .attr("data-meter", "q" + ids + "_" + std::to_string(pk.band) + "-0")
                   .child(el("div")
                              .cls("cv-meter-parts")
                              .child(el("div").cls("cv-level-fill"))
                              .child(el("div").cls("cv-level-peak")))
                   .with_key("level"))
        .child(el("div")
                   .cls("cv-level-mark")
                   .attr("style", "top:" + shortest(picked->dynamic.threshold_db / -60 * 100) + "%")
                   .with_key("mark"));
  add_labels(plot, p.range);
  if (!dyn_bell) plot.child(rta_scale().with_key("rta-scale"));
  add_band_handles(plot, p);
  add_shape_handles(plot, p);

  auto title = el("span").cls("cv-graph-title").child(vdom::text("Boost and cut by frequency"));
  // The input reading uses the same name as the level meter and gives its range as 60, matching
  // the divisor of the threshold mark. The dash stands until a level is written in.
  if (dyn_bell)
    title.child(el("span")
                    .cls("cv-graph-in")
                    .attr("data-input-level", "q" + ids + "_" + std::to_string(pk.band) + "-0")
                    .attr("data-input-range", "60")
                    .child(vdom::text("In \u2014")));
  auto graph = el("div").cls("cv-graph").child(std::move(title));
  // The curves are drawn at full even when the EQ is off, so this badge is what tells the user
  // that they have no effect.
  graph.child(when(!p.eq.on,
                   [] { return el("span").cls("cv-graph-badge").child(vdom::text("Bypassed")); }));
  return graph.child(std::move(plot));
}

}  // namespace ui::stock
