/*
 * Draws the input page's value tiles and parses the decibels typed into them. typed_box keeps one
 * local flag, `typing`, which picks between the value text and the text field and also decides
 * which event may end the typing. The text itself stays with the parent, which receives it through
 * the callbacks and may turn it into a number with typed_db.
 */
#include "src/ui/widgets/tiles.hpp"

#include <algorithm>
#include <chrono>

#include "shared-ui/src/components/text_input/text_input.hpp"
#include "src/proto/records/chars.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::input_page {

using namespace ui::vdom;

VNode typed_box(const typed_boxProps& p) {
  auto typing = use_signal(false);
  const bool now = typing.get();
  auto root = el("div").cls("cv-pick-field cv-typed-field");
  if (!now) root.attr("data-press", "true");
  root.on("click", [typing, onopen = p.onopen](const Event&) {
    // A click inside the open field bubbles up to the tile; without this test it would call
    // `onopen` again in the middle of typing.
    if (typing.peek()) return;
    onopen();
    typing.set(true);
  });
  root.on("focusout", [typing, ondone = p.ondone](const Event&) {
    if (!typing.peek()) return;
    // The flag falls before `ondone` runs, so a later focusout, or one the callback itself causes,
    // returns early instead of reporting a second end.
    typing.set(false);
    ondone();
  });
  root.child(el("span").cls("cv-tile-caption").child(vdom::text(p.caption)));
  if (!now) {
    root.child(el("span").cls("cv-pick-value").child(vdom::text(p.text)));
  } else {
    namespace ti = shared_ui::components::text_input;
    root.child(
        component(ti::text_input,
                  ti::text_inputProps{
                      .value = p.number,
                      .onchange = [ontext = p.ontext](std::string t) { ontext(std::move(t)); },
                      .autofocus = true,
                      .onenter =
                          [typing, ondone = p.ondone] {
                            if (!typing.peek()) return;
                            typing.set(false);
                            ondone();
                          },
                      .onescape =
                          [typing, oncancel = p.oncancel] {
                            // Escape reports only the cancel: the focusout that follows finds the
                            // flag down and does not call `ondone`.
                            oncancel();
                            typing.set(false);
                          },
                      .masked = false,
                      .show_end = false,
                      .decimal = true,
                      .follow = false}));
  }
  if (p.aside) root.child(el("span").cls("cv-pick-aside").child(vdom::text(*p.aside)));
  return root;
}

VNode slider_box(const slider_boxProps& p) {
  // One class dims both the tile and the fader. `onchange` is handed to the fader either way.
  const std::string off = p.off ? "off" : "";
  return fragment({el("div")
                       .cls("cv-pick-field readonly cv-slide-value " + off)
                       .child(el("span").cls("cv-tile-caption").child(vdom::text(p.caption)))
                       .child(el("span").cls("cv-pick-value").child(vdom::text(p.text))),
                   // The fader is drawn in this render: a new value renders the box once.
                   fader::slide_fader(fader::slide_faderProps{.value = p.position,
                                                              .home = p.reset,
                                                              .origin = p.origin,
                                                              .marks = p.marks,
                                                              .extra_class = "cv-span-2 " + off,
                                                              .onchange = p.onchange})});
}

std::optional<float> typed_db(std::string_view typed, float limit) {
  std::string s = ui::text::with_ascii_minus(proto::trim_white(typed));
  std::replace(s.begin(), s.end(), ',', '.');
  const auto v = ui::text::parse_float_nearest(s);
  if (!v) return std::nullopt;
  // Rounds in tenths, halves away from zero: "-3,25" becomes -3.25, then -32.5, -33 and -3.3.
  // Clamping comes last so that rounding cannot carry the result past the limit; 30 with a limit
  // of 24 gives 24.
  const float r = ui::text::round_half_away(*v * 10.0f) / 10.0f;
  return std::clamp(r, -limit, limit);
}

}  // namespace ui::input_page
