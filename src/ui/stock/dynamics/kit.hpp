#pragma once
// What the four pages build alike: the strip lookup, the edit callbacks, the knobs, the
// plot's size listener and the graph's head.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/mirror.hpp"
#include "src/ui/rotary/knob.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::stock::kit {

// A callback of one value that edits the strip through the helper.
template <class A, class F>
vdom::Callback<void(A)> edit_with(const connection::Engine& engine, proto::StripId id, F f) {
  return vdom::Callback<void(A)>([engine, id, f](A v) {
    (void)app::console::edit_strip(engine, id, [&](proto::Strip& s) { f(s, v); });
  });
}
template <class F>
vdom::Callback<void()> edit_now(const connection::Engine& engine, proto::StripId id, F f) {
  return vdom::Callback<void()>([engine, id, f] {
    (void)app::console::edit_strip(engine, id, [&](proto::Strip& s) { f(s); });
  });
}

using Text = std::function<std::string(double)>;

// A knob with its tick ring.
vdom::VNode knob(const std::string& label, double value, const rotary::Scale& scale, bool off,
                 Text text, vdom::Callback<void(double)> onchange);

// Sets the (width, height) signal from the plot's border-box size; a sizeless event is ignored.
std::function<void(const vdom::Event&)> on_resize(rx::Signal<std::pair<double, double>> size);

// "cv-graph" with its title (and an optional extra after it) and the badge while off.
vdom::VNode graph(const std::string& title, bool on, std::optional<vdom::VNode> extra);

// The graph stack (graph over the reduction history) beside the reduction column.
struct Reduction {
  const char* letter;
  std::uint8_t range_db;
  strip_dsp::params::Stage stage;
  Marks history;
  Marks column;
};
vdom::VNode display(vdom::VNode graph, proto::StripId id, const Reduction& r);

// The "Low cut" and "High cut" boxes in one cell, each bounded 1.1 from the other cut.
vdom::VNode cut_boxes(const Cut& low, const Cut& high, vdom::Callback<void(Cut)> on_low,
                      vdom::Callback<void(Cut)> on_high);

// The input level readout after a graph's title and the level bar in its plot.
vdom::VNode input_readout(const std::string& meter, const char* range);
vdom::VNode level_bar(const std::string& meter, double mark_top_pct);

// An SVG line of class `cls` from (x1, y1) to (x2, y2), in the plot's 0..1000 box.
vdom::VNode line(const std::string& cls, const std::string& x1, const std::string& y1,
                 const std::string& x2, const std::string& y2);

// The grips' and labels' lowest place on a plot `h` px high.
double y_cap(double h);

}  // namespace ui::stock::kit
