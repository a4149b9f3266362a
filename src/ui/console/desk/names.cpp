/*
 * Draws a page of strips as a row of name cells and turns taps on them into selections. The row
 * takes the page, the locked slots and the visible range, works out once which cells are selected,
 * and hands each cell its strip, slot and flags. A cell looks up its strip's name, colour and
 * number in the engine's mirror and draws an empty place when there is none. A tap goes to the
 * caller's pick handler if there is one; otherwise it writes to the settings store, either
 * selecting the strip or opening the Edit view on an empty slot.
 */
#include "src/ui/console/desk/names.hpp"

#include <algorithm>

#include "shared-ui/src/icons.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/stores/empty_slot_open.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/console/page.hpp"

namespace ui::console {

using namespace ui::vdom;

// The image is marked as not draggable so that a press on the mark does not start the browser's
// own image drag.
VNode slot_lock() {
  return el("div")
      .cls("cv-slot-lock")
      .child(el("img").attr("draggable", "false").attr("src", shared_ui::icons::LOCK.url()));
}

// Without a mirrored state, or when the spill names a strip that is gone or is not a control
// strip, this is false and empty slots keep working.
bool spilled(const std::optional<proto::MixerState>& state, const app::console::Modes& modes) {
  const auto spill = modes.spill.get();
  if (!spill || !state) return false;
  const auto* strip = proto::find_strip(state->strips, *spill);
  return strip && strip->is_control();
}

// The origin and the place are written before the view changes, so whatever reacts to the new view
// already finds both.
void open_empty_slot(const settings::SettingsStore& settings,
                     const app::stores::EmptySlotOpen& open, app::console::Place place,
                     bool from_home) {
  open.from_home.set(from_home);
  settings.field<&settings::Settings::empty_slot>().set(place);
  settings.save_soon();
  settings.field<&settings::Settings::view>().set(settings::View::Edit);
  settings.save_soon();
}

std::vector<bool> selected_cells(const app::console::Slots& slots, std::uint16_t layer,
                                 const std::vector<std::uint8_t>& locked,
                                 const std::vector<std::uint8_t>& marked,
                                 const settings::SettingsStore& settings) {
  std::vector<bool> out(slots.size(), false);
  // Any mark ends the search, even one beyond the page: with 16 slots, a lone mark of 20 selects
  // nothing rather than falling back to the strip.
  if (!marked.empty()) {
    for (const auto m : marked)
      if (m < out.size()) out[m] = true;
    return out;
  }
  // A picked empty slot hides the selected strip on every layer: with place {1, 4} picked, layer 0
  // shows no selection at all.
  if (const auto empty = settings.field<&settings::Settings::empty_slot>().get()) {
    if (empty->first == layer && empty->second < out.size()) out[empty->second] = true;
    return out;
  }
  const auto strip = settings.field<&settings::Settings::selected_strip>().get();
  if (!strip) return out;
  const auto remembered = settings.field<&settings::Settings::selected_slot>().get();
  // The remembered slot is a 64-bit number that may lie past the page, so the bound is checked
  // before indexing. The strip is known to be set here, so an empty slot never matches.
  const auto holds = [&](std::uint64_t p) { return p < slots.size() && slots[p] == strip; };
  const auto first = [&]() -> std::optional<std::size_t> {
    const auto it = std::find(slots.begin(), slots.end(), strip);
    if (it == slots.end()) return std::nullopt;
    return static_cast<std::size_t>(it - slots.begin());
  };
  std::optional<std::size_t> at;
  if (!remembered) {
    at = first();
  } else if (remembered->first == layer) {
    // The strip may have left the remembered slot since; then its first place on the page is
    // shown, or nothing if it is not there.
    at = holds(remembered->second) ? std::optional<std::size_t>(remembered->second) : first();
  } else {
    // The range check comes before the narrowing: 262 would turn into 6 and could pass for locked
    // slot 6. This branch does not fall back to first(), so a strip remembered on another layer is
    // not marked at some other place here.
    const bool is_locked = remembered->second < 256 &&
                           std::find(locked.begin(), locked.end(),
                                     static_cast<std::uint8_t>(remembered->second)) != locked.end();
    if (is_locked && holds(remembered->second)) at = remembered->second;
  }
  if (at) out[*at] = true;
  return out;
}

namespace {

// Holds what the tile draws from the mirror and no level, so two values are equal when the tile
// would look the same.
struct CellName {
  proto::StripId id;
  std::string name;
  std::optional<std::uint8_t> color;
  std::optional<std::size_t> number;
  bool operator==(const CellName&) const = default;
};

// Counts from 1 in channel order, not by slot, so a strip keeps its number wherever it is placed.
// A strip outside that order has none.
std::optional<std::size_t> console_number(const proto::MixerState& state, proto::StripId id) {
  const auto order = proto::channel_order(state);
  const auto it = std::find(order.begin(), order.end(), id);
  if (it == order.end()) return std::nullopt;
  return static_cast<std::size_t>(it - order.begin()) + 1;
}

}  // namespace

// The cell is drawn empty in three cases: the slot has no strip, the mirror does not know the
// strip's id, or the rest of the state is not there yet.
VNode name_cell(const name_cellProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& open = use_context<app::stores::EmptySlotOpen>();
  const auto& modes = use_context<app::console::Modes>();
  const auto strip = p.strip;
  // A name, colour and console number move with the strip and the console order (the rest),
  // not with another strip's fader.
  auto memo = use_memo([keyed = engine.keyed, strip]() -> std::optional<CellName> {
    if (!strip) return std::nullopt;
    const auto* found = keyed->strip(*strip);
    const auto* s = keyed->rest();
    if (!found || !s) return std::nullopt;
    return CellName{found->id, found->name, found->color, console_number(*s, found->id)};
  });
  const app::console::Place place{p.layer, p.slot};
  const auto pick = p.pick;
  const auto& cell = memo.get();
  if (!cell) {
    auto empty = el("div")
                     .cls(std::string("cv-strip empty") + (p.selected ? " selected" : ""))
                     .attr("data-press", "true")
                     .on("click", [settings, open, modes, pick, place,
                                   state = engine.state.read_only()](const Event&) {
                       // Picking comes before the spill check, so an empty cell can be picked
                       // during a spill as well. The state is read at the tap, not when the cell
                       // was drawn.
                       if (pick) return (*pick)(place.second);
                       if (spilled(state.peek(), modes)) return;
                       open_empty_slot(settings, open, place, false);
                     });
    if (p.locked) empty.child(component(slot_lock));
    return empty;
  }
  const auto id = cell->id;
  // Shared by the cell and the tile inside it. The slot is passed along with the strip because one
  // strip can sit in several slots, and only the tapped one should show as selected.
  const auto select = [settings, pick, place, id] {
    if (pick) return (*pick)(place.second);
    settings.select_at(id, place.first, place.second);
  };
  const auto press = p.press;
  return el("div")
      .cls(std::string("cv-strip") + (p.selected ? " selected" : "") + color_classes(cell->color))
      .on("pointerdown",
          [press, pick, place, id](const Event& e) {
            if (press && !pick) (*press)(e, place, id);
          },
          // A mouse drag from the tile must not select text or start the page's own drag.
          {.prevent = press && !pick, .when = wire::When::Mouse})
      .on("click", [select](const Event&) { select(); })
      .child(component(name_tile, name_tileProps{.name = cell->name,
                                                 .color = cell->color,
                                                 .number = cell->number,
                                                 .locked = p.locked,
                                                 .onclick = [select](const Event&) { select(); }}));
}

VNode name_row(const name_rowProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& modes = use_context<app::console::Modes>();
  const auto page = use_page(engine, settings);
  const auto locked = use_locked(engine);
  const auto& [layer, slots] = page.get();
  const auto& locks = locked.get();
  // A row with a press handler covers the whole page, whatever the eight-fader setting says; other
  // rows follow that setting.
  const auto [start, end] = p.onpress
                                ? std::pair<std::size_t, std::size_t>{0, app::console::PAGE_SLOTS}
                                : app::console::shown_slots(settings, modes);
  std::string cls = "cv-strips cv-name-row";
  if (end - start < app::console::PAGE_SLOTS) cls += " cv-eight";
  if (p.onpick) cls += " cv-above-dim";
  const auto selected = selected_cells(slots, layer, locks, p.marked, settings);
  auto row = el("div").cls(std::move(cls));
  // The index is the slot's place on the page, not in the visible part: the second half draws
  // slots 8 to 15 under their own numbers. A page shorter than the range yields fewer cells.
  for (std::size_t i = start; i < end && i < slots.size(); ++i) {
    const auto slot = static_cast<std::uint8_t>(i);
    const auto& entry = slots[i];
    // The key joins layer, slot and strip, such as 0-4-5 or 0-13-none, so a slot given another
    // strip has a new key and is not matched with the cell whose memo captured the old one.
    row.child(component(name_cell, name_cellProps{.strip = entry,
                                                  .press = p.onpress,
                                                  .pick = p.onpick,
                                                  .layer = layer,
                                                  .selected = selected[i],
                                                  .locked = std::find(locks.begin(), locks.end(),
                                                                      slot) != locks.end(),
                                                  .slot = slot})
                  .with_key(std::to_string(layer) + "-" + std::to_string(i) + "-" +
                            (entry ? std::to_string(entry->value) : std::string("none"))));
  }
  return row;
}

}  // namespace ui::console
