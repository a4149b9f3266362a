/*
 * Builds the markup of one gain-reduction column: a readout that starts as a dash, followed by a
 * track with its marks. Both carry the same key, which is how code outside finds them to fill them
 * in.
 */
#include "src/ui/stock/gr_column.hpp"

#include "shared-ui/src/number_text.hpp"

namespace ui::stock {

using namespace ui::vdom;

VNode gr_column(const gr_columnProps& p) {
  std::string key = p.meter + std::to_string(p.strip.value);
  // The underscore keeps strip 3 band 2, ending in 3_2, apart from strip 32.
  if (p.band) key += "_" + std::to_string(*p.band);
  auto bar = el("div").cls("cv-gr-bar").child(
      el("div")
          .cls("cv-gr-track")
          .attr("data-meter", key + "-0")
          .child(el("div").cls("cv-gr-fill"))
          .child(el("div").cls("cv-gr-peak")));
  // The 12px inset at both ends puts share 0 at 12px, 0.5 at the middle and 1 at 12px above the
  // bottom.
  for (const auto& [share, label] : p.marks)
    bar.child(el("div")
                  .cls("cv-gr-mark")
                  .attr("style", "top:calc(12px + (100% - 24px) * " + shared_ui::shortest(share) + ")")
                  .child(el("span").child(text(label)))
                  .child(el("span").cls("right").child(text(label))));
  return el("div").cls("cv-gr")
      .child(el("div")
                 .cls("cv-pick-field readonly")
                 .child(el("span").cls("cv-tile-caption").child(text(p.band ? "Dynamic" : "Reduction")))
                 .child(el("span")
                            .cls("cv-pick-value")
                            .attr("data-reduction", key + "-0:" + std::to_string(p.range_db) +
                                                        (p.boost ? ":+" : ""))
                            .child(text("\u2014"))))
      .child(std::move(bar));
}

}  // namespace ui::stock
