/*
 * Finds which strips an insert slot change reaches through a ganging control strip, and which
 * plug-in copies follow from it. The gang is the first control strip in a strip's groups that has
 * the slot ticked; its members are then walked in console order and compared slot by slot. The
 * state is only read: the results are ids, names and copy orders for the caller to act on.
 */
#include "src/proto/rules/slot_peers.hpp"

#include <algorithm>
#include <unordered_map>

#include "src/proto/records/limits.hpp"
#include "src/proto/rules/console_order.hpp"

namespace proto {

namespace {

// Indexes the ticks with no range check, so callers must first hold the slot to kLastInsertSlot.
// An id with no strip, or a strip without a group, gives null.
const Strip* control_ganging(const MixerState& state, StripId id, std::uint8_t slot) {
  const Strip* g = find_strip(state.strips, id);
  return g && g->group && g->group->slots[slot] ? g : nullptr;
}

// An insert slot past the strip's list is empty.
std::optional<InsertKind> kind_at(const Strip& strip, std::uint8_t slot) {
  return slot < strip.inserts.size() ? strip.inserts[slot] : std::nullopt;
}

bool holds(const std::vector<StripId>& ids, StripId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The members of a control strip, strips resolved, in console order.
std::vector<const Strip*> members(const MixerState& state, StripId group) {
  // One index for all the lookups below. The pointers lead into state.strips, so the result is
  // good only while that list is unchanged.
  std::unordered_map<StripId, const Strip*> by_id;
  by_id.reserve(state.strips.size());
  for (const auto& s : state.strips) by_id.try_emplace(s.id, &s);
  std::vector<const Strip*> out;
  for (const StripId id : members_of(state, group)) out.push_back(by_id.at(id));
  return out;
}

}  // namespace

const Strip* slot_gang(const MixerState& state, const Strip& strip, std::uint8_t slot) {
  if (slot > kLastInsertSlot) return nullptr;
  for (const StripId id : strip.groups)
    if (const Strip* g = control_ganging(state, id, slot)) return g;
  return nullptr;
}

std::vector<StripId> slot_peers(const MixerState& state, StripId strip, std::uint8_t slot) {
  const Strip* a = find_strip(state.strips, strip);
  if (!a || a->groups.empty() || slot > kLastInsertSlot) return {};
  const Strip* g = slot_gang(state, *a, slot);
  if (!g) return {};
  const auto kind = kind_at(*a, slot);
  if (!kind) return {};
  std::vector<StripId> out;
  for (const Strip* m : members(state, g->id)) {
    // A list too short to reach the slot means an empty slot, which can't match the plug-in held
    // here.
    if (m->id == strip || slot >= m->inserts.size()) continue;
    if (same_plugin(m->inserts[slot], kind)) out.push_back(m->id);
  }
  return out;
}

std::optional<SlotSpread> slot_spread(const MixerState& state, StripId strip, std::uint8_t slot,
                                      const std::optional<InsertKind>& kind) {
  const Strip* a = find_strip(state.strips, strip);
  if (!a || a->groups.empty() || slot > kLastInsertSlot) return std::nullopt;
  const Strip* g = slot_gang(state, *a, slot);
  if (!g) return std::nullopt;
  // Members are compared with the proposed kind, not with what the strip holds now, so this can be
  // asked before the change is made.
  SlotSpread out{g->name, {}};
  for (const Strip* m : members(state, g->id))
    if (m->id != strip && !same_plugin(kind_at(*m, slot), kind)) out.members.push_back(m->name);
  if (out.members.empty()) return std::nullopt;
  return out;
}

std::vector<SlotCopy> slot_copies(const MixerState& state, const Strip& before,
                                  const Strip& after) {
  const StripId f = after.id;
  std::vector<SlotCopy> out;
  for (std::uint8_t k = 0; k <= kLastInsertSlot; ++k) {
    if (!same_plugin(kind_at(before, k), kind_at(after, k))) {
      // The old groups decide which gang the change belonged to. If the strip has just left that
      // gang nothing goes out, and the break still ends the search, so no later group takes its
      // place.
      for (const StripId id : before.groups) {
        const Strip* g = control_ganging(state, id, k);
        if (!g) continue;
        if (holds(after.groups, id))
          for (const Strip* m : members(state, id))
            if (m->id != f) out.push_back({f, m->id, k});
        break;
      }
    }
    for (const StripId id : after.groups) {
      // Only newly joined gangs bring a slot in; for a kept one the strip already had its chance
      // to match.
      if (holds(before.groups, id) || !control_ganging(state, id, k)) continue;
      for (const Strip* m : members(state, id))
        if (m->id != f) {
          out.push_back({m->id, f, k});
          break;
        }
    }
  }
  return out;
}

// Checks neither that the slot is ticked nor that the source is a member.
std::vector<SlotCopy> slot_copies_for_tick(const MixerState& state, StripId group,
                                           std::uint8_t slot, StripId from) {
  std::vector<SlotCopy> out;
  for (const StripId m : members_of(state, group))
    if (m != from) out.push_back({from, m, slot});
  return out;
}

}  // namespace proto
