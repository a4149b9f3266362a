// The patch popup's head: its title, the count of channels per tap, the run's switches,
// Mono and Stereo, Keep Gain, No input and the close button, in six places kept. The six stand
// together, so where a long title leaves them no room beside it they take the line under it
// whole and the title stays on one line.
#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/ui/patch/popup.hpp"
#include "src/ui/strip_files/strip_files.hpp"

namespace ui::input_page {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;

// Builds the head from its props: the title and a filler first, then a row where each place gets
// either its control or a placeholder. Since a place is filled even when its control isn't
// offered, a control added or taken away doesn't shift the ones after it. The buttons hold handles
// to the values in the props, so a click writes back through them and nothing is kept here.
VNode patch_head(const patch_headProps& p) {
  const auto& popups = use_context<app::strip::Popups>();
  const auto button = [](btn::default_buttonProps b) {
    return component(btn::default_button, std::move(b));
  };
  const auto keep_button = [&] {
    // The handler holds the handle, not the value drawn, so a click flips what is set at that
    // moment.
    return button({.toggled = p.keep.get(),
                   .text = "Keep Gain",
                   .hint = p.keep_hint,
                   .onclick = [keep = p.keep](const Event&) { keep.set(!keep.peek()); }});
  };
  const auto counter = [&] {
    return component(strip_files::count_picker,
                     strip_files::count_pickerProps{p.per_tap, "Channels per tap"});
  };
  const bool outs = p.outs;
  const std::uint64_t n = p.count;
  auto path = el("div")
                  .cls("cv-strip-path cv-patch-head")
                  .child(el("span").cls("cv-strip-title").child(vdom::text(p.title)))
                  .child(el("div").cls("fill"));
  auto head = el("div").cls("cv-patch-tools");
  // 1: the lone count picker.
  head.child(p.lone_counter ? counter() : placeholder());
  // 2: the run group.
  if (p.run_offered) {
    auto group = el("div").cls("cv-seg").child(counter());
    // Keep Gain takes Increment's seat, since with one channel there's nothing to increment. With
    // n = 1 and Keep Gain available the group reads count, Keep Gain, Loopback; with n = 3 it
    // reads count, Increment, Loopback. For outputs it holds the count alone.
    const bool keep_row = !outs && p.available && n == 1;
    if (keep_row) group.child(keep_button());
    // At one channel the button is drawn off and disabled, but the stored choice isn't touched, so
    // it shows again once the count goes up.
    if (!outs && !keep_row)
      group.child(
          button({.toggled = p.increment.get() && n > 1,
                  .text = "Increment",
                  .hint = "On: each channel takes the next input. Off: all take the same one",
                  .disabled = n == 1,
                  .onclick = [increment = p.increment](const Event&) {
                    increment.set(!increment.peek());
                  }}));
    if (!outs)
      group.child(button(
          {.toggled = p.has_outputs && p.loopback.get() && !p.keep_active,
           .text = "Loopback",
           .hint = p.has_outputs ? "Also patch each channel to the output of the same number"
                                 : "This device has no outputs",
           .disabled = !p.has_outputs || p.keep_active,
           .onclick = [loopback = p.loopback](const Event&) { loopback.set(!loopback.peek()); }}));
    head.child(std::move(group));
  } else {
    head.child(placeholder());
  }
  // 3: Mono and Stereo.
  if (!p.strips_cat) {
    const std::string hint = p.no_pairs ? "This device has no channel pairs: it patches mono"
                             : p.several
                                 ? "With several channels, each takes its own mono or stereo"
                                 : "";
    // Locked by a lack of pairs, Mono is lit whatever the stored choice. Locked by several
    // channels, neither is lit, since each strip's own width decides. Unlocked, exactly one is
    // lit.
    const bool locked = p.no_pairs || p.several;
    const auto stereo = p.stereo;
    head.child(el("div")
                   .cls("cv-seg")
                   .child(button({.toggled = p.no_pairs || (!p.several && !stereo.get()),
                                  .text = "Mono",
                                  .hint = hint,
                                  .disabled = locked,
                                  .onclick = [stereo](const Event&) { stereo.set(false); }}))
                   .child(button({.toggled = !locked && stereo.get(),
                                  .text = "Stereo",
                                  .hint = hint,
                                  .disabled = locked,
                                  .onclick = [stereo](const Event&) { stereo.set(true); }})));
  } else {
    head.child(placeholder());
  }
  // 4: the lone Keep Gain.
  head.child(!p.run_offered && p.available ? keep_button() : placeholder());
  // 5: No input.
  if (!outs)
    head.child(button({.text = "No input",
                       .disabled = !p.removable,
                       .onclick = [on_remove = p.on_remove](const Event&) { on_remove(); }}));
  else
    head.child(placeholder());
  // 6: close.
  head.child(button({.icon = shared_ui::icons::DELETE,
                     .onclick = [popups](const Event&) { app::strip::close_patch(popups); }}));
  // The tools go in last, after the filler, and only once all six places are added, because head
  // is moved from here.
  return path.child(std::move(head));
}

}  // namespace ui::input_page
