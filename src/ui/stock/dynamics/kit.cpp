#include "src/ui/stock/dynamics/kit.hpp"

#include <algorithm>
#include <cmath>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"

namespace ui::stock {

using namespace ui::vdom;

double live_value(const rotary::Knob& k) {
  if (const auto& d = k.drag.get()) return k.scale.value_at(std::clamp(d->pos, 0.0, 1.0));
  if (const auto& v = k.pending.get()) return *v;
  return k.value;
}

std::string place(double x, double y) {
  return "left:" + shared_ui::shortest(x * 100) + "%;top:" + shared_ui::shortest(y * 100) + "%";
}

namespace kit {

VNode knob(const std::string& label, double value, const rotary::Scale& scale, bool off, Text text,
           Callback<void(double)> onchange) {
  return component(rotary::rotary_knob, rotary::rotary_knobProps{.label = label,
                                                                 .value = value,
                                                                 .min = scale.min,
                                                                 .max = scale.max,
                                                                 .default_ = scale.default_,
                                                                 .step = scale.step,
                                                                 .log = scale.log,
                                                                 .detailed = true,
                                                                 .off = off,
                                                                 .text = std::move(text),
                                                                 .onchange = std::move(onchange)});
}

std::function<void(const Event&)> on_resize(rx::Signal<std::pair<double, double>> size) {
  return [size](const Event& e) {
    if (!(e.data.width > 0 && e.data.height > 0)) return;
    const std::pair<double, double> now{e.data.width, e.data.height};
    if (now != size.peek()) size.set(now);
  };
}

VNode graph(const std::string& title, bool on, std::optional<VNode> extra) {
  auto t = el("span").cls("cv-graph-title").child(vdom::text(title));
  if (extra) t.child(std::move(*extra));
  auto g = el("div").cls("cv-graph").child(std::move(t));
  if (!on) g.child(el("span").cls("cv-graph-badge").child(vdom::text("Bypassed")));
  return g;
}

VNode display(VNode graph, proto::StripId id, const Reduction& r) {
  return el("div")
      .cls("cv-stock-grid cv-stock-display")
      .child(el("div")
                 .cls("cv-graph-stack")
                 .child(std::move(graph))
                 .child(component(reduction_history, reduction_historyProps{.kind = r.letter,
                                                                            .marks = r.history,
                                                                            .strip = id,
                                                                            .range_db = r.range_db,
                                                                            .stage = r.stage})))
      .child(component(gr_column, gr_columnProps{.band = std::nullopt,
                                                 .meter = r.letter,
                                                 .marks = r.column,
                                                 .strip = id,
                                                 .boost = false,
                                                 .range_db = r.range_db}));
}

VNode cut_boxes(const Cut& low, const Cut& high, Callback<void(Cut)> on_low,
                Callback<void(Cut)> on_high) {
  return el("div")
      .cls("cv-stock-cell")
      .child(component(key_filter_box, key_filter_boxProps{.caption = "Low cut",
                                                           .value = low,
                                                           .min = 20,
                                                           .max = high ? *high / 1.1 : 20000 / 1.1,
                                                           .on_change = std::move(on_low)}))
      .child(component(key_filter_box, key_filter_boxProps{.caption = "High cut",
                                                           .value = high,
                                                           .min = low ? *low * 1.1 : 22,
                                                           .max = 20000,
                                                           .on_change = std::move(on_high)}));
}

VNode input_readout(const std::string& meter, const char* range) {
  return el("span")
      .cls("cv-graph-in")
      .attr("data-input-level", meter)
      .attr("data-input-range", range)
      .child(vdom::text("In \u2014"));
}

VNode line(const std::string& cls, const std::string& x1, const std::string& y1,
           const std::string& x2, const std::string& y2) {
  return svg("line").cls(cls).attr("x1", x1).attr("y1", y1).attr("x2", x2).attr("y2", y2);
}

VNode level_bar(const std::string& meter, double mark_top_pct) {
  return fragment({el("div")
                       .cls("cv-level")
                       .attr("data-meter", meter)
                       .child(el("div")
                                  .cls("cv-meter-parts")
                                  .child(el("div").cls("cv-level-fill"))
                                  .child(el("div").cls("cv-level-peak"))),
                   el("div")
                       .cls("cv-level-mark")
                       .attr("style", "top:" + shared_ui::shortest(mark_top_pct) + "%")});
}

double y_cap(double h) {
  return 1 - 20 / std::max(h, 40.0);
}

}  // namespace kit
}  // namespace ui::stock
