/*
 * Builds the modal panel that both copy popups share and closes either popup through its flag. The
 * panel keeps no choice of its own: the count signal, the disabled state and the callbacks come
 * from the caller, and Cancel runs the same onclose that the backdrop is given.
 */
#include "src/ui/strip_page/copy_popup.hpp"

#include <optional>

#include "shared-ui/src/components/button/button.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/widgets/backdrop.hpp"

namespace ui::edit {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {
// Works through a const reference because set changes the signal's value, not the reference held
// here; that is why both callers can take the popups as const.
bool close(const rx::Signal<bool>& flag) {
  if (!flag.peek()) return false;
  flag.set(false);
  return true;
}
}  // namespace

bool close_copy_name(const CopyPopups& popups) {
  return close(popups.name);
}
bool close_copy_template(const CopyPopups& popups) {
  return close(popups.template_);
}

VNode copy_popup(const copy_popupProps& p) {
  // The outer element and the card in the return below go through this one object, so a press
  // begun in the card can be told from one begun on the backdrop.
  const auto backdrop = widgets::use_backdrop_close(p.onclose);
  // The button handlers capture copies of the callbacks, so they do not refer to the props after
  // this function has returned.
  auto panel =
      el("div")
          .cls("cv-strip-browser cv-strip-act")
          .child(
              el("div")
                  .cls("cv-strip-path")
                  .child(el("span").cls("cv-strip-title").child(text(p.title)))
                  .child(el("div").cls("fill"))
                  .child(component(
                      default_button,
                      default_buttonProps{.text = "Copy",
                                          .disabled = p.disabled,
                                          .class_ = "cv-strip-go",
                                          .onclick = [copy = p.oncopy](const Event&) { copy(); }}))
                  .child(component(default_button,
                                   default_buttonProps{
                                       .text = "Cancel",
                                       .onclick = [close = p.onclose](const Event&) { close(); }})))
          .child(component(strip_files::count_picker,
                           strip_files::count_pickerProps{.count = p.count, .caption = "Channels"}))
          .add_children(p.children);
  return backdrop.on(el("div").cls("cv-strip-modal")).child(backdrop.card(std::move(panel)));
}

}  // namespace ui::edit
