// Slots and layers: which strip each layer slot shows, locked slots, and the layer list.

#include <algorithm>

#include "src/proto/check/check_arms.hpp"
#include "src/proto/check/check_lookup.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/records/limits.hpp"

namespace proto {

namespace {

// An empty slot and a layer or slot out of range give the same nullopt, so callers that must tell
// them apart run check_slot first.
std::optional<StripId> slot_of(const MixerState& state, std::uint16_t layer, std::uint8_t slot) {
  if (layer >= state.layers.size()) return std::nullopt;
  const auto& slots = state.layers[layer].slots;
  return slot < slots.size() ? slots[slot] : std::nullopt;
}

// Why a strip cannot be shown in a slot, if it cannot.
std::optional<std::string> placeable(const MixerState& state, StripId id) {
  const Strip* s = find_strip(state.strips, id);
  if (!s) return "that strip no longer exists";
  if (s->is_send()) return "send strips live in their channel's Outputs";
  return std::nullopt;
}

// Takes the name by value, so the command's own text stays untouched. InsertLayer and RenameLayer
// both cut here, which keeps names from either under the same limit.
std::string cut_name(std::string name) {
  cut_chars(name, kLayerNameChars);
  return name;
}

// A lock belongs to the slot number alone, so it holds for that slot on every layer.
bool locked(const MixerState& state, std::uint8_t slot) {
  return std::find(state.locked_slots.begin(), state.locked_slots.end(), slot) !=
         state.locked_slots.end();
}

}  // namespace

Outcome arm(const MixerState& state, const cmd::SetSlot& c) {
  if (auto bad = check_slot(state.layers.size(), c.layer, c.slot)) return refuse(*bad);
  // An empty strip clears the slot and needs no check; only a strip to be shown must pass
  // placeable.
  if (c.strip)
    if (auto bad = placeable(state, *c.strip)) return refuse(*bad);
  // Showing what the slot already shows yields no delta, so repeating the command changes nothing.
  if (slot_of(state, c.layer, c.slot) == c.strip) return {};
  return delta::Slot{c.layer, c.slot, c.strip};
}

Outcome arm(const MixerState& state, const cmd::LockSlot& c) {
  if (auto bad = check_slot(state.layers.size(), c.layer, c.slot)) return refuse(*bad);
  if (locked(state, c.slot)) return {};
  const std::optional<StripId> shown = slot_of(state, c.layer, c.slot);
  // The lock list stays sorted, and the test above keeps duplicates out. SetLockedSlots relies on
  // that order when it compares whole lists.
  std::vector<std::uint8_t> slots = state.locked_slots;
  slots.push_back(c.slot);
  std::sort(slots.begin(), slots.end());
  delta::Batch batch;
  // The strip visible on the layer where the lock was made is written to layer 0. Locking slot 3
  // on layer 2 while it shows strip 7 puts strip 7 in slot 3 of layer 0, unless it is there
  // already. This delta comes before the lock itself.
  if (slot_of(state, 0, c.slot) != shown) batch.list.emplace_back(delta::Slot{0, c.slot, shown});
  batch.list.emplace_back(delta::LockedSlots{std::move(slots)});
  return batch;
}

Outcome arm(const MixerState& state, const cmd::UnlockSlot& c) {
  // No range check is needed: a slot number that is not in the list is simply not locked, and
  // nothing happens.
  if (!locked(state, c.slot)) return {};
  std::vector<std::uint8_t> slots = state.locked_slots;
  std::erase(slots, c.slot);
  return delta::LockedSlots{std::move(slots)};
}

Outcome arm(const MixerState& state, const cmd::SetLockedSlots& c) {
  // Slot numbers past the layer width are dropped without a refusal. The rest is sorted and
  // stripped of repeats, so {3, 1, 3} becomes {1, 3} and compares equal to a stored {1, 3}.
  std::vector<std::uint8_t> slots;
  for (const auto s : c.slots)
    if (s < kLayerSlots) slots.push_back(s);
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  if (slots == state.locked_slots) return {};
  return delta::LockedSlots{std::move(slots)};
}

namespace {

// Layers are addressed by 16-bit indexes: a layer past the last one could never be
// addressed again.
std::optional<std::string> layer_room(const MixerState& state) {
  if (state.layers.size() > UINT16_MAX) return "a console holds at most 65536 layers";
  return std::nullopt;
}

}  // namespace

Outcome arm(const MixerState& state, const cmd::AddLayer&) {
  if (auto full = layer_room(state)) return refuse(*full);
  return delta::LayerAdded{};
}

Outcome arm(const MixerState& state, const cmd::InsertLayer& c) {
  // A position equal to the layer count is allowed and means the end.
  if (c.at > state.layers.size()) return refuse("no such layer");
  if (auto full = layer_room(state)) return refuse(*full);
  if (c.slots.size() > kLayerSlots)
    return refuse("a layer holds " + std::to_string(kLayerSlots) + " strips");
  // The new layer is built at the end under index n, which layer_room keeps within 16 bits. With 3
  // layers and c.at 1, layer 3 is added, named and filled, then moved from 3 to 1.
  const auto n = static_cast<std::uint16_t>(state.layers.size());
  delta::Batch batch;
  batch.list.emplace_back(delta::LayerAdded{});
  // An empty name adds no rename, so the layer keeps the name it was added with.
  if (std::string name = cut_name(c.name); !name.empty())
    batch.list.emplace_back(delta::LayerRenamed{n, std::move(name)});
  for (std::size_t i = 0; i < c.slots.size(); ++i) {
    const auto slot = static_cast<std::uint8_t>(i);
    // A strip given for a locked slot is passed over without being checked.
    if (locked(state, slot) || !c.slots[i]) continue;
    // One strip that cannot be placed refuses the whole command; the half-built batch is dropped.
    if (auto bad = placeable(state, *c.slots[i])) return refuse(*bad);
    batch.list.emplace_back(delta::Slot{n, slot, c.slots[i]});
  }
  // The move must come last, because the deltas before it address the layer as n.
  if (c.at != n) batch.list.emplace_back(delta::LayerMoved{n, c.at});
  return batch;
}

Outcome arm(const MixerState& state, const cmd::RenameLayer& c) {
  if (c.layer >= state.layers.size()) return {};
  // The name is cut before the comparison, so a long name that shortens to the present one changes
  // nothing.
  std::string name = cut_name(c.name);
  if (name == state.layers[c.layer].name) return {};
  return delta::LayerRenamed{c.layer, std::move(name)};
}

Outcome arm(const MixerState& state, const cmd::RemoveLayer& c) {
  // A layer that is already gone counts as done, not as an error. MoveLayer, by contrast, refuses
  // an unknown index.
  if (c.layer >= state.layers.size()) return {};
  if (state.layers.size() == 1) return refuse("the last layer stays");
  return delta::LayerRemoved{c.layer};
}

Outcome arm(const MixerState& state, const cmd::MoveLayer& c) {
  if (c.from >= state.layers.size() || c.to >= state.layers.size()) return refuse("no such layer");
  if (c.from == c.to) return {};
  return delta::LayerMoved{c.from, c.to};
}

}  // namespace proto
