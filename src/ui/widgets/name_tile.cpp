/*
 * Builds a strip's tile from its props, adding the number, lock, icon and colour classes only when
 * the props call for them, and hands its click to the caller.
 */
#include "src/ui/widgets/name_tile.hpp"

#include "shared-ui/src/icons.hpp"
#include "src/ui/strip_icons/strip_icons.hpp"

namespace ui::console {

using namespace ui::vdom;

std::string color_classes(std::optional<std::uint8_t> color) {
  if (!color) return {};
  // The leading space lets callers append the result straight to a class list. Colour 0 still
  // gives " has-color group-color-0".
  return " has-color group-color-" + std::to_string(static_cast<unsigned>(*color));
}

VNode name_tile(const name_tileProps& p) {
  auto tile =
      el("div")
          .cls("cv-name " + p.class_ + color_classes(p.color))
          .attr("data-press", "true")
          .on("click", [onclick = p.onclick](const Event& e) { onclick(e); }, {.stop = true});
  // A name cut by the tile's room reads whole under the pointer.
  if (!p.name.empty()) tile.attr("title", p.name);
  if (p.number) tile.child(el("span").cls("cv-name-no").child(text(std::to_string(*p.number))));
  if (p.locked)
    tile.child(el("img")
                   .cls("cv-name-lock")
                   .attr("draggable", "false")
                   .attr("src", shared_ui::icons::LOCK.url()));
  // Two checks: the strip may have no icon, or an id the icon table does not know. Either way the
  // tile goes without the icon element.
  if (p.icon)
    if (const auto found = strip_icons::find(*p.icon))
      tile.child(
          el("div")
              .cls("icon cv-name-icon")
              .child(el("img").attr("draggable", "false").attr("src", found->second->asset.url())));
  return tile.child(
      el("span").cls("cv-name-text").child(el("span").attr("lang", "en").child(text(p.name))));
}

}  // namespace ui::console
