/*
 * Shows a fader's level as text that can be edited, and the marks of its scale. A right-click on
 * the readout swaps the text for a field; the handlers share one Entry, and Enter or loss of focus
 * hands what was typed to commit, which reports it if it parses. The scale turns a range, or the
 * built-in table when there is none, into DrawnMarks with positions from 0 to 1, then into
 * elements placed by percentage.
 */
#include <memory>

#include "shared-ui/src/components/text_input/text_input.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/fader/widget_parts.hpp"

namespace ui::fader {

using namespace ui::vdom;

namespace {
struct Entry {
  rx::Signal<bool> editing{false};
  std::string typed;  // read by the commit only, so typing renders nothing
};

// Clears editing before it reports and does nothing once it is clear, so a focusout that follows
// Enter doesn't report twice and one that follows Escape reports nothing. Text that parse_db can't
// read closes the field and leaves the level as it was.
void commit(const std::shared_ptr<Entry>& e, const Callback<void(float)>& onchange) {
  if (!e->editing.peek()) return;
  e->editing.set(false);
  if (const auto level = parse_db(e->typed)) onchange(*level);
}
}  // namespace

VNode fader_readout(const fader_readoutProps& p) {
  auto entry = use_hook<std::shared_ptr<Entry>>([] { return std::make_shared<Entry>(); });
  const float value = p.value;
  auto onchange = p.onchange;
  if (!entry->editing.get())
    return el("div")
        .cls("cv-fader-readout")
        .attr("title", "Right-click to type a level")
        .on("contextmenu",
            [entry, value](const Event&) {
              // Filled before editing is set: typed is no signal, and the render that the flag
              // brings on reads it as the field's starting text.
              entry->typed = fader_text(value);
              entry->editing.set(true);
            },
            {.prevent = true})
        .child(text(fader_text(value)));
  namespace ti = shared_ui::components::text_input;
  return el("div")
      .cls("cv-fader-entry")
      .on("focusout", [entry, onchange](const Event&) { commit(entry, onchange); })
      .on("click", [](const Event&) {}, {.stop = true})
      .child(component(
          ti::text_input,
          ti::text_inputProps{.value = entry->typed,
                              .onchange = [entry](std::string t) { entry->typed = std::move(t); },
                              .autofocus = true,
                              .onenter = [entry, onchange] { commit(entry, onchange); },
                              .onescape = [entry] { entry->editing.set(false); }}));
}

// An unusable range gives an empty list, not the built-in marks; past that check hi - lo is used
// as a divisor.
std::vector<DrawnMark> scale_marks(const std::optional<Range>& range) {
  std::vector<DrawnMark> out;
  if (!range) {
    for (const auto& m : SCALE_MARKS)
      out.push_back({m.db, db_to_pos(m.db), m.label ? m.label : "", m.label == nullptr});
    return out;
  }
  if (!usable(*range)) return out;
  const auto [lo, hi] = *range;
  // Marks run down from the top in steps of 5. For -12 to 10 they are 10, 5, 0, -5 and -10, at
  // positions 1 down to 2/22; -15 is below lo and ends the loop. Counting from hi with k, not from
  // the last mark, keeps rounding errors from adding up.
  for (int k = 0;; ++k) {
    const float v = hi - 5.0f * static_cast<float>(k);
    if (!(v >= lo)) break;
    std::string label = fader_text(v);
    for (auto at = label.find(".0"); at != std::string::npos; at = label.find(".0"))
      label.erase(at, 2);
    out.push_back({v, (v - lo) / (hi - lo), std::move(label), false});
  }
  return out;
}

VNode fader_scale(const fader_scaleProps& p) {
  auto warned = use_hook<std::shared_ptr<bool>>([] { return std::make_shared<bool>(false); });
  if (p.range && !usable(*p.range)) warn_range_once(*warned, "fader scale", *p.range);
  auto scale = el("div").cls("cv-fader-scale");
  for (const auto& m : scale_marks(p.range)) {
    // Level 0 takes the zero class first, even if its mark is a minor one.
    auto mark = el("div")
                    .with_key(shared_ui::shortest(m.db))
                    .cls(m.db == 0.0f ? "cv-fader-mark zero"
                         : m.minor    ? "cv-fader-mark minor"
                                      : "cv-fader-mark")
                    .attr("style", "bottom: calc(" + shared_ui::shortest(m.pos) + " * 100%)");
    if (!m.minor) mark.child(el("span").child(text(m.label)));
    scale.child(std::move(mark));
  }
  if (!p.plays) return scale;
  return fragment(
      {std::move(scale),
       el("div")
           .cls("cv-fader-scale")
           .child(el("div")
                      .cls("cv-fader-plays-mark")
                      .attr("style", "bottom: calc(" + shared_ui::shortest(db_to_pos(*p.plays)) +
                                         " * 100%)"))});
}

}  // namespace ui::fader
