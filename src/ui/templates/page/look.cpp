// The selected template's colour and icon fields and their one popup.
#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/ui/strip_icons/strip_icons.hpp"
#include "src/ui/templates/page/page.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/ui/widgets/look_sections.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::templates {

using namespace ui::vdom;

namespace {

// Shows one template's colour and icon as two clickable fields, with a single popup for changing
// either. A memo reduces the shown strip to a small comparable value, which the fields and the
// popup draw from. Clicking a field sets the shared LookPopup signal, and that signal decides
// which section the popup holds. Picking a value goes through edit_template and then clears the
// signal, so the new look comes back through the memo, not from local state.
struct LookView {
  std::string name;
  std::optional<std::uint8_t> color;
  std::optional<std::uint8_t> icon;
  bool operator==(const LookView&) const = default;
};

// Position of the icon's category, used to choose the category the icon section starts on. No
// icon, or an id that find doesn't know, gives 0, the first category.
std::size_t category_of(std::optional<std::uint8_t> icon) {
  const auto found = icon ? strip_icons::find(*icon) : std::nullopt;
  return found ? found->first : 0;
}

}  // namespace

VNode template_look(const template_lookProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& shown = use_context<LookPopup>();
  const auto open_look = shown.open;
  const auto id = p.id;
  auto look = use_memo([engine, id]() -> LookView {
    const auto* s = engine.keyed->shape();
    const auto strip = s ? shown_strip(*s, id) : std::nullopt;
    // Without a state or a strip the view stays empty, so both fields read "None". The next line
    // dereferences find_template unchecked, which relies on shown_strip giving a strip only for an
    // id that find_template finds.
    if (!strip) return {};
    return LookView{find_template(*s, id)->name, strip->color, strip->icon};
  });
  // Seeded once from the current icon, with peek so that later icon changes don't move the
  // category. It is held here and not inside the popup, so it outlasts the popup being closed and
  // reopened.
  auto category = use_hook<rx::Signal<std::size_t>>(
      [&] { return rx::Signal<std::size_t>(category_of(look.peek().icon)); });
  const auto backdrop = widgets::use_backdrop_close([open_look] { open_look.set(std::nullopt); });
  // The page keys this component by template id, so selecting another template drops it. Without
  // this reset the shared signal would stay set and the popup would reappear over the next
  // template.
  use_drop([open_look] { open_look.set(std::nullopt); });

  const auto& v = look.get();
  const auto field = [open_look](const char* caption, Look which) {
    return el("div")
        .cls("cv-pick-field cv-opens")
        .attr("data-press", "true")
        .on("click", [open_look, which](const Event&) { open_look.set(which); })
        .child(el("span").cls("cv-tile-caption").child(text(caption)));
  };
  auto colour = field("Colour", Look::Colour);
  if (v.color)
    colour.child(el("div").cls("cv-pick-swatch group-color-" +
                               std::to_string(static_cast<unsigned>(*v.color))));
  else
    colour.child(el("span").cls("cv-pick-value").child(text("None")));
  // An icon id that isn't in the table reads "None", just like no icon, though the popup section
  // still receives the id itself.
  const auto found = v.icon ? strip_icons::find(*v.icon) : std::nullopt;
  auto icon =
      field("Icon", Look::Icon)
          .child(el("span").cls("cv-pick-value").child(text(found ? found->second->name : "None")));

  // A placeholder stands in for the closed popup, so the fragment has three children in either
  // state.
  VNode popup = placeholder();
  if (const auto open = open_look.get()) {
    // Builds the callback for either section; the member pointer says which optional field of the
    // strip to write. The inner change captures by reference, so edit_template has to run it
    // before returning. The popup closes after the edit, whichever value was picked.
    const auto set = [engine, open_look, id](std::optional<std::uint8_t> proto::Strip::*f) {
      return [engine, open_look, id, f](std::optional<std::uint8_t> value) {
        edit_template(engine, id, [&](proto::Strip& s) { s.*f = value; });
        open_look.set(std::nullopt);
      };
    };
    auto card = el("div")
                    .cls("cv-strip-browser cv-look-popup")
                    .child(el("div")
                               .cls("cv-strip-path")
                               .child(el("span").cls("cv-strip-title").child(text(v.name)))
                               .child(el("div").cls("fill"))
                               .child(component(shared_ui::components::button::default_button,
                                                shared_ui::components::button::default_buttonProps{
                                                    .icon = shared_ui::icons::DELETE,
                                                    .onclick = [open_look](const Event&) {
                                                      open_look.set(std::nullopt);
                                                    }})));
    if (*open == Look::Colour)
      card.child(component(edit::colour_section,
                           edit::colour_sectionProps{v.color, set(&proto::Strip::color)}));
    else
      card.child(component(edit::icon_section,
                           edit::icon_sectionProps{category, v.icon, set(&proto::Strip::icon)}));
    popup = backdrop.on(el("div").cls("cv-strip-modal").child(backdrop.card(std::move(card))));
  }
  return fragment({std::move(colour), std::move(icon), std::move(popup)});
}

}  // namespace ui::templates
