/*
 * Builds the colour and icon pickers as grids of pressable tiles, each starting with a "None" tile
 * that reports nullopt. The current choice comes in through the props and a click on a tile only
 * calls onpick, so the mark moves once the caller passes a new value. The one state written here
 * is the category signal: the category buttons set it, and the icon grid reads it to choose which
 * icons to list.
 */
#include "src/ui/widgets/look_sections.hpp"

#include <string>

#include "shared-ui/src/components/button/button.hpp"
#include "src/ui/strip_icons/strip_icons.hpp"

namespace ui::edit {

using namespace ui::vdom;

namespace {
// A pressable swatch or tile.
VNode pressable(std::string cls, std::function<void()> click) {
  return el("div")
      .cls(std::move(cls))
      .attr("data-press", "true")
      .on("click", [click = std::move(click)](const Event&) { click(); });
}
}  // namespace

VNode icon_tile(std::uint8_t id, const char* label, const std::string& src, bool on,
                std::function<void()> click) {
  return pressable(on ? "cv-icon-tile on" : "cv-icon-tile", std::move(click))
      .with_key(std::to_string(id))
      .child(el("img").attr("draggable", "false").attr("src", src))
      .child(el("span").child(text(label)));
}

VNode colour_section(const colour_sectionProps& p) {
  auto grid = el("div").cls("cv-strip-grid cv-colours");
  // The handlers keep their own copy of the callback, since a click comes long after this call and
  // its reference to the props have ended.
  const auto pick = p.onpick;
  grid.child(pressable(p.color ? "cv-colour none" : "cv-colour none on", [pick] {
               pick(std::nullopt);
             }).child(text("None")));
  for (std::uint8_t n = 0; n < kPaletteColours; ++n) {
    // An empty optional equals no number, so without a colour no swatch is on; colour 0 is a real
    // choice and differs from none.
    const bool on = p.color == n;
    auto swatch =
        pressable("cv-colour group-color-" + std::to_string(n) + (on ? " on" : ""), [pick, n] {
          pick(n);
        }).with_key(std::to_string(n));
    if (on) swatch.child(text("\u2713"));
    grid.child(std::move(swatch));
  }
  return el("div")
      .cls("cv-pane-sec")
      .child(el("span").cls("cv-device-caption").child(text("Colour")))
      .child(std::move(grid));
}

VNode icon_section(const icon_sectionProps& p) {
  using shared_ui::components::button::default_button;
  using shared_ui::components::button::default_buttonProps;
  namespace si = strip_icons;
  // An id the icon table does not know leaves this empty, and the caption then reads "None".
  const auto found = p.icon ? si::find(*p.icon) : std::nullopt;
  // An index past the end opens the last category: with 5 categories, 9 opens index 4. The
  // subtraction needs at least one category.
  const std::size_t open = std::min<std::size_t>(p.category.get(), si::CATEGORIES.size() - 1);
  const auto pick = p.onpick;
  auto grid = el("div").cls("cv-strip-grid cv-icons");
  grid.child(pressable(p.icon ? "cv-icon-tile none" : "cv-icon-tile none on", [pick] {
               pick(std::nullopt);
             }).child(el("span").child(text("None"))));
  for (std::size_t i = 0; i < si::CATEGORIES.size(); ++i)
    grid.child(component(default_button,
                         default_buttonProps{.toggled = i == p.category.get(),
                                             .text = si::CATEGORIES[i].name,
                                             .fill = true,
                                             .onclick = [category = p.category, i](const Event&) {
                                               category.set(i);
                                             }}));
  for (const auto& icon : si::CATEGORIES[open].icons)
    grid.child(icon_tile(icon.id, icon.name, icon.asset.url(), p.icon == icon.id,
                         [pick, id = icon.id] { pick(id); }));
  return el("div")
      .cls("cv-pane-sec")
      .child(el("span")
                 .cls("cv-device-caption")
                 .child(text(std::string("Icon \u00b7 ") + (found ? found->second->name : "None"))))
      .child(std::move(grid));
}

}  // namespace ui::edit
