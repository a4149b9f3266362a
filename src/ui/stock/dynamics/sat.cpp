// The saturation page: its picture (transfer curve and harmonics), the two graphs that ease
// between pictures when the character changes, and the page's controls.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/ui/stock/dynamics/kit.hpp"
#include "src/ui/stock/parts.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/text/text.hpp"
#include "strip-dsp/src/sat.hpp"

namespace ui::stock {

using namespace ui::vdom;
using namespace std::chrono_literals;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
using strip_dsp::params::Character;
using strip_dsp::params::Sat;
using strip_dsp::params::Stage;
namespace sh = shared_ui;

namespace {

// u − u³/3 + u⁵/15 − u⁷/189 in this nested form, flat beyond |u| = √3.
double shaper(double u) {
  // Here s is u²/3, so the nested form expands to the series above and s reaches 1 exactly at |u|
  // = √3. There the bracket is 1 − 1 + 0.6 − 1/7 = 0.457143, and √3 times that is the 0.791795
  // returned by the flat part. The slope, (1 − s)³, is also 0 at that point, so the curve meets
  // the flat part without a step or a corner.
  const double s = u * (u * (1.0 / 3.0));
  if (s >= 1) return std::copysign(0.7917946548886295, u);
  return u * (s * (s * (s / (-7.0) + 0.6) - 1) + 1);
}

// Counts the calls to sat_picture on this thread; other threads have their own count.
thread_local std::size_t made = 0;

}  // namespace

// Lets a caller see how often the costly picture was rebuilt, by comparing the count before and
// after an action.
std::size_t sat_pictures_made() {
  return made;
}

// Runs the saturation formula twice: over a straight ramp for the transfer curve, and over one
// sine period whose spectrum gives the harmonics. The single-precision steps inside are deliberate
// rounding points, so widening them to double would change the results slightly.
SatPicture sat_picture(Sat s) {
  ++made;
  const strip_dsp::sat::SatCoefs c(s, 48000.0);
  const float d = c.drive, m = c.makeup, w = c.blend, b = c.bias;
  const bool active = s.amount_pct > 0;
  // The shaper's output for the bias alone. Subtracting it below makes an input of 0 come out as
  // 0, however large the bias is.
  const double gb = shaper(static_cast<double>(b));
  // The wet signal p is blended as x + w·(p − x): w = 0 gives the input back and w = 1 gives p
  // alone. With an amount of 0 the whole chain is skipped, so the curve is the exact diagonal.
  const auto process = [&](double v) -> double {
    if (!active) return v;
    const float x = static_cast<float>(v);
    const double u = static_cast<double>(x * d) + static_cast<double>(b);
    const float e = static_cast<float>(shaper(u) - gb);
    const float p = m * e;
    const float q = p - x;
    const float r = w * q;
    const float y = r + x;
    return static_cast<double>(y);
  };
  SatPicture out;
  out.curve.reserve(201);
  // 201 points cover inputs from −1 to 1 in steps of 0.01, so j = 100 is silence and j = 150 is
  // 0.5. The clamp keeps outputs boosted past full scale inside the plot.
  for (int j = 0; j <= 200; ++j) out.curve.push_back(std::clamp(process(j / 100.0 - 1), -1.0, 1.0));
  std::array<double, 256> y{};
  // Exactly one sine period fills the 256 samples, so harmonic k falls wholly into bin k and no
  // window is needed. The peak of 0.12589 is −18 dBFS, the level named in the graph's title.
  for (int i = 0; i < 256; ++i)
    y[i] = process(std::sin((i * 2 * std::numbers::pi) * (1.0 / 256)) * 0.12589254117941673);
  std::array<double, 10> mag{};
  // Correlates the output with a cosine and a sine at k times the base frequency; hypot joins the
  // two, so phase doesn't matter. The sums are left unscaled because only their ratio to bin 1 is
  // used.
  for (int k = 1; k <= 9; ++k) {
    double cs = 0, sn = 0;
    for (int i = 0; i < 256; ++i) {
      const double phi = (i * k) * 2 * std::numbers::pi * (1.0 / 256);
      cs += y[i] * std::cos(phi);
      sn += y[i] * std::sin(phi);
    }
    mag[k] = std::hypot(cs, sn);
  }
  // The lower limit keeps the division below defined when the fundamental vanishes.
  const double ref = std::max(mag[1], 1e-12);
  // Slot 0 holds the 2nd harmonic and slot 7 the 9th, in dB relative to the fundamental: a ratio
  // of 0.01 gives −40. The inner limit of 1e-6 keeps log10 away from zero, and the outer one stops
  // at −80, the bottom of the bar graph.
  for (int k = 2; k <= 9; ++k)
    out.harmonics[k - 2] = std::max(20 * std::log10(std::max(mag[k] / ref, 1e-6)), -80.0);
  return out;
}

// Moves the picture b one step towards a. Each value covers 30 % of its remaining gap, so from 0
// to 1 it goes 0.3, 0.51, 0.657 and so on.
SatPicture ease_step(const SatPicture& b, const SatPicture& a) {
  SatPicture n = b;
  // Without the snap the gap would shrink for a very long time before both pictures compare equal,
  // and the easing loop would keep writing. A harmonic 40 dB away is within 0.1 dB after 17 steps
  // and lands on its target at the 18th.
  const auto step = [](double from, double to, double snap) {
    return std::abs(to - from) < snap ? to : from + 0.3 * (to - from);
  };
  // Only points that both curves have are eased; further points of b stay as they are.
  const std::size_t len = std::min(a.curve.size(), b.curve.size());
  for (std::size_t i = 0; i < len; ++i) n.curve[i] = step(b.curve[i], a.curve[i], 0.001);
  for (std::size_t i = 0; i < 8; ++i) n.harmonics[i] = step(b.harmonics[i], a.harmonics[i], 0.1);
  return n;
}

// Writes the curve as SVG path data in a 1000 by 1000 box. Dividing by 200 assumes the 201 points
// of sat_picture, which puts them 5 units apart.
std::string sat_curve_path(const SatPicture& p) {
  std::string out;
  out.reserve(201 * 18);
  for (std::size_t j = 0; j < p.curve.size(); ++j) {
    out += j == 0 ? "M " : " L ";
    out += text::fixed((j / 200.0) * 1000, 1);
    out += ' ';
    // SVG's y grows downwards, so an output of 1 maps to 0, 0 to 500 and −1 to 1000.
    out += text::fixed(((1 - p.curve[j]) * 0.5) * 1000 + 0.0, 1);
  }
  return out;
}

// Puts the handle on the curve at point 175, an input of 0.75, which lies 175/200 = 87.5 % across.
// With the straight diagonal the top is 12.5 %. A curve with fewer than 176 points makes at()
// throw.
std::string sat_handle_style(const SatPicture& p) {
  return "left:" + sh::shortest(87.5) +
         "%;top:" + sh::shortest(((1 - p.curve.at(175)) * 0.5) * 100) + "%";
}

namespace {

// Steps shown towards target about every 16 ms and has no exit of its own. It takes both signals
// by value, so the coroutine's frame holds them after the caller's reference parameters would be
// gone.
task::Task<void> ease(rx::Signal<SatPicture> shown, rx::Signal<SatPicture> target) {
  for (;;) {
    // These references are used only before the co_await; after the sleep the loop reads both
    // signals afresh, which is how a new target is picked up midway.
    const auto& b = shown.peek();
    const auto& a = target.peek();
    // Writes only while the two differ, so a settled graph isn't redrawn at every tick.
    if (!(b == a)) shown.set(ease_step(b, a));
    co_await task::sleep(16ms);
  }
}

// Turns dB into a fraction of the height measured from the top: 0 dB gives 0, −20 gives 0.25 and
// −80 or lower gives 1.
double level_t(double l) {
  return std::clamp(l / -80, 0.0, 1.0);
}

// The amount and character that the current pictures were made for, kept between renders.
struct Seen {
  double amount = 0;
  Character character = Character::Warm;
};

}  // namespace

// Draws both graphs from shown, while target holds the picture it is heading for. The knob's live
// value replaces the amount in the props, so the curve, handle and readout follow the knob itself.
VNode sat_graphs(const sat_graphsProps& p) {
  // 700 by 600 stands in until the plot reports its real size through on_resize. The height sets
  // the knob's vertical sweep, 360 at first, and the width goes to the filter handles.
  auto size = use_signal(std::pair<double, double>{700, 600});
  const auto [w, h] = size.get();
  const auto k = rotary::use_knob(rotary::Scale{30.0, 0, 100, 1, false},
                                  rotary::sweep::Vertical{0.6 * h}, p.on_amount, p.sat.amount_pct);
  const double amount = live_value(k);
  Sat working = p.sat;
  working.amount_pct = amount;
  // Starts out equal to the current values, so the first render doesn't rebuild the pictures that
  // the two hooks below have just made.
  auto& seen = use_hook<Seen>([&] { return Seen{amount, p.sat.character}; });
  auto target = use_hook<rx::Signal<SatPicture>>(
      [&] { return rx::Signal<SatPicture>(sat_picture(working)); });
  auto shown = use_hook<rx::Signal<SatPicture>>(
      [&] { return rx::Signal<SatPicture>(sat_picture(working)); });
  (void)use_task([&] { return ease(shown, target); });
  // Renders with another cause, such as a resize, keep the existing pictures and skip the
  // 256-sample analysis.
  if (seen.amount != amount || seen.character != p.sat.character) {
    // Saved first because seen is a reference into the hook's storage and is overwritten two lines
    // down.
    const Character was = seen.character;
    auto pic = sat_picture(working);
    seen = Seen{amount, p.sat.character};
    // An amount alone jumps; a character change leaves the shown picture to the easing.
    if (was == p.sat.character) shown.set(pic);
    // Set in both cases, and last because pic is moved away here. After an amount jump target
    // equals shown, so the easing has nothing to do; when amount and character change together,
    // the easing wins.
    target.set(std::move(pic));
  }
  const auto& pic = shown.get();
  const std::string cls = p.sat.character == Character::Warm ? "cv-graph warm" : "cv-graph bright";
  // Adds the label but leaves the graph drawn, so a bypassed stage still shows what it would do.
  const auto badge = [&](VNode g) {
    if (!p.sat.on) g.child(el("span").cls("cv-graph-badge").child(vdom::text("Bypassed")));
    return g;
  };
  using kit::line;
  // Curve and handle position come from the same eased picture, so the handle stays on the line
  // while it moves.
  const std::string curve = sat_curve_path(pic);
  const std::string s = sat_handle_style(pic);
  // The box is stretched to the plot without keeping its proportions, so 1000 units equal 100 %
  // and the HTML labels placed in percent line up with the grid. The fill closes through the top
  // right and bottom left corners, covering the area between the curve and the diagonal.
  auto art = svg("svg")
                 .attr("viewBox", "0 0 1000 1000")
                 .attr("preserveAspectRatio", "none")
                 .child(line("grid", "250", "0", "250", "1000"))
                 .child(line("grid", "0", "250", "1000", "250"))
                 .child(line("grid", "750", "0", "750", "1000"))
                 .child(line("grid", "0", "750", "1000", "750"))
                 .child(line("axis", "500", "0", "500", "1000"))
                 .child(line("axis", "0", "500", "1000", "500"))
                 .child(line("ref", "0", "1000", "1000", "0"))
                 .child(svg("path").cls("sat-fill").attr("d", curve + " L 1000 0 L 0 1000 Z"))
                 .child(svg("path").cls("curve sat").attr("d", curve));
  auto left = el("div").cls("cv-plot keyed").resized(kit::on_resize(size));
  left.child(std::move(art))
      .child(component(key_filter_handles, key_filter_handlesProps{.low = p.sat.low_cut,
                                                                   .high = p.sat.high_cut,
                                                                   .on_low = p.on_low_cut,
                                                                   .on_high = p.on_high_cut,
                                                                   .width = w,
                                                                   .strip = p.strip,
                                                                   .stage = Stage::Sat}));
  for (const auto& [pos, label] : {std::pair{"25", "\u22120.5"}, {"50", "0"}, {"75", "0.5"}})
    left.child(el("span")
                   .cls("cv-graph-label x")
                   .attr("style", std::string("left:") + pos + "%")
                   .child(vdom::text(label)));
  for (const auto& [pos, label] : {std::pair{"25", "0.5"}, {"50", "0"}, {"75", "\u22120.5"}})
    left.child(el("span")
                   .cls("cv-graph-label y")
                   .attr("style", std::string("top:") + pos + "%")
                   .child(vdom::text(label)));
  // The number shows the amount at once, while its position follows the easing.
  left.child(el("span")
                 .cls("cv-graph-value below")
                 .attr("style", s)
                 .child(vdom::text(text::fixed(amount, 0) + " %")))
      .child(rotary::grip_surface(rotary::Grip{k, k, std::nullopt, std::nullopt},
                                  "cv-handle cut sat", s, vdom::text("A")));

  // The gradient has equal x and differing y, so it runs from top to bottom of each bar that is
  // painted with it.
  auto bars =
      svg("svg")
          .attr("viewBox", "0 0 1000 1000")
          .attr("preserveAspectRatio", "none")
          .child(svg("defs").child(svg("linearGradient")
                                       .attr("id", "cv-harm-fade")
                                       .attr("x1", "0")
                                       .attr("y1", "0")
                                       .attr("x2", "0")
                                       .attr("y2", "1")
                                       .child(svg("stop").cls("harm-from").attr("offset", "0"))
                                       .child(svg("stop").cls("harm-to").attr("offset", "1"))));
  for (const double l : {-20.0, -40.0, -60.0}) {
    const auto y = sh::shortest(level_t(l) * 1000);
    bars.child(
        svg("line").cls("grid").attr("x1", "0").attr("x2", "1000").attr("y1", y).attr("y2", y));
  }
  // Bar centres lie at (i + 0.75)/8.5 of the width, and subtracting 36 centres the 72-unit bar
  // there: the first spans about 52 to 124 and the last ends near 948. A level of −20 dB starts at
  // 250 and is 750 high; −80 has no height.
  for (int i = 0; i < 8; ++i) {
    const double t = level_t(pic.harmonics[i]);
    bars.child(svg("rect")
                   .cls("harm")
                   .attr("x", sh::shortest(((i + 0.75) / 8.5) * 1000 - 36))
                   .attr("width", "72")
                   .attr("y", sh::shortest(t * 1000))
                   .attr("height", sh::shortest((1 - t) * 1000)));
  }
  auto right = el("div").cls("cv-plot").child(std::move(bars));
  for (int i = 0; i < 8; ++i)
    right.child(el("span")
                    .cls("cv-graph-label x")
                    .attr("style", "left:" + sh::shortest(((i + 0.75) / 8.5) * 100) + "%")
                    .child(vdom::text(std::to_string(i + 2))));
  for (const auto& [l, label] :
       {std::pair{-20.0, "\u221220"}, {-40.0, "\u221240"}, {-60.0, "\u221260"}})
    right.child(el("span")
                    .cls("cv-graph-label y")
                    .attr("style", "top:" + sh::shortest(level_t(l) * 100) + "%")
                    .child(vdom::text(label)));

  return el("div")
      .cls("cv-stock-grid cv-stock-display two")
      .child(badge(el("div").cls(cls).child(
                       el("span").cls("cv-graph-title").child(vdom::text("Output over input"))))
                 .child(std::move(left)))
      .child(badge(el("div").cls(cls).child(
                       el("span")
                           .cls("cv-graph-title")
                           .child(vdom::text("Harmonics added, at \u221218 dBFS"))))
                 .child(std::move(right)));
}

VNode sat_page(const sat_pageProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto id = p.strip;
  // Holds no value when the engine has no strip with this id, which leads to the fallback below.
  const auto rec = use_memo([engine, id]() -> std::optional<Sat> {
    const auto* s = engine.keyed->strip(id);
    return s ? std::optional(s->section.sat) : std::nullopt;
  });
  // Made once for the page's life: the graphs' knob keeps it.
  const auto& on_amount = use_hook<Callback<void(double)>>([&] {
    // The strip id is captured at the first render, so a mounted page has to stay with one strip.
    return kit::edit_with<double>(engine, id,
                                  [](proto::Strip& s, double v) { s.section.sat.amount_pct = v; });
  });
  Sat sat;
  if (rec.get()) {
    sat = *rec.get();
  } else {
    // Without a strip the page still draws, as a bypassed stage with fixed values.
    sat = Sat{};
    sat.on = false;
    sat.amount_pct = 30;
    sat.character = Character::Warm;
    sat.mix = 1;
    sat.gain_db = 0;
    sat.low_cut = sat.high_cut = std::nullopt;
  }
  const auto on_low =
      kit::edit_with<Cut>(engine, id, [](proto::Strip& s, Cut c) { s.section.sat.low_cut = c; });
  const auto on_high =
      kit::edit_with<Cut>(engine, id, [](proto::Strip& s, Cut c) { s.section.sat.high_cut = c; });
  // Builds the props for one of the two buttons. A click sets its character instead of toggling,
  // so pressing the lit button writes the same value again.
  const auto character = [&](Character ch) {
    const auto f =
        kit::edit_now(engine, id, [ch](proto::Strip& s) { s.section.sat.character = ch; });
    return default_buttonProps{.toggled = sat.character == ch,
                               .text = ch == Character::Warm ? "Warm" : "Bright",
                               .onclick = [f](const Event&) { f(); }};
  };
  // This knob and the graph's handle share on_amount and the same 0 to 100 scale; change the scale
  // in both places.
  std::vector<VNode> drive;
  drive.push_back(kit::knob(
      "Amount", sat.amount_pct, rotary::Scale{30.0, 0, 100, 1, false}, false,
      [](double x) { return text::fixed(x, 0) + " %"; }, on_amount));
  drive.push_back(el("div")
                      .cls("cv-stock-cell")
                      .child(component(default_button, character(Character::Warm)))
                      .child(component(default_button, character(Character::Bright))));
  std::vector<VNode> band;
  band.push_back(kit::cut_boxes(sat.low_cut, sat.high_cut, on_low, on_high));
  return el("div")
      .cls(sat.on ? "cv-stock" : "cv-stock bypassed")
      .attr("data-cv-page", "sat_page")
      .attr("data-cv-strip", std::to_string(id.value))
      .child(component(sat_graphs, sat_graphsProps{.sat = sat,
                                                   .on_amount = on_amount,
                                                   .on_low_cut = on_low,
                                                   .on_high_cut = on_high,
                                                   .strip = id}))
      .child(el("div")
                 .cls("cv-stock-pots")
                 .child(component(pot_group,
                                  pot_groupProps{"Drive", 2, children_of(std::move(drive))}))
                 .child(component(pot_group,
                                  pot_groupProps{"Band", 1, children_of(std::move(band))})));
}

}  // namespace ui::stock
