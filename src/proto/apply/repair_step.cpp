// Repairs run by apply: locked slots, stale solos, the backup clock, device names and the
// preamp values remembered for input slots.

#include "src/proto/apply/repair_step.hpp"

#include <algorithm>

#include "src/proto/records/devices/device.hpp"
#include "src/proto/rules/signal_flow.hpp"

namespace proto {

// A slot past the end of a layer counts as empty, so a short layer and an explicit empty entry
// compare equal and cause neither a resize nor a count. With slot 2 locked, nothing there in layer
// 0 and strip 5 there in layer 1, layer 1's entry is emptied and the result is 1.
std::size_t copy_locked(MixerState& state) {
  if (state.locked_slots.empty() || state.layers.size() < 2) return 0;
  std::size_t changed = 0;
  for (const std::uint8_t s : state.locked_slots) {
    const auto& first = state.layers.front().slots;
    const std::optional<StripId> c = s < first.size() ? first[s] : std::nullopt;
    for (std::size_t l = 1; l < state.layers.size(); ++l) {
      auto& slots = state.layers[l].slots;
      const std::optional<StripId> now = s < slots.size() ? slots[s] : std::nullopt;
      if (now == c) continue;
      if (slots.size() < std::size_t{s} + 1) slots.resize(std::size_t{s} + 1);
      slots[s] = c;
      ++changed;
    }
  }
  return changed;
}

namespace {

void drop_solos(MixerState& state) {
  const auto feeds_a_bus = [&](StripId id) {
    const Strip* s = find_strip(state.strips, id);
    return s && !s->solo_to.empty();
  };
  std::erase_if(state.solos, [&](StripId id) { return !feeds_a_bus(id); });
}

// The fed set is taken once, before any listen is cleared, so all strips are judged against the
// same routing.
void drop_listens(MixerState& state) {
  const StripSet fed = fed_by_solo(state);
  for (auto& s : state.strips)
    if (any_listen(s) && (s.solo_to.empty() || fed.count(s.id))) clear_listen(s);
}

}  // namespace

void drop_stale_solos(MixerState& state) {
  drop_solos(state);
  if (std::none_of(state.strips.begin(), state.strips.end(), any_listen)) return;
  drop_listens(state);
}

// A listening strip other than `maybe` goes unnoticed when `maybe` is null or silent, so the
// caller's knowledge has to be right. If `maybe` does listen, all strips are checked.
void drop_stale_solos(MixerState& state, const Strip* maybe) {
  drop_solos(state);
  if (!maybe || !any_listen(*maybe)) return;
  drop_listens(state);
}

void drop_stale_backup(MixerState& state) {
  if (!state.backup_clock) return;
  const std::string& id = *state.backup_clock;
  // A link is refused even while it is listed among the followers.
  const bool link = id.starts_with("link:");
  const bool follower = std::any_of(state.secondaries.begin(), state.secondaries.end(),
                                    [&](const Secondary& s) { return s.device.id == id; });
  if (link || !follower) state.backup_clock.reset();
}

// Links are collected first and the first matching id wins; a device that matches no record keeps
// its name.
void rename_in_use(MixerState& state) {
  std::vector<DeviceInfo> records;
  for (const auto& l : state.links) records.push_back(l.device());
  for (const auto& e : state.endpoints) records.push_back(e.device());
  const auto rename = [&](DeviceInfo& d) {
    for (const auto& r : records) {
      if (r.id != d.id) continue;
      d.name = r.name;
      return;
    }
  };
  if (state.device) rename(*state.device);
  for (auto& s : state.secondaries) rename(s.device);
}

void remember_slot_preamp(MixerState& state, ConnId conn) {
  const auto it = std::find_if(state.connections.begin(), state.connections.end(),
                               [&](const Connection& c) { return c.id == conn; });
  remember_slot_preamp(state, it == state.connections.end() ? nullptr : &*it);
}

void remember_slot_preamp(MixerState& state, const Connection* it) {
  if (!it || !it->slot) return;
  const auto* to = std::get_if<dest::Strip>(&it->to);
  const auto* from = std::get_if<source::Hw>(&it->from);
  if (!to || !from) return;
  const HwPort& port = from->port;
  std::vector<SavedPreamp> entries;
  bool any = false;
  // The counter is 32 bits wide so that the end of a pair starting at channel 65535 does not wrap.
  for (std::uint32_t c = port.channel; c < std::uint32_t{port.channel} + port.span(); ++c) {
    SavedPreamp value;
    for (const auto& [p, saved] : state.preamp_values) {
      if (p.device != port.device || p.channel != c) continue;
      value = saved;
      break;
    }
    any |= value != SavedPreamp{};
    // Channels without a stored value still get a default entry, which keeps position i on channel
    // port.channel + i.
    entries.push_back(value);
  }
  // With nothing but defaults to keep, values remembered earlier for this slot stay.
  if (!any) return;
  const StripId strip = to->id;
  const InputSlot slot = *it->slot;
  // Older entries for the strip and slot go first, so the pair ends up with one.
  std::erase_if(state.slot_preamps, [&](const SlotPreamps& e) {
    return std::get<0>(e) == strip && std::get<1>(e) == slot;
  });
  state.slot_preamps.emplace_back(strip, slot, std::move(entries));
}

}  // namespace proto
