#include "src/ui/stock/dynamics/kit.hpp"

#include <algorithm>
#include <cmath>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"

namespace ui::stock {

using namespace ui::vdom;

double live_value(const rotary::Knob& k) {
  if (const auto& d = k.drag.get()) {
    const double t = std::clamp(d->pos, 0.0, 1.0);
    const auto& s = k.scale;
    return s.log ? s.min * std::pow(s.max / s.min, t) : s.min + (s.max - s.min) * t;
  }
  if (const auto& v = k.pending.get()) return *v;
  return k.value;
}

std::string place(double x, double y) {
  return "left:" + shared_ui::shortest(x * 100) + "%;top:" + shared_ui::shortest(y * 100) + "%";
}

namespace kit {

const proto::Strip* find_strip(const std::optional<proto::MixerState>& s, proto::StripId id) {
  if (!s) return nullptr;
  for (const auto& x : s->strips)
    if (x.id == id) return &x;
  return nullptr;
}

VNode knob(const std::string& label, double value, const rotary::Scale& scale, bool off, Text text,
           Callback<void(double)> onchange) {
  return component(rotary::rotary_knob,
                   rotary::rotary_knobProps{.label = label,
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

double y_cap(double h) {
  return 1 - 20 / std::max(h, 40.0);
}

}  // namespace kit
}  // namespace ui::stock
