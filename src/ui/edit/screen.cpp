/*
 * Draws the Edit screen and the template pages from the settings and the engine's mirror.
 * edit_view puts the bars and the name row around edit_body, which shows the first that applies:
 * the empty-slot panel, the placeholder, a strip with its panel, or a send strip in a popup over
 * its parent's Outputs. A memo boils mirror and settings down to plain values, and the layout is
 * built from those. template_pages reuses the column and the panel for a strip given by id instead
 * of the selected one. Both get their titles from page_title and pass them on to edit_panel.
 */
#include "src/ui/edit/screen.hpp"

#include "src/ui/connection/mirror.hpp"
#include "src/ui/edit/empty_slot.hpp"

#include <optional>
#include <string>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/strip/taps.hpp"
#include "src/ui/automix/automix.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/console/desk/face.hpp"
#include "src/ui/edit/empty_slot.hpp"
#include "src/ui/edit/panel.hpp"
#include "src/ui/input_page/input_page.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/ui/widgets/tiles.hpp"

namespace ui::edit {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
namespace sec = settings::section;

namespace {

// What the popup layout needs of the strip beneath it, held as values so that it does not point
// into the mirror's state.
struct Parent {
  proto::StripId id;
  std::string name;
  std::optional<std::uint8_t> color;
  bool operator==(const Parent&) const = default;
};

// The memo's result for the selected strip. It compares by value throughout, parent included, so
// two results can be told apart without going back to the strips.
struct Shown {
  proto::StripId id;
  std::string name;
  std::optional<std::uint8_t> color;
  std::string title;
  // page_title's flag: the title stands without the strip's name.
  bool bare = false;
  // Set when the strip is a send strip and its parent is in the mirror; this alone decides between
  // the popup and the ordinary layout.
  std::optional<Parent> parent;
  // The strip has a group, and its Strip section is shown whatever section the settings hold.
  bool control = false;
  bool operator==(const Shown&) const = default;
};

VNode column(proto::StripId id) {
  return component(console::placed_column, console::placed_columnProps{.id = id, .expanded = true});
}

}  // namespace

// The hooks all run before the first return, so each render calls the same ones in the same order
// whichever layout it ends in. Keep new hooks above the empty-slot check.
VNode edit_body() {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& home = use_context<app::strip::SendFromHome>();
  // When the body goes, for instance on a change to the Settings view, the remembered origin is
  // cleared. Otherwise a send strip opened later could close to a place that belongs to an earlier
  // visit.
  use_drop([home] { home.from.set(std::nullopt); });
  // A send strip's popup: closed only by its Back and Escape.
  const auto backdrop = widgets::use_backdrop();
  auto shown = use_memo([engine, settings]() -> std::optional<Shown> {
    const auto selected = settings.field<&settings::Settings::selected_strip>().get();
    const auto section = settings.field<&settings::Settings::section>().get();
    const auto* state = engine.keyed->shape();
    // Nothing selected, no mirror yet, or a selected id the mirror does not hold: all three end in
    // the placeholder.
    if (!selected || !state) return std::nullopt;
    const auto* strip = mirror::strip(*state, *selected);
    if (!strip) return std::nullopt;
    Shown out;
    out.id = strip->id;
    out.name = app::console::strip_title(*state, *strip);
    out.control = strip->group.has_value();
    // Null for a strip that is no send strip and also for one whose parent is gone; the latter is
    // then drawn as an ordinary strip.
    const proto::Strip* parent = strip->send_of ? mirror::strip(*state, *strip->send_of) : nullptr;
    // The strip's own colour wins, then the parent's, then none. A send strip without a colour
    // under a parent of colour 3 gets 3.
    out.color = strip->color ? strip->color : parent ? parent->color : std::nullopt;
    // The title has to name the section that is drawn, so a control strip is titled from Strip
    // here. The same choice is made again below for the panel; the two must stay in step.
    std::tie(out.title, out.bare) =
        page_title(*strip, out.control ? settings::Section{sec::Strip{}} : section);
    if (parent)
      out.parent = Parent{parent->id, app::console::strip_title(*state, *parent), parent->color};
    return out;
  });
  // An empty slot goes before the selected strip, even while one is still selected. The key, "0-2"
  // for layer 0 and slot 2, builds the panel afresh when another slot is chosen.
  if (const auto empty = settings.field<&settings::Settings::empty_slot>().get())
    return component(empty_slot_panel, empty_slot_panelProps{empty->first, empty->second})
        .with_key(std::to_string(empty->first) + "-" +
                  std::to_string(static_cast<unsigned>(empty->second)));
  const auto& s = shown.get();
  // The selection is left as it is, so a strip that turns up in the mirror later is shown without
  // a new tap.
  if (!s)
    return el("div")
        .cls("cv-screen center-container")
        .child(el("span").cls("label placeholder").child(text("Pick a strip below")));
  // The override is for drawing only. The stored section is not changed, so an ordinary strip
  // selected next opens on it.
  const settings::Section section = s->control
                                        ? settings::Section{sec::Strip{}}
                                        : settings.field<&settings::Settings::section>().get();
  // send_of stays unset here, which gives the panel its own title row.
  if (!s->parent)
    return el("div")
        .cls("cv-edit")
        .child(column(s->id))
        .child(component(edit_panel, edit_panelProps{.name = s->name,
                                                     .id = s->id,
                                                     .color = s->color,
                                                     .title = s->title,
                                                     .section = section,
                                                     .bare_title = s->bare}));
  const auto parent = *s->parent;
  // Two panels at once. The parent's lies underneath with its title row and beneath_popup set; the
  // send strip's sits in the card without one, because send_of is set and the path line above
  // already names it. That line puts the strip's name first for each section, so the bare flag
  // plays no part in it.
  return fragment(
      {component(edit_panel, edit_panelProps{.name = parent.name,
                                             .id = parent.id,
                                             .color = parent.color,
                                             .title = "Outputs",
                                             .section = sec::Output{},
                                             .beneath_popup = true}),
       backdrop.on(el("div").cls("cv-strip-modal"))
           .child(backdrop.card(
               el("div")
                   .cls("cv-send-popup")
                   .child(el("div")
                              .cls("cv-strip-path")
                              .child(el("span")
                                         .cls("cv-strip-title")
                                         .child(text(s->name + " \u00b7 " + s->title)))
                              .child(el("div").cls("fill"))
                              .child(component(
                                  default_button,
                                  default_buttonProps{
                                      .text = "Back",
                                      .onclick =
                                          [settings, engine, home, id = parent.id](const Event&) {
                                            // The state is read at the click, not when the popup
                                            // was drawn, so closing works with the layers as they
                                            // are then. Without a mirror a null pointer is passed.
                                            // The captured id is the parent's, which becomes the
                                            // selected strip.
                                            const auto& st = engine.state.peek();
                                            app::strip::close_send_strip(settings, home, id,
                                                                         st ? &*st : nullptr);
                                          }})))
                   .child(el("div")
                              .cls("cv-edit")
                              .child(column(s->id))
                              .child(component(edit_panel,
                                               edit_panelProps{.name = s->name,
                                                               .id = s->id,
                                                               .color = s->color,
                                                               .title = s->title,
                                                               .section = section,
                                                               .send_of = parent.id})))))});
}

// The body and the name row lie inside the backdrop and so share its wait before the first press;
// the layer bar and the side bar lie outside it.
VNode edit_view() {
  // It opens over what opened it (a strip's name, a double-clicked tile): timed from its own
  // showing as every card is.
  auto backdrop = widgets::use_backdrop();
  backdrop.up = nullptr;  // the screen itself: its keys are the window's
  return el("div")
      .cls("cv-console")
      .child(component(console::layer_bar))
      .child(backdrop.on(el("div")
                             .cls("cv-edit-view")
                             .child(component(edit_body))
                             .child(component(console::name_row, console::name_rowProps{}))))
      .child(component(console::side_bar));
}

// The strip comes from the props, but the section comes from the same setting that the Edit screen
// uses.
VNode template_pages(const template_pagesProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto id = p.id;
  using Page = std::tuple<std::string, std::optional<std::uint8_t>, std::string, bool>;
  // Empty without a mirror or once the strip is gone from it; the whole page then shrinks to a
  // bare placeholder node, close button included.
  auto memo = use_memo([engine, settings, id]() -> std::optional<Page> {
    const auto section = settings.field<&settings::Settings::section>().get();
    const auto* state = engine.keyed->shape();
    if (!state) return std::nullopt;
    const auto* strip = mirror::strip(*state, id);
    if (!strip) return std::nullopt;
    auto [title, bare] = page_title(*strip, section);
    return Page{app::console::strip_title(*state, *strip), strip->color, std::move(title), bare};
  });
  const auto& page = memo.get();
  if (!page) return placeholder();
  const auto& [name, color, title, bare] = *page;
  const auto section = settings.field<&settings::Settings::section>().get();
  const std::string key = std::to_string(id.value);
  auto path = el("div")
                  .cls("cv-strip-path")
                  .child(el("span").cls("cv-strip-title").child(text(name + " \u00b7 " + title)))
                  .child(el("div").cls("fill"));
  // edit_panel leaves these two heads out when send_of is set, so they go into this line. Insert,
  // stage and strip heads are drawn by the panel itself and must not be added here as well.
  if (std::holds_alternative<sec::Input>(section))
    path.child(component(input_page::input_head, input_page::input_headProps{id}).with_key(key));
  else if (std::holds_alternative<sec::Automix>(section))
    path.child(component(automix::automix_head, automix::automix_headProps{id}).with_key(key));
  // Added last, so the button ends the line whether or not a head came before it.
  path.child(component(default_button,
                       default_buttonProps{.icon = shared_ui::icons::DELETE,
                                           .hint = "Close: what you set stays in the template",
                                           .onclick = [settings](const Event&) {
                                             (void)settings.close_template_editor();
                                           }}));
  // Passing the strip's own id as send_of does two things: the panel drops its title row, which
  // the line above replaces, and its Input section still shows the real page, because the id is
  // not another strip's.
  return fragment(
      {std::move(path), el("div")
                            .cls("cv-edit")
                            .child(column(id))
                            .child(component(edit_panel, edit_panelProps{.name = name,
                                                                         .id = id,
                                                                         .color = color,
                                                                         .title = title,
                                                                         .section = section,
                                                                         .send_of = id,
                                                                         .bare_title = bare}))});
}

}  // namespace ui::edit
