#include "shared-ui/src/components/button/button.hpp"

#include <memory>

#include "shared-ui/src/components/tooltip/tooltip.hpp"
#include "shared-ui/src/icons.hpp"

namespace shared_ui::components::button {

using namespace ui;
using namespace ui::vdom;
using tooltip::TooltipState;

namespace {
const char* kind_class(ButtonType k) {
  switch (k) {
    case ButtonType::Flat:
      return "flat";
    case ButtonType::FlatMini:
      return "flat mini";
    default:
      return "";
  }
}
const char* align_class(TextAlign a) {
  switch (a) {
    case TextAlign::Left:
      return "text-left";
    case TextAlign::Right:
      return "text-right";
    default:
      return "text-center";
  }
}

// Kept out of rendering: hovering and tooltip traffic never render the button again.
struct Local {
  const TooltipState::Store* store = nullptr;
  std::optional<Element> element;
  bool hover = false;
};
}  // namespace

std::string button_class(const default_buttonProps& p) {
  std::string c = "button horizontal ";
  c += p.toggled ? "toggled" : "";
  c += ' ';
  c += kind_class(p.kind);
  c += ' ';
  c += p.hint.empty() ? "" : "hint";
  c += ' ';
  c += p.fill ? "fill" : "";
  c += ' ';
  c += p.class_;
  return c;
}

VNode default_button(const default_buttonProps& p) {
  auto local = use_hook<std::shared_ptr<Local>>([] {
    auto l = std::make_shared<Local>();
    l->store = component_scope().find<TooltipState::Store>();
    return l;
  });
  rx::Scope* scope = &component_scope();
  use_drop([local] {
    if (local->hover) TooltipState::hide(local->store);
  });

  auto b = el("button").cls(button_class(p));
  if (p.disabled) b.attr("disabled", "");
  b.attr("title", local->store ? std::string() : p.hint);
  if (local->store) b.mounted([local](Element e) { local->element = e; });
  b.on("pointerenter", [local, scope, hint = p.hint](const Event& e) {
    if (e.data.pointer_type != "mouse") return;
    local->hover = true;
    task::spawn(*scope, TooltipState::show(local->store, hint, local->element));
  });
  // The leave is taken from the pointer family: a browser sends the pointer events of one
  // move before its mouse events, so a "mouseleave" of A would come after the "pointerenter"
  // of an adjacent B and void B's show.
  b.on("pointerleave", [local](const Event&) {
    local->hover = false;
    TooltipState::hide(local->store);
  });
  // A press hides the hint: what the button opens would otherwise sit under it.
  b.on("mousedown", [local, cb = p.onmousedown](const Event& e) {
    TooltipState::hide(local->store);
    if (e.data.button == 0) cb(e);
  });
  b.on("click", [local, cb = p.onclick](const Event& e) {
    TooltipState::hide(local->store);
    cb(e);
  });
  b.on("blur", [cb = p.onblur](const Event& e) { cb(e); });

  if (p.icon) b.child(el("img").attr("draggable", "false").attr("src", p.icon->url()));
  if (!p.text.empty() || p.chevron)
    b.child(el("div")
                .cls(std::string("label no-min-width nowrap-elipsis fill ") + align_class(p.align))
                .child(text(p.text)));
  if (p.chevron)
    b.child(
        el("img").attr("draggable", "false").cls("padding-right").attr("src", icons::DOWN.url()));
  return b;
}

}  // namespace shared_ui::components::button
