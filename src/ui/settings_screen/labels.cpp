/*
 * Builds the labels of settings fields: a plain one, and one with a help icon that shows its text
 * in a shared tooltip. Hovering starts a task that measures the icon and then fills the tooltip
 * store, and leaving hides it again. The event handlers and the task share one small state object,
 * so a late measurement can tell that the pointer has left. Without a tooltip store in the context
 * the label still draws and hovering shows nothing.
 */
#include "src/ui/settings_screen/labels.hpp"

#include <memory>
#include <optional>

#include "shared-ui/src/components/tooltip/tooltip.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::settings_screen {

using namespace ui::vdom;
using shared_ui::components::tooltip::TooltipState;

namespace {

// Held through a shared pointer by the component, its handlers and a running task, so it outlives
// whichever ends first. The element is empty until the icon is mounted.
struct HelpIcon {
  std::optional<Element> element;
  rx::Signal<bool> hovering{false};
};

// The rectangle comes back after a round trip: a pointer gone meanwhile shows nothing.
task::Task<void> show_help(std::shared_ptr<HelpIcon> icon, const TooltipState::Store* store,
                           std::string help) {
  // Needs a mounted element; the mouseenter handler checks that before starting the task.
  auto r = co_await icon->element->rect();
  if (!r || !icon->hovering.peek() || !store) co_return;
  store->set(TooltipState{.text = std::move(help),
                          .center_x = static_cast<float>(r->x + r->width * 0.5),
                          .top_y = static_cast<float>(r->y),
                          .bottom_y = static_cast<float>(r->y + r->height),
                          .visible = true});
}

}  // namespace

VNode setting_label(const setting_labelProps& p) {
  auto& icon = use_hook<std::shared_ptr<HelpIcon>>([] { return std::make_shared<HelpIcon>(); });
  const auto* store = try_use_context<TooltipState::Store>();
  rx::Scope* scope = &component_scope();
  // A label removed under the pointer may get no mouseleave, so it hides the tooltip here. It does
  // so only while hovered, to leave another label's tooltip alone.
  use_drop([icon, store] {
    if (icon->hovering.peek() && store) store->field<&TooltipState::visible>().set(false);
  });
  return el("div")
      .cls("horizontal center-2")
      .child(el("div").cls("label").child(text(p.label)))
      .child(el("div")
                 .cls("icon setting-help")
                 .mounted([icon](Element e) { icon->element = e; })
                 .on("mouseenter",
                     [icon, store, scope, help = p.help](const Event&) {
                       // Set before the task starts, as the task shows nothing unless this is
                       // true.
                       icon->hovering.set(true);
                       if (!icon->element) return;
                       task::spawn(*scope, show_help(icon, store, help));
                     })
                 .on("mouseleave",
                     [icon, store](const Event&) {
                       // Cleared even without a store, and it also stops a measurement still under
                       // way from showing the tooltip.
                       icon->hovering.set(false);
                       if (store) store->field<&TooltipState::visible>().set(false);
                     })
                 .child(el("img")
                            .attr("draggable", "false")
                            .attr("src", shared_ui::icons::CIRCLE_HELP.url())));
}

VNode field_label(const field_labelProps& p) {
  return el("div").cls("horizontal center-2").child(el("div").cls("label").child(text(p.text)));
}

}  // namespace ui::settings_screen
