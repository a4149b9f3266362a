/*
 * Maps layers, slots and strips onto the page of faders and finds the sends shown there. Places
 * are counted as one running index over all layers, which slot_at splits into layer and slot;
 * slots_from walks that index and channel_run turns the places into strips. shown_sends works on
 * the slots of one page, as page_slots returns them, and uses first_route_into and send_level to
 * find a route and its level.
 */
#include "src/ui/app/console/slots.hpp"

#include <algorithm>
#include <unordered_set>

#include "src/proto/records/strip/strip.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/settings/store.hpp"

namespace ui::app::console {

Slots layer_slots(const std::vector<proto::Layer>& layers, std::uint16_t layer) {
  // The result has PAGE_SLOTS entries even when the layer does not exist or holds fewer slots; the
  // rest stay empty.
  Slots out(PAGE_SLOTS);
  if (layer >= layers.size()) return out;
  const auto& slots = layers[layer].slots;
  for (std::size_t i = 0; i < PAGE_SLOTS && i < slots.size(); ++i) out[i] = slots[i];
  return out;
}

Slots page_slots(const proto::MixerState& state, std::uint16_t layer,
                 std::optional<proto::StripId> spill) {
  if (spill) {
    const auto* control = proto::find_strip(state.strips, *spill);
    // An id that is unknown or is not a control strip is ignored, and the layer is shown instead.
    if (control && control->is_control()) {
      Slots out;
      for (const auto id : proto::members_of(state, *spill)) {
        if (out.size() == PAGE_SLOTS) break;
        out.emplace_back(id);
      }
      // Members fill the page from slot 0, those past its end are dropped, and empty slots make up
      // the rest.
      out.resize(PAGE_SLOTS);
      return out;
    }
  }
  return layer_slots(state.layers, layer);
}

Place slot_at(std::uint64_t index) {
  return {static_cast<std::uint16_t>(index / PAGE_SLOTS),
          static_cast<std::uint8_t>(index % PAGE_SLOTS)};
}

std::vector<Place> slots_from(const proto::MixerState& state, std::uint16_t layer,
                              std::uint8_t slot, std::size_t count) {
  std::vector<Place> out;
  const std::uint64_t end = state.layers.size() * PAGE_SLOTS;
  // 256 flags cover all values of an 8-bit slot, so the index is always in range.
  std::vector<bool> seen(256, false);
  for (std::uint64_t i = std::uint64_t{layer} * PAGE_SLOTS + slot; i < end && out.size() < count;
       ++i) {
    const auto place = slot_at(i);
    const bool locked = std::find(state.locked_slots.begin(), state.locked_slots.end(),
                                  place.second) != state.locked_slots.end();
    if (locked) {
      // A locked slot is taken once, on the layer where the walk first meets it. On later layers
      // it is skipped and does not use up `count`.
      if (seen[place.second]) continue;
      seen[place.second] = true;
    }
    out.push_back(place);
  }
  return out;
}

std::vector<proto::StripId> channel_run(const proto::MixerState& state, std::uint64_t position,
                                        std::size_t count) {
  std::vector<proto::StripId> out;
  // slot_at cuts the layer to 16 bits, so `from` may be used only after the range check that
  // follows.
  const auto from = slot_at(position);
  // A position past 16 bits of layers has no places.
  if (position / PAGE_SLOTS > 0xFFFF) return out;
  // `count` is a number of places, not of strips. Empty slots, repeats and strips that are not
  // ordinary use it up, so the run can come back shorter.
  for (const auto& [layer, slot] : slots_from(state, from.first, from.second, count)) {
    if (layer >= state.layers.size()) continue;
    const auto& slots = state.layers[layer].slots;
    if (slot >= slots.size() || !slots[slot]) continue;
    const auto id = *slots[slot];
    if (std::find(out.begin(), out.end(), id) != out.end()) continue;
    const auto* s = proto::find_strip(state.strips, id);
    if (!s || !s->is_ordinary()) continue;
    out.push_back(id);
  }
  return out;
}

// Takes the first match in state order, whether it leaves the channel directly or through one of
// its send strips. The pointer leads into state.connections, so it must not outlive a change to
// that list.
const proto::Connection* first_route_into(const proto::MixerState& state, proto::StripId channel,
                                          proto::StripId bus) {
  for (const auto& c : state.connections) {
    const auto* to = std::get_if<proto::dest::Strip>(&c.to);
    const auto* from = std::get_if<proto::source::Strip>(&c.from);
    if (!to || to->id != bus || !from) continue;
    if (from->id == channel) return &c;
    const auto* via = proto::find_strip(state.strips, from->id);
    if (via && via->send_of == channel) return &c;
  }
  return nullptr;
}

std::optional<float> send_level(const proto::Connection& c) {
  const auto* from = std::get_if<proto::source::Strip>(&c.from);
  if (!from) return std::nullopt;
  if (const auto* pre = std::get_if<proto::send::Pre>(&from->send)) return pre->level_db;
  if (const auto* post = std::get_if<proto::send::Post>(&from->send)) return post->level_db;
  // A group send has no level. None keeps that apart from a real level of 0 dB.
  return std::nullopt;
}

std::vector<ShownSend> shown_sends(const proto::MixerState& state, const Slots& slots,
                                   std::size_t start, std::size_t end, proto::StripId bus) {
  std::vector<ShownSend> out;
  if (end <= start) return out;
  std::unordered_set<std::uint32_t> met;
  for (std::size_t i = start; i < end && i < slots.size(); ++i) {
    if (!slots[i] || *slots[i] == bus) continue;
    const auto id = *slots[i];
    // A strip can stand in several slots but is reported once, at its first.
    if (!met.insert(id.value).second) continue;
    const auto* s = proto::find_strip(state.strips, id);
    if (!s || !s->is_ordinary()) continue;
    const auto* route = first_route_into(state, id, bus);
    if (!route) continue;
    // The first route alone is tried: if it has no level the strip is left out, even when a later
    // route has one.
    if (const auto level = send_level(*route)) out.emplace_back(id, route->id, *level);
  }
  return out;
}

std::pair<std::size_t, std::size_t> shown_slots(const settings::SettingsStore& settings,
                                                const Modes& modes) {
  // The end is exclusive. Without the eight-fader setting the whole page is shown.
  if (!settings.field<&settings::Settings::eight_faders>().get()) return {0, PAGE_SLOTS};
  if (settings.field<&settings::Settings::half>().get() == settings::Strips::First8) return {0, 8};
  // A spill fills the page from slot 0, so it shows the first eight even when the second half is
  // chosen.
  if (modes.spill.get()) return {0, 8};
  return {8, PAGE_SLOTS};
}

}  // namespace ui::app::console
