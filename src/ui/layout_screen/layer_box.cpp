// The layer box: the shown layer's name and its commands (add, from the picks, duplicate,
// reorder, lock, clear, delete); inserting layers; the lock mode's slot tap.
#include <algorithm>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"
#include "shared-ui/src/count_text.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/ui/widgets/live_text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::layout_screen {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// Slot indices run from 0 to 15; texts shown to the user add one.
constexpr std::size_t kSlots = 16;

// Snapshot of the shown layer that the box's memo yields. Button handlers copy it or its fields,
// so a question answered later still acts on the layer the button was drawn for. Equality lets the
// memo skip a redraw when a state change touches none of these fields.
struct Shown {
  // Comes from current_layer, not from the raw setting, which can lie past the last layer.
  std::uint16_t index = 0;
  std::string title;
  // The stored name, possibly blank; `title` is what questions and the placeholder show instead.
  std::string name;
  std::vector<std::optional<proto::StripId>> slots;
  // Number of layers in the state, not of filled slots.
  std::size_t count = 0;
  std::vector<std::uint8_t> locked;
  bool operator==(const Shown&) const = default;
};

// The index is narrowed to 8 bits before comparing, so `i` must stay below 256; the callers pass
// slot numbers only.
bool has(const std::vector<std::uint8_t>& v, std::size_t i) {
  return std::find(v.begin(), v.end(), static_cast<std::uint8_t>(i)) != v.end();
}

}  // namespace

// Puts `layers` in their given order from index `at` on, then shows the first of them. A send that
// fails ends the call before the settings are touched, so stored layer numbers move only once
// every insert went out.
void insert_layers(const connection::Engine& engine, const settings::SettingsStore& settings,
                   std::uint16_t at, const std::vector<proto::Layer>& layers) {
  // Sent last first, each to the same index: for A and B at 1, B goes to 1, then A takes 1 and
  // pushes B to 2.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it)
    if (!engine.send_with(proto::cmd::InsertLayer{at, it->name, it->slots}, true)) return;
  const auto n = static_cast<std::uint16_t>(layers.size());
  // Stored slot references must follow their layers: with `at` 1 and two new layers, a reference
  // to layer 2 becomes 4, while one to layer 0 stays.
  settings.remap_slot_layer([at, n](std::uint16_t l) -> std::optional<std::uint16_t> {
    return l >= at ? static_cast<std::uint16_t>(l + n) : l;
  });
  settings.set_layer(at);
}

// GCC 12's false -Wmaybe-uninitialized: an optional's value is read only where it is set,
// as its comparison does.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Unlocks a locked slot at once. Otherwise locks it with the shown layer's content, asking first
// only if some layer would lose a different strip there.
void lock_tap(const connection::Engine& engine, const settings::SettingsStore& settings,
              const alert::AlertStore& alerts, std::uint8_t slot) {
  const auto& s = engine.state.peek();
  if (!s) return;
  const auto shown = current_layer(*s, settings.field<&settings::Settings::layer>().peek());
  if (has(s->locked_slots, slot)) {
    (void)engine.send_with(proto::cmd::UnlockSlot{slot}, true);
    return;
  }
  // Built once, as the immediate sends and the confirmed one must all name the same slot and
  // layer.
  const proto::Command lock = proto::cmd::LockSlot{slot, shown};
  // Without layers there is nothing to conflict with, and indexing `layers` below would be out of
  // range.
  if (s->layers.empty()) {
    (void)engine.send_with(lock, true);
    return;
  }
  const auto& here = s->layers[shown].slots;
  // A slot list too short to reach this slot counts as empty here.
  const auto current = slot < here.size() ? here[slot] : std::nullopt;
  std::vector<proto::StripId> conflicts;
  // Empty slots and slots already holding `current` lose nothing, so the shown layer never
  // conflicts with itself. If it has B in the slot and one other layer has C, the only conflict is
  // C.
  for (const auto& layer : s->layers)
    if (slot < layer.slots.size() && layer.slots[slot] && layer.slots[slot] != current)
      conflicts.push_back(*layer.slots[slot]);
  if (conflicts.empty()) {
    (void)engine.send_with(lock, true);
    return;
  }
  const auto name = [&](proto::StripId id) {
    const auto* strip = proto::find_strip(s->strips, id);
    return strip ? strip->name : std::string();
  };
  // Names are listed once while `k` counts layers: ten strips, one of them on two layers, give ten
  // names but 11 layers.
  std::vector<std::string> names;
  for (const auto id : conflicts)
    if (auto n = name(id); std::find(names.begin(), names.end(), n) == names.end())
      names.push_back(std::move(n));
  const auto k = conflicts.size();
  const auto tail = current ? fmt::format("{} shows there on every layer.", name(*current))
                            : std::string("It stays empty on every layer.");
  // The handler owns copies of the engine handle and the command, because the answer arrives after
  // this function has returned.
  alert::ask(alerts, fmt::format("Lock slot {}?", slot + 1),
             fmt::format("{} {} off slot {} on {} {}. {}", name_list(names),
                         names.size() == 1 ? "comes" : "come", slot + 1, k,
                         k == 1 ? "layer" : "layers", tail),
             "Lock", [engine, lock] { (void)engine.send_with(lock, true); });
}
#pragma GCC diagnostic pop

