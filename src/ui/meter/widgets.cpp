/*
 * Builds the static mark-up of the meters: level bars, their dB scale, and the automix and load
 * bars. No function here reads a level; each moving element only carries a data-meter name made of
 * a meter key and an index, by which it is found and moved from outside. A render is therefore
 * needed only when props change.
 */
#include <array>
#include <utility>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/meter/meter.hpp"

namespace ui::meter {

using namespace ui::vdom;

// Key "12" with count 2 gives the names "12-0" and "12-1"; count 0 gives an empty wrapper.
VNode meter_bars(const meter_barsProps& p) {
  auto outer = el("div").cls(p.across ? "cv-meter across" : "cv-meter");
  for (std::uint32_t i = 0; i < p.count; ++i)
    outer.child(el("div")
                    .cls("cv-meter-bar")
                    .attr("data-meter", p.key + "-" + std::to_string(i))
                    .child(el("div").cls("cv-meter-cover"))
                    .child(el("div").cls("cv-meter-peak"))
                    .with_key(std::to_string(i)));
  return outer;
}

VNode meter_scale(const meter_scaleProps&) {
  static constexpr std::array<std::pair<int, const char*>, 8> marks{{{-60, "\u221260"},
                                                                     {-48, "\u221248"},
                                                                     {-36, "\u221236"},
                                                                     {-24, "\u221224"},
                                                                     {-18, "\u221218"},
                                                                     {-12, "\u221212"},
                                                                     {-6, "\u22126"},
                                                                     {0, "0"}}};
  auto scale = el("div").cls("cv-meter-scale");
  for (const auto& [db, label] : marks) {
    // Spreads −60..0 dB evenly over 0..100 %: −48 gives 12/60 = 20 %. Float rounding shows in the
    // text, as −24 comes out as 60.000004 %.
    const float at = (static_cast<float>(db) + 60.0f) / 60.0f * 100.0f;
    scale.child(el("span")
                    .attr("style", "left: " + shared_ui::shortest(at) + "%")
                    .child(text(label))
                    .with_key(std::to_string(db)));
  }
  return scale;
}

// The two classes are independent, so a bar can be behind and idle at once. The index is fixed at
// 0 because one value is shown.
VNode automix_bar(const automix_barProps& p) {
  std::string cls = "cv-automix";
  if (p.behind) cls += " behind";
  if (!p.active) cls += " idle";
  return el("div")
      .cls(cls)
      .attr("data-meter", "a" + std::to_string(p.strip) + "-0")
      .child(el("div").cls("cv-meter-parts").child(el("div").cls("cv-automix-fill")));
}

VNode load_bar(const load_barProps& p) {
  return el("div")
      .cls(p.active ? "cv-load" : "cv-load idle")
      .attr("data-meter", "l" + std::to_string(p.strip) + "-0")
      .child(el("div")
                 .cls("cv-meter-parts")
                 .child(el("div").cls("cv-load-fill"))
                 .child(el("div").cls("cv-load-peak")));
}

}  // namespace ui::meter
