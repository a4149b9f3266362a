/*
 * Draws and edits a pair of optional low and high cut frequencies, by typing or by dragging two
 * handles on a logarithmic lane. An empty Cut means off and is drawn at its end of the lane, 20 Hz
 * or 20 kHz. For the handles, the stored cuts give the two scales, the scales drive the knobs, and
 * the knobs' shown values place the grips, the labels and the pass band. Changes leave through the
 * props' callbacks; the stored values come back in through the props.
 */
#include "src/ui/stock/key_filter.hpp"

#include <algorithm>
#include <cmath>

#include <boost/describe/enum_to_string.hpp>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/app/texts/stock_texts.hpp"
#include "src/ui/stock/parts.hpp"
#include "src/ui/widgets/tiles.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::stock {

using namespace ui::vdom;

// Typing reports valid values at once through on_change, so cancelling has to send back the value
// remembered when the box opened.
VNode key_filter_box(const key_filter_boxProps& p) {
  // The value before typing began; made with the first value the box receives.
  auto remembered = use_signal<Cut>(p.value);
  const Cut value = p.value;
  auto on_change = p.on_change;
  const double lo = p.min, hi = p.max;
  return component(input_page::typed_box,
                   input_page::typed_boxProps{
                       .caption = p.caption,
                       .text = app::texts::cut_text(value),
                       .number = value ? text::fixed(*value, 0) : std::string(),
                       .onopen = [remembered, value] { remembered.set(value); },
                       .ontext =
                           [on_change, lo, hi](std::string typed) {
                             const auto words = text::split_white(typed);
                             // Clearing the text switches the cut off, whereas text of several
                             // words, an unreadable number or one outside lo..hi is ignored and
                             // leaves the last reported value standing.
                             if (words.empty()) return on_change(std::nullopt);
                             if (words.size() != 1) return;
                             const auto x = text::parse_float<double>(words.front());
                             if (x && lo <= *x && *x <= hi) on_change(*x);
                           },
                       .oncancel = [remembered, on_change] { on_change(remembered.peek()); }});
}

double lane_pos(double hz) {
  return std::log10(hz / 20.0) / 3.0 * 100.0;
}

// Each cut bounds the other with a factor of 1.1 between them: with low at 100 and high at 1000,
// low may reach about 909 and high may go down to 110.
std::pair<rotary::Scale, rotary::Scale> key_scales(const Cut& low, const Cut& high) {
  // The floor of 20.02 keeps max above min when the high cut is very low: 21 / 1.1 is about 19.1,
  // which would turn the range around. The 1.001 below does the same for the high scale.
  const double low_max = high ? std::max(*high / 1.1, 20.02) : 20000.0 / 1.1;
  const double high_min = low ? *low * 1.1 : 22.0;
  return {rotary::Scale{.default_ = 20.0, .min = 20.0, .max = low_max, .step = 1, .log = true},
          rotary::Scale{.default_ = 20000.0,
                        .min = high_min,
                        .max = std::max(high_min * 1.001, 20000.0),
                        .step = 1,
                        .log = true}};
}

// The share of the lane's width that the scale covers. A scale from 20 to 2000 Hz spans two of the
// three decades, so a 600 wide lane gives 400.
double key_travel(const rotary::Scale& s, double width) {
  return width * (std::log10(s.max / 20.0) - std::log10(s.min / 20.0)) / 3.0;
}

// The label normally sits to the left of its handle, shifted by its own width. Within 12% of the
// left edge it would run out of the lane, so it flips to the right; the high label mirrors this
// beyond 88%.
std::string low_label_transform(double pl) {
  return pl < 12 ? "translateX(5px)" : "translateX(calc(-100% - 37px))";
}
std::string high_label_transform(double ph) {
  return ph > 88 ? "translateX(calc(-100% - 5px))" : "translateX(37px)";
}

namespace {

// While dragged, the drag's place on the range; else the gesture's value, else the stored.
double shown(const rotary::Knob& k) {
  if (const auto& d = k.drag.get()) {
    const double t = std::clamp(d->pos, 0.0, 1.0);
    // Equal drag distances multiply the frequency by equal factors: halfway between 20 and 2000 Hz
    // gives 200, not 1010. The clamp above holds a drag that overshoots at the ends of the range.
    return k.scale.min * std::pow(k.scale.max / k.scale.min, t);
  }
  if (const auto& v = k.pending.get()) return *v;
  return k.value;
}

std::string pct(double v) {
  return shared_ui::shortest(v) + "%";
}

}  // namespace

