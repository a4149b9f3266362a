// The EQ page: picks, the response graph with its handles and curves, the pinch of the
// picked band's Q on the plot, the gain-reduction column and the bank of the pick.
#include <algorithm>
#include <cmath>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/ui/stock/eq/eq.hpp"
#include "src/ui/stock/graph.hpp"
#include "src/ui/stock/parts.hpp"
#include "src/ui/stock/texts.hpp"
#include "src/uikit/text/text.hpp"
#include "strip-dsp/src/air.hpp"
#include "strip-dsp/src/design.hpp"

namespace ui::stock {

using namespace ui::vdom;
namespace params = strip_dsp::params;
using shared_ui::shortest;

VNode eq_pick_button(const eq_pick_buttonProps& p) {
  std::string cls = "button horizontal cv-band";
  if (!p.on) cls += " off";
  if (p.toggled) cls += " toggled";
  if (p.colour) cls += " coloured";
  const auto onclick = p.onclick;
  return el("button")
      .cls(std::move(cls))
      .attr("style", p.colour ? "--band:var(--cv-band-" + std::to_string(*p.colour + 1) + ");" : "")
      .on("click", [onclick](const Event&) { onclick(); })
      .child(el("div")
                 .cls("label no-min-width fill text-center")
                 .child(vdom::text(p.label))
                 .child(el("span").cls("cv-band-sub").child(vdom::text(p.sub))));
}

namespace {

struct SectionValue {
  params::Eq eq;
  double fs = 48000, temp = 20, humidity = 50;
  bool operator==(const SectionValue&) const = default;
};
struct AirValue {
  params::Atmos atmos;
  double fs = 48000, temp = 20, humidity = 50;
  bool operator==(const AirValue&) const = default;
};
struct PathKey {
  params::Eq live;
  double range = 12, fs = 48000;
  EqPick pick;
  std::optional<params::Band> air;
  bool operator==(const PathKey&) const = default;
};

// The plot's height of a gain on the range, within 2 % past the edges.
double y_of(double db, double range) {
  return std::clamp(0.5 - 0.45 * db / range, -0.02, 1.02);
}
double clamp01(double y) {
  return std::clamp(y, 0.0, 1.0);
}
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

VNode view_box(const char* cls) {
  return svg("svg").cls(cls).attr("viewBox", "0 0 1000 1000").attr("preserveAspectRatio", "none");
}

struct GridRow {
  double db;
  const char* label;
};
constexpr GridRow kGrid12[] = {{12, "+12"},     {9, "+9"},       {6, "+6"},
                               {3, "+3"},       {0, "0"},        {-3, "\u22123"},
                               {-6, "\u22126"}, {-9, "\u22129"}, {-12, "\u221212"}};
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
  for (const auto& row : range == 18 ? kGrid18 : kGrid12) {
    const auto y = shortest(y_of(row.db, range) * 1000);
    s.child(line("grid", "0", y, "1000", y));
  }
  return s.child(line("axis", "0", "500", "1000", "500"));
}

VNode curves_svg(const EqPaths& paths, const EqPick& pick, const params::Shaping& shaping,
                 proto::StripId strip) {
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
    if (picked)
      g.child(svg("path")
                  .cls(b.on ? "band-tint" : "band-tint off")
                  .attr("d", b.d + " L 1000 500 L 0 500 Z")
                  .with_key("tint"));
    std::string cls = "band coloured";
    if (picked) cls += " picked";
    if (!b.on) cls += " off";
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
    double m = std::norm(h);
    if (!(m >= 1e-30)) m = 1e-30;
    out[i] = std::clamp(0.5 - 10 * std::log10(m) * 0.45 / range, -0.02, 1.02);
  }
  return out;
}

double spread(const Pointer& a, const Pointer& b) {
  return std::max(std::hypot(a.x - b.x, a.y - b.y), 1.0);
}

