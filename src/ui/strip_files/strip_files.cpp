/*
 * Closes the menu's popup through a signal held inside another signal, and builds a row of preset
 * buttons with a text field that both write one count signal. The picker keeps no state of its
 * own: which button is lit and what the field shows are worked out from the count on each build.
 */
#include "src/ui/strip_files/strip_files.hpp"

#include <algorithm>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"

namespace ui::strip_files {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;
namespace ti = shared_ui::components::text_input;

bool close_strip_popup(const MenuState& menu) {
  const auto& slot = menu.popup.peek();
  // The outer optional must be tested first, since the inner signal is reached through it; with
  // either one empty nothing is written.
  if (!slot || !slot->peek()) return false;
  slot->set(std::nullopt);
  return true;
}

VNode count_picker(const count_pickerProps& p) {
  const auto count = p.count;
  const auto now = count.get();
  // A count of 8 lights its button and leaves the field blank; 5 lights none and shows in the
  // field instead.
  const bool preset =
      std::find(std::begin(kPresets), std::end(kPresets), now) != std::end(kPresets);
  auto out = el("div")
                 .cls("cv-copy-count")
                 .child(el("span").cls("cv-tile-caption").child(text(p.caption)));
  for (const auto n : kPresets)
    out.child(
        component(btn::default_button,
                  btn::default_buttonProps{.toggled = now == n,
                                           .text = std::to_string(n),
                                           .onclick = [count, n](const Event&) { count.set(n); }}));
  return std::move(out).child(
      el("div")
          .cls(preset ? "cv-copy-typed" : "cv-copy-typed on")
          .child(
              component(ti::text_input,
                        ti::text_inputProps{.value = preset ? std::string() : std::to_string(now),
                                            .onchange =
                                                [count](std::string typed) {
                                                  // Text that yields no count leaves the signal at its
                                                  // last value.
                                                  if (const auto n = app::strip::parse_count(typed))
                                                    count.set(*n);
                                                },
                                            .placeholder = "Other",
                                            .decimal = true})));
}

}  // namespace ui::strip_files