// Name field of one layer. Text typed here is sent as a rename on each change, and the live text
// reconciles it with the name stored in the state.
VNode layer_name(const layer_nameProps& p) {
  const auto& engine = use_context<connection::Engine>();
  // The memo below tracks signals, not props, so the layer number is mirrored into one. The
  // comparison avoids a needless write on every render.
  auto layer = use_signal(p.layer);
  if (layer.peek() != p.layer) layer.set(p.layer);
  auto stored = use_memo([keyed = engine.keyed, layer] {
    const auto* s = keyed->rest();
    const auto l = layer.get();
    // The layer may already be gone from the state while this field is still up; its name then
    // reads as empty.
    return s && l < s->layers.size() ? s->layers[l].name : std::string();
  });
  const auto live = console::use_live_text(stored);
  return el("div")
      .cls("cv-pick-field cv-span-2")
      .child(el("span").cls("cv-tile-caption").child(text("Layer")))
      .child(component(
          shared_ui::components::text_input::text_input,
          shared_ui::components::text_input::text_inputProps{
              .value = live.text.get(),
              .onchange =
                  [engine, live, l = p.layer](std::string typed) {
                    // The command copies `typed` first, since the next line moves it away; `sent`
                    // tells the live text whether the rename went out.
                    const bool sent = engine.send_with(proto::cmd::RenameLayer{l, typed}, true);
                    live.typed(std::move(typed), sent);
                  },
              .placeholder = p.title}));
}