// What the plot's pointer listeners read of the page's last render.
struct PlotContext {
  connection::Engine engine;
  proto::StripId strip;
  std::vector<BandGrip> grips;
  rotary::Knob range;
  std::array<params::Band, params::kBands> bands;
  rx::Signal<EqPick> pick;
  rx::Signal<std::vector<Pointer>> pointers;
  rx::Signal<std::optional<Pinch>> pinch;
};

void pointer_down(const PlotContext& c, const Event& e) {
  if (e.data.pointer_type == "mouse") return;
  const auto id = e.data.pointer_id.value_or(0);
  auto list = c.pointers.peek();
  std::erase_if(list, [id](const Pointer& p) { return p.id == id; });
  list.push_back({id, e.data.client_x, e.data.client_y});
  c.pointers.set(list);
  if (list.size() != 2) return;
  const auto pk = c.pick.peek();
  if (!pk.is_band()) return;
  for (const auto& g : c.grips) g.grip.end();
  rx::batch([&] {
    c.range.drag.set(std::nullopt);
    c.range.pending.set(std::nullopt);
  });
  const double q = c.bands[pk.band].q;
  c.pinch.set(Pinch{list[0].id, list[1].id, pk.band, spread(list[0], list[1]), q, q, false});
}

void pointer_move(const PlotContext& c, const Event& e) {
  const auto id = e.data.pointer_id.value_or(0);
  auto list = c.pointers.peek();
  const auto it =
      std::find_if(list.begin(), list.end(), [id](const Pointer& p) { return p.id == id; });
  if (it == list.end()) return;
  it->x = e.data.client_x;
  it->y = e.data.client_y;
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
    if (std::abs(d - pinch->start_spread) <= 8.0) return;
    pinch->engaged = true;
    pinch->start_spread = d;
  }
  const double q =
      text::round_half_away(std::clamp(pinch->start_q * pinch->start_spread / d, 0.3, 10.0) * 100) /
      100;
  const bool edit = q != pinch->last_q;
  pinch->last_q = q;
  c.pinch.set(pinch);
  if (edit) (void)edit_band(c.engine, c.strip, pinch->band, [q](params::Band& b) { b.q = q; });
}

}  // namespace

void release_pointer(rx::Signal<std::vector<Pointer>> pointers,
                     rx::Signal<std::optional<Pinch>> pinch, std::int32_t id) {
  auto list = pointers.peek();
  if (std::erase_if(list, [id](const Pointer& p) { return p.id == id; }) > 0) pointers.set(list);
  const auto& p = pinch.peek();
  if (p && (p->first_id == id || p->second_id == id)) pinch.set(std::nullopt);
}

