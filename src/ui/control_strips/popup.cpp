/*
 * Builds the card that the pick popups share: a title bar with a close button above a scrolling
 * area for the caller's rows, all placed on the popup scrim. The caller owns the open state and
 * passes a callback that ends it; nothing is kept here.
 */
#include "src/ui/control_strips/popup.hpp"

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/ui/widgets/port_box.hpp"

namespace ui::control_strips {

using namespace ui::vdom;

// Title and rows are taken by value and moved into the tree, so a caller can hand over freshly
// built nodes.
VNode pick_popup(std::string title, VNode rows, Callback<void()> close) {
  auto browser =
      el("div")
          .cls("cv-strip-browser")
          .child(el("div")
                     .cls("cv-strip-path")
                     .child(el("span").cls("cv-strip-title").child(text(std::move(title))))
                     .child(el("div").cls("fill"))
                     .child(component(shared_ui::components::button::default_button,
                                      shared_ui::components::button::default_buttonProps{
                                          .icon = shared_ui::icons::DELETE,
                                          .onclick = [close](const Event&) { close(); }})))
          .child(el("div")
                     .cls("cv-device-pane cv-flat-pane")
                     .child(el("div")
                                .cls("cv-pane-scroll cv-bar-in-margin cv-pane-rows")
                                .child(std::move(rows))));
  // The scrim gets the same callback as the button, so both ways of closing end in the caller's
  // one handler.
  return component(recorder::popup_scrim,
                   recorder::popup_scrimProps{children_of({std::move(browser)}), close});
}

}  // namespace ui::control_strips
