// The gain-reduction column and history: static frames whose meter keys the page's meter
// program fills; the history is seeded once from the engine's kept values.
#include <cmath>
#include <memory>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::stock {

using namespace ui::vdom;

// Builds the frames for gain reduction: a column with a bar and a reading, and a history graph of
// the last 30 s. Neither draws a level itself; they emit elements whose data attributes carry a
// key made of meter kind, strip number, an optional band and "-0", and code in the page finds them
// by it. The history also asks the engine for its kept values when mounted and passes a matching
// answer to the page as a script.
VNode gr_column(const gr_columnProps& p) {
  // Meter "k" on strip 1 gives "k1", and band 2 of the equalizer on strip 7 gives "e7_2". The page
  // looks elements up by this text, so both sides must change together.
  std::string key = p.meter + std::to_string(p.strip.value);
  if (p.band) key += "_" + std::to_string(*p.band);
  auto bar = el("div")
                 .cls("cv-gr-bar")
                 .child(el("div")
                            .cls("cv-gr-track")
                            .attr("data-meter", key + "-0")
                            .child(el("div")
                                       .cls("cv-meter-parts")
                                       .child(el("div").cls("cv-gr-fill"))
                                       .child(el("div").cls("cv-gr-peak"))));
  // The share runs from 0 at the top to 1 at the bottom, with 12 px kept free at each end: 0.5
  // lands exactly in the middle. The label is written twice, once for each side of the bar.
  for (const auto& [share, label] : p.marks)
    bar.child(
        el("div")
            .cls("cv-gr-mark")
            .attr("style", "top:calc(12px + (100% - 24px) * " + shared_ui::shortest(share) + ")")
            .child(el("span").child(vdom::text(label)))
            .child(el("span").cls("right").child(vdom::text(label))));
  // The reading's attribute adds the range and, for a band that can boost, a sign: "e7_2-0:18:+".
  // The dash is the text until a value arrives.
  return el("div")
      .cls("cv-gr")
      .child(el("div")
                 .cls("cv-pick-field readonly")
                 .child(el("span")
                            .cls("cv-tile-caption")
                            .child(vdom::text(p.band ? "Dynamic" : "Reduction")))
                 .child(el("span")
                            .cls("cv-pick-value")
                            .attr("data-reduction",
                                  key + "-0:" + std::to_string(p.range_db) + (p.boost ? ":+" : ""))
                            .child(vdom::text("\u2014"))))
      .child(std::move(bar));
}

// Turns reductions in dB into shares of the range: 6 dB of 24 becomes 0.250. Values above the
// range give shares above 1, as nothing is clamped here.
std::string history_script(const std::string& key, const std::vector<float>& values,
                           std::uint8_t range_db) {
  // The && makes the script do nothing on a page where the function is not defined.
  std::string out = "window._cvHistory&&_cvHistory(\"" + key + "\",[";
  // A share such as "0.250" with its comma takes six characters, and the closing brackets take
  // two.
  out.reserve(out.size() + values.size() * 6 + 2);
  bool first = true;
  for (const float v : values) {
    if (!first) out += ',';
    first = false;
    const float share = v / static_cast<float>(range_db);
    // "nan" or "inf" would make the script throw and lose the whole seeding.
    out += std::isfinite(share) ? text::fixed(share, 3) : std::string("0.000");
  }
  return out + "])";
}

namespace {

// Maps a share of the range to the 1000-high box with a margin of 30 at both ends: 0 gives 30 and
// 1 gives 970.
double history_y(double p) {
  return 30 + 940 * p;
}

}  // namespace

// Both effects are set up at mount, so the first keeps the strip and stage it started with, while
// the second reads later props through the shared pointer.
VNode reduction_history(const reduction_historyProps& p) {
  const auto& engine = use_context<connection::Engine>();
  // The latest props, for the seed effect: it accepts answers for the strip shown now.
  auto& now = use_hook<std::shared_ptr<reduction_historyProps>>(
      [] { return std::make_shared<reduction_historyProps>(); });
  *now = p;
  const auto key = p.kind + std::to_string(p.strip.value) + "-0";
  auto* root = &current_root();
  // Asked once per mount: it reads nothing reactive.
  use_effect([engine, strip = p.strip, stage = p.stage] {
    (void)engine.send_with(proto::cmd::AskReductionHistory{strip, stage}, true);
  });
  // Reading the signal makes this run again for each new answer. Props are not reactive here, so a
  // change of strip alone seeds nothing.
  use_effect([engine, now = now, root] {
    const auto& h = engine.reduction_history.get();
    // Empty until the engine has answered for the first time.
    if (!h) return;
    const auto& [strip, stage, values] = *h;
    // The signal is shared by all histories, so answers for another strip or stage arrive here too
    // and are skipped.
    if (strip != now->strip || stage != now->stage) return;
    root->eval(
        history_script(now->kind + std::to_string(strip.value) + "-0", values, now->range_db));
  });
  auto grid = svg("svg").attr("viewBox", "0 0 1000 1000").attr("preserveAspectRatio", "none");
  // A mark at 0 would fall on the axis line drawn below, so it gets only its label.
  for (const auto& [pos, label] : p.marks)
    if (pos > 0) {
      const auto y = shared_ui::shortest(history_y(pos));
      grid.child(
          svg("line").cls("grid").attr("x1", "0").attr("x2", "1000").attr("y1", y).attr("y2", y));
    }
  // The axis height of 30 is history_y(0) and has to move with it.
  grid.child(
      svg("line").cls("axis").attr("x1", "0").attr("x2", "1000").attr("y1", "30").attr("y2", "30"));
  auto plot = el("div")
                  .cls("cv-plot")
                  .child(std::move(grid))
                  .child(el("div")
                             .cls("cv-plot-clip")
                             .child(svg("svg")
                                        .cls("cv-history-run")
                                        .attr("data-history", key)
                                        .attr("viewBox", "0 0 903 1000")
                                        .attr("preserveAspectRatio", "none")
                                        .child(svg("path").cls("hist-fill").attr("d", ""))
                                        .child(svg("path").cls("hist-line").attr("d", ""))));
  // The labels are placed in per cent and not in box units: 3 + 94 × pos is history_y(pos) / 10,
  // so a change to one formula needs the other.
  for (const auto& [pos, label] : p.marks)
    plot.child(el("span")
                   .cls("cv-graph-label y")
                   .attr("style", "top:" + shared_ui::shortest(3 + 94 * pos) + "%")
                   .child(vdom::text(label)));
  return el("div")
      .cls("cv-graph cv-history")
      .child(el("span").cls("cv-graph-title").child(vdom::text("Reduction, last 30 s")))
      .child(std::move(plot));
}

}  // namespace ui::stock
