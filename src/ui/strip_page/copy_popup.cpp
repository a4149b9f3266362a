#include "src/ui/strip_page/copy_popup.hpp"

#include <optional>

#include "shared-ui/src/components/button/button.hpp"
#include "src/ui/strip_files/strip_files.hpp"

namespace ui::edit {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {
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
  // How the last press on the backdrop began: true for touch or pen, false for a mouse.
  auto press = use_signal<std::optional<bool>>(std::nullopt);
  auto panel =
      el("div")
          .cls("cv-strip-browser cv-strip-act")
          .on("pointerdown", [](const Event&) {}, {.stop = true})
          .on("click", [](const Event&) {}, {.stop = true})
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
  return el("div")
      .cls("cv-strip-modal")
      .on("pointerdown", [press](const Event& e) { press.set(e.data.pointer_type != "mouse"); })
      .on("click",
          [press, close = p.onclose](const Event&) {
            const auto began = press.peek();
            press.set(std::nullopt);
            if (began == std::optional<bool>(false)) close();
          })
      .child(std::move(panel));
}

}  // namespace ui::edit
