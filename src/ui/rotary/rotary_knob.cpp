/*
 * Draws the round knob and its value text, and wires both to a grip. Each render picks the value
 * to show, maps it to a position and then to an angle for the dial, and wraps the result in
 * `grip_surface`, which supplies the drag and wheel handling. A detailed knob also gets ticks and
 * a text that turns into an input on a click; typed values go straight to `onchange`, past the
 * knob's pending value and its rounding.
 */
#include <charconv>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "shared-ui/src/components/text_input/text_input.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/port/number.hpp"
#include "src/ui/rotary/knob.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::rotary {

using namespace ui::vdom;

namespace {
std::pair<double, double> point(double deg, double r) {
  // Angles run clockwise from the top because sine feeds x and the cosine is subtracted from y:
  // 90° at radius 19 is (41, 22).
  const double a = deg * std::numbers::pi / 180.0;
  return {22 + r * std::sin(a), 22 - r * std::cos(a)};
}
std::string two(double v) {
  return fmt::format("{:.2f}", v);
}
std::string at(double deg, double r) {
  const auto [x, y] = point(deg, r);
  return two(x) + " " + two(y);
}
// Expects a1 <= a2, as the sweep flag is fixed to clockwise. The large-arc flag has to follow the
// span: without it the 270° track would be drawn as a 90° arc.
std::string arc(double a1, double a2) {
  return "M " + at(a1, 19) + " A 19 19 0 " + (std::abs(a2 - a1) > 180 ? "1" : "0") + " 1 " +
         at(a2, 19);
}
}  // namespace

Dial dial(double n, bool centered) {
  Dial d;
  d.track = arc(-135, 135);
  const double theta = -135 + 270 * n;
  const double s = centered ? 0.0 : -135.0;
  if (std::abs(theta - s) > 0.5) d.arc = arc(std::min(s, theta), std::max(s, theta));
  const auto [x1, y1] = point(theta, 5);
  const auto [x2, y2] = point(theta, 13);
  d.x1 = two(x1);
  d.y1 = two(y1);
  d.x2 = two(x2);
  d.y2 = two(y2);
  return d;
}

std::optional<double> parse_typed(std::string_view typed) {
  std::string s = text::with_ascii_minus(text::trim_white(typed));
  for (char& c : s)
    if (c == ',') c = '.';
  std::string_view v = s;
  if (!v.empty() && v.front() == '+') {
    // The number grammar of from_chars has no leading plus, so it is dropped; a second sign after
    // it would otherwise slip through.
    v.remove_prefix(1);
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) return std::nullopt;
  }
  if (v.empty()) return std::nullopt;
  double out = 0;
  const auto r =
      cv::port::from_chars(v.data(), v.data() + v.size(), out, std::chars_format::general);
  // Parsing stops at the first character that does not fit, so text left over, as in "2x", makes
  // the whole input invalid.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
  return out;
}

VNode rotary_knob(const rotary_knobProps& p) {
  const Scale scale{p.default_, p.min, p.max, p.step, p.log};
  Knob knob = use_knob(scale, sweep::Free{}, p.onchange, p.value);
  auto editing = use_signal(false);
  auto before = use_signal(p.value);
  const auto& drag = knob.drag.get();
  const auto& pending = knob.pending.get();
  // A drag shows its exact position, between steps too; after a wheel turn the pending value
  // stands in until it is cleared.
  const double shown = drag ? scale.value_at(drag->pos) : pending ? *pending : p.value;
  const bool inert = knob.inert();
  // An unusable scale could divide by zero, so the dial rests at its start.
  const double n = inert ? 0.0 : scale.position(shown);
  const Dial d = dial(n, p.centered);

  auto face = svg("svg").cls("cv-rotary-knob").attr("viewBox", "0 0 44 44");
  VNode ticks = fragment({});
  if (p.detailed)
    for (int i = 0; i <= 10; ++i) {
      const double a = -135 + 27 * i;
      const auto [x1, y1] = point(a, 22);
      const auto [x2, y2] = point(a, 24);
      ticks.child(svg("line")
                      .with_key(std::to_string(i))
                      .cls("cv-rotary-tick")
                      .attr("x1", two(x1))
                      .attr("y1", two(y1))
                      .attr("x2", two(x2))
                      .attr("y2", two(y2)));
    }
  face.child(std::move(ticks));
  face.child(svg("path").cls("cv-rotary-track").attr("d", d.track));
  face.child(
      when(d.arc.has_value(), [&] { return svg("path").cls("cv-rotary-arc").attr("d", *d.arc); }));
  face.child(svg("circle").cls("cv-rotary-body").attr("cx", "22").attr("cy", "22").attr("r", "14"));
  face.child(svg("line")
                 .cls("cv-rotary-pointer")
                 .attr("x1", d.x1)
                 .attr("y1", d.y1)
                 .attr("x2", d.x2)
                 .attr("y2", d.y2));

  const std::string value_text = p.text(shown);
  VNode box;
  if (!p.detailed) {
    box = el("span").cls("cv-rotary-value").child(vdom::text(value_text));
  } else {
    const double value = p.value, lo = p.min, hi = p.max;
    auto onchange = p.onchange;
    // The empty handlers stop presses on the text from reaching the grip's element, where they
    // would start a drag.
    box = el("div")
              .cls("cv-rotary-value")
              .on("mousedown", [](const Event&) {}, {.stop = true})
              .on("pointerdown", [](const Event&) {}, {.stop = true})
              .on("click",
                  [editing, before, value, inert](const Event&) {
                    // A click inside the open input must not overwrite `before`, the value that
                    // escape brings back.
                    if (editing.peek() || inert) return;
                    rx::batch([&] {
                      before.set(value);
                      editing.set(true);
                    });
                  })
              .on("focusout", [editing](const Event&) { editing.set(false); });
    if (editing.get()) {
      namespace ti = shared_ui::components::text_input;
      // Six decimals hide binary noise: 0.30000000000000004 is offered as 0.3.
      const double six = text::round_half_away(p.value * 1e6) / 1e6;
      box.child(component(ti::text_input,
                          ti::text_inputProps{.value = shared_ui::shortest(six),
                                              .onchange =
                                                  [onchange, lo, hi](std::string t) {
                                                    // Text that is no number or lies out of range is
                                                    // ignored, and a NaN fails the comparison.
                                                    if (const auto v = parse_typed(t);
                                                        v && lo <= *v && *v <= hi)
                                                      onchange(*v);
                                                  },
                                              .autofocus = true,
                                              .onenter = [editing] { editing.set(false); },
                                              .onescape =
                                                  [editing, before, onchange] {
                                                    // Valid edits have already been reported, so escape
                                                    // has to send the old value back.
                                                    onchange(before.peek());
                                                    editing.set(false);
                                                  },
                                              .decimal = true}));
    } else {
      box.child(vdom::text(value_text));
    }
  }
  // Has to be set before the grip copies the knob, or a double press would reset to the default
  // instead.
  knob.ondouble = p.ondouble;
  Grip grip{knob, knob, std::nullopt, std::nullopt};
  return grip_surface(std::move(grip), p.off ? "cv-rotary off" : "cv-rotary", "",
                      fragment({el("span").cls("cv-rotary-caption").child(vdom::text(p.label)),
                                std::move(face), std::move(box)}));
}

}  // namespace ui::rotary
