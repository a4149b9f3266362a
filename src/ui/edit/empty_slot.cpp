/*
 * Draws the panel for one slot on a layer and turns a tap into engine commands that fill that slot
 * and, when the count per tap is above one, further places after it. Tap handlers read the
 * engine's state at the moment of the tap, work out the places, send one command per place, then
 * select the strip at the opened slot and leave through back_from_empty. Templates differ: their
 * handler just marks that it is waiting, and an effect selects the strip when it shows up in the
 * state. The lists and the title are memos that follow the keyed state's shape.
 */
#include "src/ui/edit/empty_slot.hpp"

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/app/strip/pickers.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/widgets/channel_picker.hpp"
#include "src/uikit/text/text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::edit {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// No state yet, a layer or slot out of range and an empty slot all give nullopt, so callers can't
// tell them apart.
std::optional<proto::StripId> occupant(const std::optional<proto::MixerState>& state,
                                       std::uint16_t layer, std::uint8_t slot) {
  if (!state || layer >= state->layers.size()) return std::nullopt;
  const auto& slots = state->layers[layer].slots;
  return slot < slots.size() ? slots[slot] : std::nullopt;
}

// A name of nothing but white space counts as no name. The fallback counts from one: layer index 0
// reads "Layer 1". A real name is returned as stored, untrimmed.
std::string layer_name(const std::optional<proto::MixerState>& state, std::uint16_t layer) {
  if (state && layer < state->layers.size() &&
      !ui::text::trim_white(state->layers[layer].name).empty())
    return state->layers[layer].name;
  return fmt::format("Layer {}", layer + 1);
}

// The places one tap fills, starting from the given slot. Without a state the list is empty, so a
// loop over it sends nothing.
std::vector<app::console::Place> positions(const std::optional<proto::MixerState>& state,
                                           std::uint16_t layer, std::uint8_t slot,
                                           std::uint64_t per_tap) {
  if (!state) return {};
  return app::console::slots_from(*state, layer, slot, static_cast<std::size_t>(per_tap));
}

}  // namespace

std::string empty_slot_title(const std::optional<proto::MixerState>& state, std::uint16_t layer,
                             std::uint8_t slot) {
  // Both numbers are shown from one: layer 0, slot 3 without a layer name gives "Layer 1 · Slot
  // 4".
  auto title = fmt::format("{} \u00b7 Slot {}", layer_name(state, layer),
                           static_cast<std::uint8_t>(slot + 1));
  // The strip's title is added only if the occupant's id is also found among the strips; otherwise
  // the title stays at layer and slot.
  if (const auto id = occupant(state, layer, slot))
    if (const auto* strip = proto::find_strip(state->strips, *id))
      title += " \u00b7 " + app::console::strip_title(*state, *strip);
  return title;
}

// Does nothing unless from_home is set. The flag is cleared on use, so one opening leads back to
// the console at most once.
void back_from_empty(const settings::SettingsStore& settings,
                     const app::stores::EmptySlotOpen& open) {
  if (!open.from_home.peek()) return;
  open.from_home.set(false);
  settings.field<&settings::Settings::view>().set(settings::View::Console);
  settings.save_soon();
}

