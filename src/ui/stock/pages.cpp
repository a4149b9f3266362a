/*
 * Draws the EQ page: the section's summed curve, with the live spectrum overlay and its level
 * labels on top. The section and the sample rate are each read from the engine's mirror through a
 * memo, turned into points and then into one SVG path. Without a mirror or the strip, the frame
 * and the overlay are still drawn and just the curve is left out.
 */
#include "src/ui/stock/pages.hpp"

#include <optional>

#include "src/ui/connection/engine.hpp"
#include "src/ui/section/edit_strip.hpp"
#include "src/ui/stock/graph.hpp"
#include "src/ui/stock/key_filter.hpp"
#include "src/ui/stock/listen.hpp"
#include "src/ui/stock/parts.hpp"

namespace ui::stock {

using namespace ui::vdom;
using strip_dsp::params::Stage;
namespace params = strip_dsp::params;

namespace {

// The page's section through one memo: renders again only when the record changes.
template <class T>
rx::Memo<std::optional<T>> use_section(const connection::Engine& engine, proto::StripId id,
                                       T params::Section::*member) {
  // The member pointer picks the section, so one search by id serves any section type. A missing
  // mirror and an unknown strip both give nullopt.
  return use_memo([engine, id, member]() -> std::optional<T> {
    const auto& s = engine.state.get();
    if (!s) return std::nullopt;
    for (const auto& x : s->strips)
      if (x.id == id) return x.section.*member;
    return std::nullopt;
  });
}

double sample_rate(const std::optional<proto::MixerState>& s) {
  if (s)
    if (const auto* open = proto::open_of(s->device_state)) return open->rate;
  // Used while there is no mirror or the device is not open, so a curve can be computed anyway.
  return 48000;
}

VNode frame(const char* stand_in, proto::StripId id, bool on) {
  return el("div")
      .cls(on ? "cv-stock" : "cv-stock bypassed")
      .attr("data-cv-stand-in", stand_in)
      .attr("data-cv-strip", std::to_string(id.value));
}

VNode graph(const char* title, bool on, VNode plot) {
  auto g = el("div").cls("cv-graph").child(el("span").cls("cv-graph-title").child(text(title)));
  if (!on) g.child(el("span").cls("cv-graph-badge").child(text("Bypassed")));
  return g.child(std::move(plot));
}

// The 1000 by 1000 view box is stretched to the plot's size without keeping its proportions, so
// the path needs no pixel sizes.
VNode plot_svg(const std::string& d, const char* cls) {
  return svg("svg")
      .cls("cv-curves")
      .attr("viewBox", "0 0 1000 1000")
      .attr("preserveAspectRatio", "none")
      .child(svg("path").cls(cls).attr("d", d));
}

}  // namespace

VNode eq_page(const PageProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto eq = use_section(engine, p.strip, &params::Section::eq);
  const auto fs = use_memo([engine] { return sample_rate(engine.state.get()); });
  const auto& e = eq.get();
  // An absent section counts as on, which keeps the "Bypassed" badge away until there is a record
  // that says so.
  const bool on = !e || e->on;
  auto plot = el("div").cls("cv-plot");
  if (e) {
    const auto pts = eq_points(*e, fs.get(), 24);
    plot.child(plot_svg(path(pts), "cv-eq-sum"));
  }
  // Top 12 and range 96 have to match the numbers built into rta_scale, or the labels would sit at
  // the wrong levels.
  plot.child(rta_layer(p.strip, "Eq", 12, 96, 4.5)).child(rta_scale());
  return frame("eq_page", p.strip, on).child(graph("EQ", on, std::move(plot)));
}

}  // namespace ui::stock