VNode key_filter_handles(const key_filter_handlesProps& p) {
  // Made once: they call the newest `on_low` and `on_high` through the props' slots.
  const auto on_low = p.on_low;
  const auto on_high = p.on_high;
  const auto& low_change = use_hook<Callback<void(double)>>([&] {
    // A handle pushed to its end reports no cut instead of a cut at 20 Hz; the high handle does so
    // from 20000 up.
    return Callback<void(double)>([on_low](double v) { on_low(v > 20 ? Cut(v) : std::nullopt); });
  });
  const auto& high_change = use_hook<Callback<void(double)>>([&] {
    return Callback<void(double)>(
        [on_high](double v) { on_high(v < 20000 ? Cut(v) : std::nullopt); });
  });
  // The scales are taken from the stored cuts in the props, not from the values being dragged.
  const auto [ls, hs] = key_scales(p.low, p.high);
  const auto low = rotary::use_knob(ls, rotary::sweep::Horizontal{key_travel(ls, p.width)},
                                    low_change, p.low.value_or(20.0));
  const auto high = rotary::use_knob(hs, rotary::sweep::Horizontal{key_travel(hs, p.width)},
                                     high_change, p.high.value_or(20000.0));
  // Everything below is drawn from these shown values, so label, pass band and grip move together
  // during a drag, even before the props change.
  const double fl = shown(low), fh = shown(high);
  const double pl = lane_pos(fl), ph = lane_pos(fh);
  const bool low_on = fl > 20, high_on = fh < 20000;

  auto lane = el("div").cls("cv-key-lane");
  // The class suffix in extra starts with a space because it is appended directly to the class
  // name.
  struct Label {
    const char* text;
    double hz;
    const char* extra;
  };
  // The labels use the same mapping as the handles, so they line up: 1k falls at about 56.6%.
  for (const auto& l :
       {Label{"20 Hz", 20, " first"}, Label{"50", 50, ""}, Label{"100", 100, ""},
        Label{"200", 200, ""}, Label{"500", 500, ""}, Label{"1k", 1000, ""}, Label{"2k", 2000, ""},
        Label{"5k", 5000, ""}, Label{"10k", 10000, ""}, Label{"20k", 20000, " last"}})
    lane.child(el("span")
                   .cls(std::string("cv-freq-label") + l.extra)
                   .attr("style", "left:" + pct(lane_pos(l.hz)))
                   .child(vdom::text(l.text)));
  // A stage value without a named enumerator yields the empty string, not a null pointer.
  const char* tap = boost::describe::enum_to_string(p.stage, "");
  lane.child(el("div").cls("cv-freq-rta").child(rta_layer(p.strip, tap, -20, 60, 3.0)))
      .child(
          el("div").cls("cv-freq-pass").attr("style", "left:" + pct(pl) + ";width:" + pct(ph - pl)))
      .child(el("span")
                 .cls("cv-graph-value cv-freq-value")
                 .attr("style", "left:" + pct(pl) + ";transform:" + low_label_transform(pl))
                 .child(vdom::text(low_on ? app::texts::hz_text(fl) : std::string("Off"))))
      .child(el("span")
                 .cls("cv-graph-value cv-freq-value")
                 .attr("style", "left:" + pct(ph) + ";transform:" + high_label_transform(ph))
                 .child(vdom::text(high_on ? app::texts::hz_text(fh) : std::string("Off"))))
      .child(rotary::grip_surface(rotary::Grip{low, low, std::nullopt, std::nullopt},
                                  low_on ? "cv-handle cut low" : "cv-handle cut low off",
                                  "left:" + pct(pl), vdom::text("LC")))
      .child(rotary::grip_surface(rotary::Grip{high, high, std::nullopt, std::nullopt},
                                  high_on ? "cv-handle cut high" : "cv-handle cut high off",
                                  "left:" + pct(ph), vdom::text("HC")));
  return lane;
}

}  // namespace ui::stock
