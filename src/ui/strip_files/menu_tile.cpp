// The strip files menu's tile (the strip it acts on and the five modes) and the frame of
// Reset and Copy, drawn in the menu's render from what it read.
#include <fmt/format.h>

#include "shared-ui/src/icons.hpp"
#include "src/ui/strip_files/menu_parts.hpp"

namespace ui::strip_files {

using namespace ui::vdom;

namespace {

namespace btn = shared_ui::components::button;

VNode menu_button(btn::default_buttonProps props) {
  return component(btn::default_button, std::move(props));
}

// The template group of each picked strip: more than one means the run spans groups.
bool spans_groups(const proto::MixerState& s, const ListRun& run) {
  // The outer optional is empty until a first strip is seen, the inner one when a strip has no
  // group. Picks in group 3 and in no group therefore span, while two picks without a group don't.
  std::optional<std::optional<std::uint32_t>> first;
  for (std::size_t i = 0; i < run.count && i < run.ids.size(); ++i) {
    // A strip whose template isn't in the state's list counts as having no group.
    std::optional<std::uint32_t> group;
    if (const auto* strip = proto::find_strip(s.strips, run.ids[i]); strip && strip->template_)
      for (const auto& t : s.templates)
        if (t.id == *strip->template_) group = t.id;
    if (!first)
      first = group;
    else if (*first != group)
      return true;
  }
  return false;
}

// What a click on the tile opens covers the tile (a card) or takes its place (a mode's bar): a
// click that reaches the tile while it is open is the second half of the double click that
// opened it, come before the page showed it, and opens nothing again.
bool card_open(const Menu& m) {
  return m.mode.peek().has_value();
}

}  // namespace

VNode menu_tile(const Menu& m, const MenuTile& t) {
  const auto& subj = t.subject;
  const auto& run = t.run;
  const auto& name = t.name;
  // Only Save cares how many are picked, since a strip file holds one strip.
  const bool many = run && run->count >= 2;
  const auto view = t.view;
  auto head = el("div").cls(subj ? "cv-strip-group-head" : "cv-strip-group-head none");
  head.child(el("span").cls("cv-tile-caption").child(vdom::text("Strip")));
  // A long name is cut to the tile's room: whole in its hint.
  auto shown = el("span").cls("cv-strip-group-name");
  if (subj) shown.attr("title", name);
  head.child(std::move(shown).child(vdom::text(name)));
  auto tile = el("div").cls("cv-strip-group").child(std::move(head));

  // The helper captures by reference because it is used only during this render. The click handler
  // outlives the render and so holds its own copies of m and to.
  const auto mode_button = [&](const char* label, Mode to, const char* hint, bool off,
                               const std::string& off_hint) {
    return menu_button({.text = label,
                        .hint = off ? off_hint : std::string(hint),
                        .disabled = off,
                        .onclick = [m, to](const Event&) {
                          if (!card_open(m)) switch_mode(m, to);
                        }});
  };
  // The same five labels are drawn without a subject, so the tile keeps its buttons when a strip
  // is selected or dropped.
  if (!subj) {
    for (const auto* label : {"Save", "Load", "Reset", "Copy", "Move"})
      tile.child(menu_button({.text = label, .hint = "Select a strip first", .disabled = true}));
  } else {
    const auto refusal = subj->refusal.value_or("");
    const bool refused = subj->refusal.has_value();
    // Two reasons can disable Save; the strip's own refusal is shown first, as picking fewer
    // strips wouldn't lift it.
    tile.child(mode_button("Save", Mode::Save, "The selected strip into a strip file",
                           refused || many, refused ? refusal : "A strip file holds one strip"));
    tile.child(
        mode_button("Load", Mode::Load, "A strip file onto the selected strips", refused, refusal));
    tile.child(mode_button("Reset", Mode::Reset,
                           "Parts of the selected strips back to a new strip's values", refused,
                           refusal));
    // Copy doesn't go through switch_mode: it starts the copy at once, and the panel for its parts
    // opens later. The test of the source keeps a second click from starting it over with other
    // parts.
    tile.child(
        menu_button({.text = "Copy",
                     .hint = refused ? refusal : "Parts of the selected strip onto other channels",
                     .disabled = refused,
                     .onclick = [m](const Event&) {
                       if (!card_open(m) && !m.copy.source.peek()) start_copy(m);
                     }}));
    // Move has two meanings. In the Layout list with picks it moves them within the list;
    // otherwise it starts a swap of the strip's slot on the current layer, which needs a place.
    if (view == settings::View::Layout && run) {
      const auto* s = m.engine.keyed->shape();
      // Without a shape the groups can't be compared, and Move stays enabled.
      const bool spans = s && spans_groups(*s, *run);
      tile.child(
          menu_button({.text = "Move",
                       .hint = spans ? "The selection spans two template groups"
                                     : "Move the selected strips to another place in the list",
                       .disabled = spans,
                       .onclick = [m](const Event&) {
                         if (!card_open(m) && !m.layout.moving.peek()) start_list_move(m);
                       }}));
    } else {
      const bool placed = subj->place.has_value();
      tile.child(menu_button(
          {.text = "Move",
           .hint = placed
                       ? "Move the selected strip to another slot, trading places with what's there"
                       : "The selected strip isn't on this layer",
           .disabled = !placed,
           .onclick = [m](const Event&) {
             if (!card_open(m) && !m.swap.source.peek()) start_swap(m);
           }}));
    }
  }

  return tile;
}

VNode act_modal(const Menu& m, const ActView& v) {
  const auto* subj = &v.subject;
  const auto& name = v.name;
  const auto& selection = v.selection;
  const auto close = v.close;
  const bool reset = v.reset;
  const auto parts = m.parts.get();
  const auto sends = m.reset_sends.get();
  // In Reset a ticked send row is enough, since switch_mode keeps outputs out of parts. The two
  // clear flags needn't be tested: they are set together with pre or post and mean something only
  // along with them. With parts empty and only post ticked, the button is enabled.
  const bool ticked =
      parts != proto::StripParts{} || (reset && (sends.pre || sends.post || sends.group));
  auto row = el("div").cls("cv-strip-path");
  row.child(el("span")
                .cls("cv-strip-title")
                .child(vdom::text(reset ? "Reset " + name : "What to copy from " + subj->title)));
  row.child(el("div").cls("fill"));
  // Copy has no count here, because start_copy has already set its own from the list's picks.
  if (reset)
    row.child(component(count_picker, count_pickerProps{.count = m.count, .caption = "Channels"}));
  row.child(menu_button({.text = reset ? "Reset" : "Done",
                         .hint = ticked ? std::string() : "Tick something first",
                         .disabled = !ticked,
                         .class_ = "cv-strip-go",
                         .onclick = [m, reset](const Event&) {
                           if (reset)
                             confirm_reset(m);
                           else
                             copy_done(m);
                         }}));
  row.child(menu_button({.icon = shared_ui::icons::DELETE,
                         .hint = "Close",
                         .onclick = [close](const Event&) { close(); }}));

  // For Copy the optional fields stay unset, so parts_checks draws a plain Outputs button and no
  // Clear buttons.
  parts_checksProps checks{.file = subj->file, .parts = m.parts};
  if (reset) {
    std::array<std::uint64_t, 3> counts{};
    // The counts are added up over all the strips of the run, or taken from the subject alone
    // without one. A strip with one Group and three Pre sends and another with two Pre sends give
    // {1, 5, 0}. Without a shape they stay zero, which disables the Clear of each send row.
    if (const auto* s = m.engine.keyed->shape()) {
      const auto& picked = selection.get();
      for (const auto id : picked ? *picked : std::vector<proto::StripId>{subj->id})
        for (const auto* c : app::strip::sends_of(*s, id)) {
          const auto& send = std::get<proto::source::Strip>(c->from).send;
          // The positions must match how parts_checks reads them: 0 Group, 1 Pre, and 2 for
          // whatever is neither.
          ++counts[std::holds_alternative<proto::send::Group>(send) ? 0
                   : std::holds_alternative<proto::send::Pre>(send) ? 1
                                                                    : 2];
        }
    }
    // The grid gets the signals themselves, not their values, so its clicks write straight to the
    // state that confirm_reset gets through m.
    checks.clear_slots = m.clear_slots;
    checks.clearable.assign(subj->flags.begin(), subj->flags.end());
    checks.reset_sends = m.reset_sends;
    checks.send_counts = counts;
  }
  // The panel is wrapped by the same backdrop that strip_menu puts around the whole frame, so the
  // two calls belong together.
  auto panel = v.backdrop.card(el("div")
                                   .cls("cv-strip-browser cv-strip-act")
                                   .child(std::move(row))
                                   .child(component(parts_checks, std::move(checks))));
  return el("div")
      .cls(v.listed ? "cv-strip-modal" : "cv-strip-modal marking")
      .child(std::move(panel));
}

}  // namespace ui::strip_files