VNode eq_page(const eq_pageProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto strip = p.strip;
  const auto section = use_memo([engine, strip]() -> std::optional<SectionValue> {
    const auto& s = engine.state.get();
    if (!s) return std::nullopt;
    for (const auto& x : s->strips)
      if (x.id == strip) {
        const auto* open = proto::open_of(s->device_state);
        return SectionValue{x.section.eq, open ? static_cast<double>(open->rate) : 48000.0,
                            static_cast<double>(s->air_temp.value),
                            static_cast<double>(s->humidity.value)};
      }
    return std::nullopt;
  });
  const auto air = use_memo([section] {
    const auto& s = section.get();
    if (!s) return AirValue{};
    return AirValue{s->eq.atmos, s->fs, s->temp, s->humidity};
  });
  const auto air_band = use_memo([air]() -> std::optional<params::Band> {
    const auto& a = air.get();
    if (!a.atmos.on) return std::nullopt;
    return strip_dsp::air::fit_band(a.temp, a.humidity, a.atmos.distance_m, a.atmos.strength_pct,
                                    a.fs);
  });
  const auto pick = use_hook<rx::Signal<EqPick>>([&] {
    const auto& s = section.peek();
    return rx::Signal<EqPick>(initial_pick(s ? s->eq.listen : std::nullopt));
  });
  const auto plot_size = use_signal<std::pair<double, double>>({1000, 500});
  auto& range_cell = use_hook<double>([] { return 12.0; });
  const auto pointers = use_signal<std::vector<Pointer>>({});
  const auto pinch = use_signal<std::optional<Pinch>>(std::nullopt);
  auto& cache = use_hook<std::optional<std::pair<PathKey, EqPaths>>>(
      [] { return std::optional<std::pair<PathKey, EqPaths>>(); });
  auto& parts = use_hook<EqCurveCache>([] { return EqCurveCache{}; });

  const auto& sec = section.get();
  const params::Eq eq = sec ? sec->eq : params::Eq{};
  const double fs = sec ? sec->fs : 48000;
  const auto& airv = air.get();
  const auto& air_fit = air_band.get();
  const EqPick pk = pick.get();
  const auto plot_wh = plot_size.get();
  const auto width = plot_wh.first, height = plot_wh.second;
  const double px_per_db = height * 0.45 / range_cell;

  std::vector<BandGrip> grips;
  grips.reserve(params::kBands);
  for (std::size_t i = 0; i < params::kBands; ++i)
    grips.push_back(
        use_band_grip(engine, strip, i, BandGripIn{eq.bands[i], pick, width, px_per_db}));
  const auto range_knob = rotary::use_knob(
      rotary::Scale{std::nullopt, -18, 18, 0.1, false}, rotary::sweep::Vertical{36 * px_per_db},
      Callback<void(double)>([engine, strip, pick](double v) {
        const auto now = pick.peek();
        if (!now.is_band()) return;
        (void)edit_band(engine, strip, now.band,
                        [v](params::Band& b) { eq_ops::range_handle(b, v); });
      }),
      range_value(pk, eq));
  const auto bounds = cut_bounds(eq);
  const auto cut_knob = [&](bool low) {
    const double lo = low ? 20 : bounds.hc_min, hi = low ? bounds.lc_max : bounds.hc_max;
    return rotary::use_knob(
        rotary::Scale{std::nullopt, lo, hi, 1, true},
        rotary::sweep::Horizontal{width * (std::log10(hi / 20) - std::log10(lo / 20)) / 3},
        Callback<void(double)>([engine, strip, low](double v) {
          (void)edit_cut(engine, strip, low, [v](params::Cut& c) {
            c.on = true;
            c.hz = v;
          });
        }),
        low ? eq.low_cut.hz : eq.high_cut.hz);
  };
  const auto lc = cut_knob(true);
  const auto hc = cut_knob(false);
  std::vector<rotary::Knob> plateaus, knees;
  for (std::size_t i = 0; i < 5; ++i)
    plateaus.push_back(use_plateau_knob(strip, i, eq.shaping.gain_db[i], 24 * px_per_db));
  for (std::size_t i = 0; i < 4; ++i)
    knees.push_back(use_knee(engine, strip, i, eq.shaping, width));

  // The listen follows the pick while it is on; the mirror is read, not followed.
  use_effect([engine, strip, pick] {
    const auto now = pick.get();
    const auto t = now.listen();
    if (!t) return;
    const auto& s = engine.state.peek();
    if (!s) return;
    for (const auto& x : s->strips)
      if (x.id == strip) {
        if (x.section.eq.listen && *x.section.eq.listen != *t)
          (void)edit_eq(engine, strip, [t](params::Eq& e) { e.listen = *t; });
        return;
      }
  });
  // Another pick drops a range drag under way.
  use_effect([pick, drag = range_knob.drag, pending = range_knob.pending] {
    (void)pick.get();
    rx::batch([&] {
      if (drag.peek()) drag.set(std::nullopt);
      if (pending.peek()) pending.set(std::nullopt);
    });
  });

  // The live EQ: every knob's value while it moves.
  params::Eq live = eq;
  for (std::size_t i = 0; i < params::kBands; ++i) {
    auto& b = live.bands[i];
    b.hz = live_value(grips[i].grip.knob);
    if (b.kind != params::BandKind::Notch) b.gain_db = -live_value(grips[i].grip.second->first);
    b.q = live_value(grips[i].q);
  }
  if (pk.is_band() && range_knob.drag.get()) {
    const double v = live_value(range_knob);
    auto& b = live.bands[pk.band];
    eq_ops::range_handle(b, v);
    b.dynamic.range_db = std::clamp(std::abs(v), 0.5, 18.0);
  }
  live.low_cut.hz = live_value(lc);
  live.high_cut.hz = live_value(hc);
  for (std::size_t i = 0; i < 5; ++i) live.shaping.gain_db[i] = -live_value(plateaus[i]);
  for (std::size_t i = 0; i < 4; ++i) live.shaping.hz[i] = live_value(knees[i]);

  bool dragging = range_knob.drag.get().has_value();
  for (const auto& g : grips) dragging = dragging || g.grip.second->first.drag.get().has_value();
  const double range = range_cell = plot_range(live, range_cell, dragging);

  PathKey key{live, range, fs, pk, air_fit};
  if (!cache || !(cache->first == key))
    cache.emplace(key, EqPaths::of(live, range, fs, pk, air_fit, &parts));
  const EqPaths& paths = cache->second;

  const auto set_pick = [pick](EqPick to) {
    return Callback<void()>([pick, to] {
      if (!(pick.peek() == to)) pick.set(to);
    });
  };
  const bool shape = pk.kind == EqPick::Shape;
  const params::Band* picked = pk.is_band() ? &live.bands[pk.band] : nullptr;
  const bool dyn_bell = picked && picked->kind == params::BandKind::Bell && picked->dynamic.on;
  const std::string ids = std::to_string(strip.value);

  // Picks.
  auto picks = el("div").cls("cv-stock-grid cv-eq-picks");
  picks.child(component(eq_pick_button,
                        eq_pick_buttonProps{std::nullopt, "Low cut", cut_label(live.low_cut),
                                            set_pick({EqPick::LowCut}), live.low_cut.on,
                                            pk.kind == EqPick::LowCut})
                  .with_key("lc"));
  for (std::size_t i = 0; i < params::kBands; ++i)
    picks.child(component(eq_pick_button,
                          eq_pick_buttonProps{i, std::to_string(i + 1), band_text(live.bands[i]),
                                              set_pick(EqPick::of_band(i)), live.bands[i].on,
                                              pk.is_band() && pk.band == i})
                    .with_key(std::to_string(i)));
  picks.child(component(eq_pick_button,
                        eq_pick_buttonProps{std::nullopt, "High cut", cut_label(live.high_cut),
                                            set_pick({EqPick::HighCut}), live.high_cut.on,
                                            pk.kind == EqPick::HighCut})
                  .with_key("hc"));
  picks.child(component(eq_pick_button,
                        eq_pick_buttonProps{
                            std::nullopt, "Air",
                            live.atmos.on ? text::fixed(live.atmos.distance_m, 0) + " m" : "off",
                            set_pick({EqPick::Air}), live.atmos.on, pk.kind == EqPick::Air})
                  .with_key("air"));
  picks.child(component(eq_pick_button,
                        eq_pick_buttonProps{std::nullopt, "Shape", live.shaping.on ? "on" : "off",
                                            set_pick({EqPick::Shape}), live.shaping.on, shape})
                  .with_key("shape"));

  // The plot.
  PlotContext ctx{engine, strip, grips, range_knob, eq.bands, pick, pointers, pinch};
  auto plot = el("div")
                  .cls("cv-plot")
                  .resized([plot_size](const Event& e) {
                    if (e.data.width <= 0 || e.data.height <= 0) return;
                    const std::pair size{e.data.width, e.data.height};
                    if (plot_size.peek() != size) plot_size.set(size);
                  })
                  .on("pointerdown", [ctx](const Event& e) { pointer_down(ctx, e); })
                  .on("pointermove", [ctx](const Event& e) { pointer_move(ctx, e); })
                  .on("pointerup",
                      [pointers, pinch](const Event& e) {
                        release_pointer(pointers, pinch, e.data.pointer_id.value_or(0));
                      })
                  .on("pointercancel", [pointers, pinch](const Event& e) {
                    release_pointer(pointers, pinch, e.data.pointer_id.value_or(0));
                  });
  plot.child(scale_svg(range).with_key("scale"))
      .child(rta_layer(strip, "Eq", 12, 96, 4.5).with_key("rta"))
      .child(curves_svg(paths, pk, live.shaping, strip).with_key("curves"));
  if (dyn_bell)
    plot.child(el("div")
                   .cls("cv-level")
                   .attr("data-meter", "q" + ids + "_" + std::to_string(pk.band) + "-0")
                   .child(el("div").cls("cv-level-fill"))
                   .child(el("div").cls("cv-level-peak"))
                   .with_key("level"))
        .child(el("div")
                   .cls("cv-level-mark")
                   .attr("style", "top:" + shortest(picked->dynamic.threshold_db / -60 * 100) + "%")
                   .with_key("mark"));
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
  {
    std::size_t k = 0;
    for (const auto& row : range == 18 ? kGrid18 : kGrid12)
      plot.child(el("span")
                     .cls("cv-graph-label y")
                     .attr("style", "top:" + pct(y_of(row.db, range)))
                     .child(vdom::text(row.label))
                     .with_key("y" + std::to_string(k++)));
  }
  if (!dyn_bell) plot.child(rta_scale().with_key("rta-scale"));

  const auto handle_cls = [](std::string cls, bool off, bool selected, bool hidden) {
    if (off) cls += " off";
    if (selected) cls += " selected";
    if (hidden) cls += " hidden";
    return cls;
  };
  plot.child(
      rotary::grip_surface(
          rotary::Grip{lc, lc, std::nullopt, set_pick({EqPick::LowCut})},
          handle_cls("cv-handle cut low", !live.low_cut.on, pk.kind == EqPick::LowCut, shape),
          "left:" + pct(x_of(live.low_cut.hz)) + ";top:calc(100% - 20px)", vdom::text("LC"))
          .with_key("lc"));
  plot.child(
      rotary::grip_surface(
          rotary::Grip{hc, hc, std::nullopt, set_pick({EqPick::HighCut})},
          handle_cls("cv-handle cut high", !live.high_cut.on, pk.kind == EqPick::HighCut, shape),
          "left:" + pct(x_of(live.high_cut.hz)) + ";top:calc(100% - 20px)", vdom::text("HC"))
          .with_key("hc"));
  for (std::size_t i = 0; i < params::kBands; ++i) {
    const auto& b = live.bands[i];
    plot.child(rotary::grip_surface(
                   grips[i].grip,
                   handle_cls("cv-handle coloured", !b.on, pk.is_band() && pk.band == i, shape),
                   band_var(i) + at(x_of(b.hz), clamp01(y_of(handle_gain(b), range))),
                   vdom::text(std::to_string(i + 1)))
                   .with_key("b" + std::to_string(i)));
  }
  if (picked && picked->on) {
    const double x = x_of(picked->hz), y = clamp01(y_of(handle_gain(*picked), range));
    const std::string q = " \u00b7 Q " + text::fixed(picked->q, 2);
    const std::string label =
        picked->kind == params::BandKind::Notch
            ? value_hz(picked->hz) + q
            : value_hz(picked->hz) + " \u00b7 " + db_text(picked->gain_db) + q;
    plot.child(el("span")
                   .cls(y * 100 < 12 ? "cv-graph-value below" : "cv-graph-value")
                   .attr("style", at(x, y))
                   .child(vdom::text(label))
                   .with_key("value"));
  }
  {
    std::string cls = "cv-handle cut most hidden", style = "left:0%;top:0%";
    if (dyn_bell) {
      const auto& d = picked->dynamic;
      const double full =
          picked->gain_db + (eq_ops::boosts(d.direction) ? d.range_db : -d.range_db);
      cls = "cv-handle cut most";
      style = at(x_of(picked->hz), clamp01(y_of(full, range)));
    }
    plot.child(
        rotary::grip_surface(rotary::Grip{range_knob, range_knob, std::nullopt, std::nullopt}, cls,
                             style, vdom::text("R"))
            .with_key("range"));
  }
  for (std::size_t i = 0; i < 5; ++i) {
    const double lo = i == 0 ? 20 : live.shaping.hz[i - 1];
    const double hi = i == 4 ? 20000 : live.shaping.hz[i];
    plot.child(
        rotary::grip_surface(rotary::Grip{plateaus[i], plateaus[i], std::nullopt, std::nullopt},
                             shape ? "cv-handle cut gain" : "cv-handle cut gain hidden",
                             at(x_of(std::sqrt(lo * hi)), y_of(live.shaping.gain_db[i], range)),
                             vdom::text(std::to_string(i + 1)))
            .with_key("p" + std::to_string(i)));
  }
  const auto heights = knee_heights(live.shaping, fs, range);
  for (std::size_t i = 0; i < 4; ++i)
    plot.child(rotary::grip_surface(rotary::Grip{knees[i], knees[i], std::nullopt, std::nullopt},
                                    shape ? "cv-handle knee" : "cv-handle knee hidden",
                                    at(x_of(live.shaping.hz[i]), heights[i]), placeholder())
                   .with_key("k" + std::to_string(i)));

  // The graph.
  auto title = el("span").cls("cv-graph-title").child(vdom::text("Boost and cut by frequency"));
  if (dyn_bell)
    title.child(el("span")
                    .cls("cv-graph-in")
                    .attr("data-input-level", "q" + ids + "_" + std::to_string(pk.band) + "-0")
                    .attr("data-input-range", "60")
                    .child(vdom::text("In \u2014")));
  auto graph = el("div").cls("cv-graph").child(std::move(title));
  graph.child(
      when(!eq.on, [] { return el("span").cls("cv-graph-badge").child(vdom::text("Bypassed")); }));
  graph.child(std::move(plot));

  const auto boost = picked && eq_ops::boosts(picked->dynamic.direction);
  auto display =
      el("div")
          .cls("cv-stock-grid cv-stock-display cv-eq-display")
          .child(el("div").cls("cv-graph-stack").child(std::move(graph)))
          .child(component(
              gr_column,
              gr_columnProps{
                  .band = static_cast<std::uint32_t>(pk.is_band() ? pk.band : 9),
                  .meter = "e",
                  .marks =
                      {{0.0, "0"}, {1.0 / 6, "3"}, {1.0 / 3, "6"}, {2.0 / 3, "12"}, {1.0, "18"}},
                  .strip = strip,
                  .boost = boost,
                  .range_db = 18}));

  // The bank of the pick.
  const bool listening = eq.listen.has_value();
  VNode bank;
  switch (pk.kind) {
    case EqPick::Band:
      bank =
          component(eq_band_bank, eq_band_bankProps{pk.band, live.bands[pk.band], strip, listening})
              .with_key(std::to_string(pk.band));
      break;
    case EqPick::LowCut:
      bank = component(eq_cut_bank,
                       eq_cut_bankProps{rotary::Scale{std::nullopt, 20, bounds.lc_max, 1, true},
                                        live.low_cut, strip, true, listening})
                 .with_key("true");
      break;
    case EqPick::HighCut:
      bank = component(eq_cut_bank, eq_cut_bankProps{rotary::Scale{std::nullopt, bounds.hc_min,
                                                                   bounds.hc_max, 1, true},
                                                     live.high_cut, strip, false, listening})
                 .with_key("false");
      break;
    case EqPick::Shape:
      bank = component(eq_shape_bank, eq_shape_bankProps{live.shaping, strip});
      break;
    case EqPick::Air:
      bank = component(
          eq_air_bank,
          eq_air_bankProps{text::fixed(std::round(airv.temp) + 0.0, 0) + " \u00b0C \u00b7 " +
                               text::fixed(std::round(airv.humidity) + 0.0, 0) + " %",
                           live.atmos, strip});
      break;
  }

  return el("div")
      .cls(eq.on ? "cv-stock" : "cv-stock bypassed")
      .attr("data-cv-strip", ids)
      .child(std::move(picks))
      .child(std::move(display))
      .child(el("div").cls("cv-stock-pots").child(std::move(bank)));
}

}  // namespace ui::stock