VNode empty_slot_panel(const empty_slot_panelProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& open = use_context<app::stores::EmptySlotOpen>();
  const auto state = engine.state;
  const auto keyed = engine.keyed;
  // Set when a template command went out and cleared by the effect below when the strip arrives.
  // It keeps the effect from selecting strips that came here some other way.
  const auto waiting = use_signal(false);
  const auto layer = p.layer;
  const auto slot = p.slot;
  // What the position held when the panel opened; a template's strip is told from it.
  const auto first =
      use_hook<std::optional<proto::StripId>>([&] { return occupant(state.peek(), layer, slot); });
  // The count starts from what the opener left, which goes back to one.
  use_hook<bool>([&] {
    // The copy must come before the reset: the other way round per_tap would always start at 1.
    open.per_tap.set(open.tap_count.peek());
    open.tap_count.set(1);
    return true;
  });
  // Empty channel groups are dropped here, so the drawing code never shows a caption with nothing
  // under it. The control group, if there is one, comes last.
  const auto groups = use_memo([keyed] {
    std::vector<ChoiceGroup> out;
    const auto* s = keyed->shape();
    if (!s) return out;
    for (auto& g : channel_groups(*s, std::nullopt))
      if (!g.second.empty()) out.push_back(std::move(g));
    if (auto c = app::strip::control_group(*s)) out.push_back(std::move(*c));
    return out;
  });
  const auto templates = use_memo([keyed] {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    if (const auto* s = keyed->shape())
      for (const auto& t : s->templates) out.emplace_back(t.id, t.name);
    return out;
  });
  // The state is peeked, which does not subscribe, so the otherwise unused shape() call is what
  // makes the title recompute. The effect below relies on the same pairing.
  const auto title = use_memo([state, keyed, layer, slot] {
    (void)keyed->shape();
    return empty_slot_title(state.peek(), layer, slot);
  });

  // A template's strip is selected once the engine has put it here.
  use_effect([state, keyed, waiting, first, layer, slot, settings, open] {
    (void)keyed->shape();
    const auto here = occupant(state.peek(), layer, slot);
    // With strip 7 here at opening, a template tap changes nothing while the slot still holds 7;
    // once it holds 12, say, 12 is selected. Comparing with the first occupant is what tells the
    // new strip from the old.
    if (!here || !waiting.get() || here == first) return;
    waiting.set(false);
    settings.select_at(*here, layer, slot);
    back_from_empty(settings, open);
  });

  const auto add_strip = [engine, settings, open, state, layer, slot](proto::Width width) {
    const auto& s = state.peek();
    if (!s) return;
    // The id is copied before sending because the new strip is expected to take next_id, and s
    // refers to live state that may have moved on afterwards.
    const auto id = s->next_id;
    // If this first command is not sent, nothing is selected and the panel stays open.
    if (!engine.send_with(proto::cmd::AddStripAt{width, layer, slot}, true)) return;
    settings.select_at(proto::StripId{id}, layer, slot);
    const auto places = positions(state.peek(), layer, slot, open.per_tap.peek());
    // Starts at 1 because the opened slot was served by the command above: with four places, this
    // loop sends the other three. A failure here is ignored, as the selected strip is already on
    // its way.
    for (std::size_t i = 1; i < places.size(); ++i)
      engine.send_with(proto::cmd::AddStripAt{width, places[i].first, places[i].second}, true);
    back_from_empty(settings, open);
  };
  const auto add_control = [engine, settings, open, state, layer, slot] {
    const auto& s = state.peek();
    if (!s) return;
    const auto id = s->next_id;
    const auto places = positions(s, layer, slot, open.per_tap.peek());
    // Only a failure at the first place gives up, since that strip is the one selected below.
    // Later failures just leave their places unfilled.
    for (std::size_t i = 0; i < places.size(); ++i)
      if (!engine.send_with(proto::cmd::AddControlStrip{places[i]}, true) && i == 0) return;
    settings.select_at(proto::StripId{id}, layer, slot);
    back_from_empty(settings, open);
  };
  // No id is predicted and nothing is selected here; the effect above does both the selecting and
  // the way back. One successful send is enough to start the wait.
  const auto add_template = [engine, open, state, waiting, layer, slot](std::uint32_t t) {
    for (const auto& place : positions(state.peek(), layer, slot, open.per_tap.peek()))
      if (engine.send_with(proto::cmd::AddFromTemplate{t, 1, place}, true)) waiting.set(true);
  };
  const auto put_existing = [engine, settings, open, state, layer, slot](proto::StripId picked) {
    const auto& s = state.peek();
    if (!s) return;
    std::vector<proto::StripId> strips;
    const auto order = proto::channel_order(*s);
    // The picked strip and those after it in channel order fill the places one to one. With the
    // order 3, 5, 8, 9, a tap on 5 and three places, the slots get 5, 8 and 9. A strip that is not
    // in that order is placed alone, whatever the count.
    if (const auto at = std::find(order.begin(), order.end(), picked); at != order.end())
      strips.assign(at, order.end());
    else
      strips = {picked};
    const auto places = positions(s, layer, slot, open.per_tap.peek());
    bool any = false;
    // Stops at the shorter list, so a pick near the end of the order leaves the remaining places
    // as they are. The send stands before "|| any" on purpose: reversed, the first success would
    // short-circuit and skip every later command.
    for (std::size_t i = 0; i < std::min(places.size(), strips.size()); ++i)
      any = engine.send_with(proto::cmd::SetSlot{places[i].first, places[i].second, strips[i]},
                             true) ||
            any;
    // If no command went out, the selection and the view stay as they were.
    if (!any) return;
    settings.select_at(picked, layer, slot);
    back_from_empty(settings, open);
  };

  auto grid = el("div").cls("cv-device-grid");
  grid.child(component(
      default_button,
      default_buttonProps{.text = "+ Mono", .fill = true, .onclick = [add_strip](const Event&) {
                            add_strip(proto::Width::Mono);
                          }}));
  grid.child(component(
      default_button,
      default_buttonProps{.text = "+ Stereo", .fill = true, .onclick = [add_strip](const Event&) {
                            add_strip(proto::Width::Stereo);
                          }}));
  grid.child(component(
      default_button,
      default_buttonProps{
          .text = "+ Control Strip",
          .hint =
              "A strip without audio: its fader offsets its members' faders, its Mute mutes them",
          .fill = true,
          .onclick = [add_control](const Event&) { add_control(); }}));
  // The handler takes its own copy of the id, so it does not depend on the memo's list. The key is
  // the template's id, not its position, so a button keeps its identity when the list changes.
  for (const auto& [id, name] : templates.get())
    grid.child(component(default_button,
                         default_buttonProps{.text = "+ " + name,
                                             .fill = true,
                                             .onclick = [add_template, id = id](
                                                            const Event&) { add_template(id); }})
                   .with_key(std::to_string(id)));

  auto fixed =
      el("div")
          .cls("cv-pane-fixed")
          .child(el("div")
                     .cls("cv-pane-group")
                     .child(el("span").cls("cv-device-caption").child(vdom::text("New strip")))
                     .child(std::move(grid)));
  // The heading is left out when there is no strip to offer.
  if (!groups.get().empty())
    fixed.child(
        el("div")
            .cls("cv-pane-sec")
            .child(el("span").cls("cv-device-caption").child(vdom::text("Existing strip"))));

  auto existing = el("div").cls("cv-device-grid");
  // All groups share one grid, and a group with an empty caption simply continues it without a
  // heading.
  for (const auto& [caption, members] : groups.get()) {
    if (!caption.empty())
      existing.child(
          el("span").cls("cv-device-caption cv-patch-caption").child(vdom::text(caption)));
    for (const auto& [id, name, color, sub] : members)
      existing.child(
          component(channel_box,
                    channel_boxProps{.name = name,
                                     .caption = sub,
                                     .onclick = [put_existing, id = id] { put_existing(id); },
                                     .color = color})
              .with_key(std::to_string(id.value)));
  }

  // The count picker is given the per_tap signal itself, and the handlers peek at it when tapped,
  // so a changed count applies from the next tap on without rebuilding them.
  return el("div")
      .cls("cv-editor content-panel")
      .child(el("div")
                 .cls("cv-screen-head")
                 .child(el("span").cls("cv-screen-title").child(vdom::text(title.get())))
                 .child(el("div").cls("fill"))
                 .child(component(strip_files::count_picker,
                                  strip_files::count_pickerProps{.count = open.per_tap,
                                                                 .caption = "Channels per tap"})))
      .child(el("div")
                 .cls("cv-device-pane cv-flat-pane")
                 .child(std::move(fixed))
                 .child(el("div")
                            .cls("cv-pane-scroll cv-bar-in-margin cv-pane-rows")
                            .child(std::move(existing))));
}

}  // namespace ui::edit
