/*
 * Builds the markup the stock pages share: the spectrum overlay, its level labels and the
 * captioned group of controls. The overlay is created empty, with its settings in data attributes
 * from which the meter program finds and draws it. The functions hold no state; the labels are
 * placed by the same top and range the EQ page passes to the overlay.
 */
#include "src/ui/stock/parts.hpp"

#include "shared-ui/src/number_text.hpp"

namespace ui::stock {

using namespace ui::vdom;

VNode rta_layer(proto::StripId strip, const std::string& tap, std::int32_t top, std::int32_t range,
                double tilt) {
  auto g = svg("g")
               .attr("data-rta", std::to_string(strip.value) + ":" + tap)
               .attr("data-rta-top", std::to_string(top))
               .attr("data-rta-range", std::to_string(range))
               .attr("data-rta-tilt", shared_ui::shortest(tilt));
  // The paths start empty. SVG paints in document order, so the hold line lies over the other
  // three.
  for (const char* c : {"rta-fill", "rta-pre", "rta-post", "rta-hold"})
    g.child(svg("path").cls(c).attr("d", ""));
  // The fade is laid out in view box units, from 250 down to 1000. It therefore stays fixed to the
  // plot instead of stretching with each path's own height.
  return svg("svg")
      .cls("cv-rta-layer")
      .attr("viewBox", "0 0 1000 1000")
      .attr("preserveAspectRatio", "none")
      .child(svg("defs").child(svg("linearGradient")
                                   .attr("id", "cv-rta-fade")
                                   .attr("gradientUnits", "userSpaceOnUse")
                                   .attr("x1", "0")
                                   .attr("y1", "250")
                                   .attr("x2", "0")
                                   .attr("y2", "1000")
                                   .child(svg("stop").cls("rta-from").attr("offset", "0"))
                                   .child(svg("stop").cls("rta-to").attr("offset", "1"))))
      .child(std::move(g));
}

VNode rta_scale() {
  std::vector<VNode> labels;
  // The offset is the distance below the top level as a share of the range: −60 dB gives (12 + 60)
  // / 96, or 75%.
  for (const auto& [db, label] : {std::pair{-20, "\u221220"}, {-40, "\u221240"}, {-60, "\u221260"}})
    labels.push_back(
        el("span")
            .cls("cv-graph-label rta")
            .attr("style", "top:" + shared_ui::shortest((12.0 - db) / 96.0 * 100.0) + "%")
            .child(text(label)));
  return fragment(std::move(labels));
}

VNode pot_group(const pot_groupProps& p) {
  // The count comes from the caller and is not checked against the content.
  const std::string n = "--n:" + std::to_string(static_cast<unsigned>(p.columns));
  return el("div")
      .cls("cv-pot-group")
      .attr("style", n)
      .child(el("span").cls("cv-pot-group-caption").child(text(p.caption)))
      .child(el("div")
                 .cls("cv-pot-group-row")
                 .attr("style", n)
                 .child(el("div").cls("cv-device-pane cv-head-picks").add_children(p.content)));
}

}  // namespace ui::stock