// Draws the commands for the shown layer from one memo. Handlers capture plain copies of what they
// need, and those that add or remove layers also adjust the settings' shown layer.
VNode layer_box(const layer_boxProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& copy = use_context<app::stores::CopyMode>();
  const auto& modes = use_context<app::stores::LayoutModes>();
  const auto& reordering = use_context<app::stores::Reordering>();
  auto memo =
      use_memo([keyed = engine.keyed,
                layer = settings.field<&settings::Settings::layer>()]() -> std::optional<Shown> {
        const auto* s = keyed->rest();
        if (!s || s->layers.empty()) return std::nullopt;
        const auto i = current_layer(*s, layer.get());
        const auto& l = s->layers[i];
        return Shown{i, layer_title(l, i), l.name, l.slots, s->layers.size(), s->locked_slots};
      });
  const auto& m = memo.get();
  // With no state or no layers the box is empty. All hooks run above this return, so their order
  // is the same on every render.
  if (!m) return placeholder();
  // `kept` and `clearable` split the filled slots by lock; `free` holds every unlocked slot,
  // filled or not, because it serves new layers. With slots 0, 2 and 5 filled and 0 and 5 locked,
  // `kept` is {0, 5}, `clearable` is {2} and `free` has 14 entries.
  std::vector<std::size_t> kept, clearable, free;
  for (std::size_t i = 0; i < m->slots.size() && i < kSlots; ++i)
    if (m->slots[i]) (has(m->locked, i) ? kept : clearable).push_back(i);
  for (std::size_t i = 0; i < kSlots; ++i)
    if (!has(m->locked, i)) free.push_back(i);
  const auto shown = *m;
  const auto button = [](default_buttonProps b) {
    b.fill = true;
    return component(default_button, std::move(b));
  };
  auto grid = el("div").cls("cv-device-grid cv-strips-bar");
  // The key changes with the shown layer and with the layer count, so the field starts afresh
  // instead of carrying typed text over to another layer.
  grid.child(component(layer_name, layer_nameProps{m->title, m->index})
                 .with_key(std::to_string(m->index) + "-" + std::to_string(m->count)));
  grid.child(button({.text = "+ Add",
                     .hint = "An empty layer after the last, shown at once",
                     .onclick = [engine, settings, count = m->count](const Event&) {
                       // The old count is the new layer's index: with three layers, 0 to 2, the
                       // added one is 3.
                       if (engine.send_with(proto::cmd::AddLayer{}, true))
                         settings.set_layer(static_cast<std::uint16_t>(count));
                     }}));
  grid.child(button(
      {.text = "From Selection",
       .hint = "A new layer after this one showing the selected strips (no strip is copied)",
       .disabled = free.empty() || p.picks.empty(),
       .onclick = [engine, settings, free, picks = p.picks, at = m->index](const Event&) {
         // Also keeps the modulo below from dividing by zero when all slots are locked.
         if (free.empty()) return;
         std::vector<proto::Layer> layers;
         // Picks fill the unlocked slots in order, and a new layer opens whenever those run out.
         // With 18 picks and 15 free slots, pick 15 starts the second layer at its first free
         // slot; locked slots stay empty.
         for (std::size_t i = 0; i < picks.size(); ++i) {
           if (i % free.size() == 0)
             layers.push_back(proto::Layer{"", std::vector<std::optional<proto::StripId>>(kSlots)});
           layers.back().slots[free[i % free.size()]] = picks[i];
         }
         insert_layers(engine, settings, static_cast<std::uint16_t>(at + 1), layers);
       }}));
  grid.child(
      button({.text = "Duplicate",
              .hint = "A new layer after this one showing the same strips (no strip is copied)",
              .onclick = [engine, settings, shown](const Event&) {
                // A blank name stays blank, so the copy gets a "Layer N" title; otherwise the
                // numbering goes on, "Vox 09" giving "Vox 10".
                const auto name = proto::text::blank(shown.name)
                                      ? std::string()
                                      : app::console::numbered_names(shown.name, 2).at(1);
                insert_layers(engine, settings, static_cast<std::uint16_t>(shown.index + 1),
                              {proto::Layer{name, shown.slots}});
              }}));
  grid.child(button(
      {.toggled = reordering.on.get(),
       .text = "Reorder",
       .hint = m->count >= 2 ? "Drag the layers on the left" : "One layer: nothing to reorder",
       .disabled = m->count < 2,
       .onclick = [copy, modes, reordering](const Event&) {
         // Reordering, locking, ranging and copying exclude one another, so the other three end
         // here even when this click switches reordering off.
         reordering.on.set(!reordering.on.peek());
         modes.ranging.set(false);
         modes.locking.set(false);
         copy.source.set(std::nullopt);
       }}));
  grid.child(button({.toggled = modes.locking.get(),
                     .text = "Lock",
                     .hint = "Tap slots below to lock or unlock them: a locked slot shows the same "
                             "strip on every layer",
                     .onclick = [copy, modes, reordering](const Event&) {
                       modes.locking.set(!modes.locking.peek());
                       modes.ranging.set(false);
                       reordering.on.set(false);
                       copy.source.set(std::nullopt);
                     }}));
  grid.child(button(
      {.text = "Clear",
       .hint = "Takes every strip off this layer but the locked slots'; the layer stays, the "
               "strips stay in the list",
       .disabled = clearable.empty(),
       .onclick = [engine, alerts, shown, clearable, kept = kept.size()](const Event&) {
         const auto tail = kept == 0   ? std::string()
                           : kept == 1 ? std::string(" 1 locked slot stays.")
                                       : fmt::format(" {} locked slots stay.", kept);
         alert::ask(alerts, fmt::format("Clear {}?", shown.title),
                    fmt::format("{} {} off this layer. {} in the list and on other layers.{}",
                                shared_ui::count_text(clearable.size(), "strip"),
                                clearable.size() == 1 ? "comes" : "come",
                                clearable.size() == 1 ? "It stays" : "They stay", tail),
                    "Clear", [engine, clearable, index = shown.index] {
                      // Only the unlocked filled slots are emptied, one command each; a failed
                      // send does not stop the rest.
                      for (const auto i : clearable)
                        (void)engine.send_with(
                            proto::cmd::SetSlot{index, static_cast<std::uint8_t>(i), std::nullopt},
                            true);
                    });
       }}));
  grid.child(button(
      {.text = "Delete",
       .hint = m->count >= 2 ? "Its strips stay in the list" : "The last layer stays",
       .disabled = m->count < 2,
       .onclick = [engine, settings, alerts, shown](const Event&) {
         alert::ask(
             alerts, fmt::format("Delete {}?", shown.title),
             "Its strips stay in the list and on other layers.", "Delete",
             [engine, settings, index = shown.index, count = shown.count] {
               // The settings change only after the removal went out, or they would point at the
               // wrong layers.
               if (!engine.send_with(proto::cmd::RemoveLayer{index}, true)) return;
               // The next layer moves into the freed index, so the index is kept unless the last
               // layer went: of three layers, deleting 1 shows 1 and deleting 2 shows min(2, 1) =
               // 1. The `count < 2` case keeps the unsigned subtraction from wrapping.
               settings.set_layer(
                   count < 2 ? 0
                             : static_cast<std::uint16_t>(std::min<std::size_t>(index, count - 2)));
               // References to the deleted layer are dropped and later ones move down: after
               // deleting 1, layer 2 becomes 1.
               settings.remap_slot_layer([index](std::uint16_t l) -> std::optional<std::uint16_t> {
                 if (l == index) return std::nullopt;
                 return l > index ? static_cast<std::uint16_t>(l - 1) : l;
               });
             });
       }}));
  return el("div").cls("cv-layer-box").child(std::move(grid));
}

}  // namespace ui::layout_screen
