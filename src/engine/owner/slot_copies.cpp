/*
 * Works out which insert slots must be copied between strips that share them through a group,
 * reading the console state and changing nothing. `load_copies` and `joined_copies` list
 * single-slot copies after a strip load or after strips were added, and `fold_copies` merges such
 * a list into one entry per pair. `still_shared` then narrows an entry's slots against the state
 * at a later moment, since groups may have changed in between. Both list builders expect the state
 * as it is after the change, with the earlier situation passed in separately.
 */
#include "src/engine/owner/slot_copies.hpp"

#include <algorithm>

#include "src/proto/records/limits.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/validate.hpp"

namespace engine {

namespace {

constexpr std::uint8_t kSlots = 5;

// Null both when the strip is gone and when no group shares this slot for it.
const proto::Strip* gang_of(const proto::MixerState& state, proto::StripId strip,
                            std::uint8_t slot) {
  const proto::Strip* s = proto::find_strip(state.strips, strip);
  return s ? proto::slot_gang(state, *s, slot) : nullptr;
}

}  // namespace

std::vector<proto::SlotCopy> load_copies(const proto::MixerState& state, const proto::Strip& before,
                                         const proto::StripParts& parts) {
  const proto::Strip* after = proto::find_strip(state.strips, before.id);
  if (!after) return {};
  std::vector<proto::SlotCopy> out = proto::slot_copies(state, before, *after);
  // A control strip's load that turns a slot share on: the others take the first member's
  // slot, as the load's share took the first member's settings.
  if (before.group && after->group)
    for (std::uint8_t i = 0; i < kSlots; ++i) {
      // Only a share going from off to on counts: with slots 0 and 2 shared before and 2 and 3
      // after, just slot 3 is copied.
      if (before.group->slots[i] || !after->group->slots[i]) continue;
      const auto members = proto::members_of(state, after->id);
      // Membership does not depend on the slot, so an empty group ends the whole loop.
      if (members.empty()) break;
      auto more = proto::slot_copies_for_tick(state, after->id, i, members.front());
      out.insert(out.end(), more.begin(), more.end());
    }
  for (std::uint8_t i = 0; i < kSlots; ++i) {
    if (!parts.slots[i]) continue;
    // Only the first sharing group counts; one the strip joined with this very load gives
    // nothing here (its copies come from `slot_copies`).
    const proto::Strip* group = proto::slot_gang(state, *after, i);
    if (!group) continue;
    if (std::find(before.groups.begin(), before.groups.end(), group->id) == before.groups.end())
      continue;
    auto more = proto::slot_copies_for_tick(state, group->id, i, after->id);
    // A copy listed twice does no harm once folded, as `fold_copies` just sets the same flag
    // again.
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

std::vector<proto::SlotCopy> joined_copies(const proto::MixerState& state,
                                           const std::set<proto::StripId>& existed) {
  std::vector<proto::SlotCopy> out;
  std::vector<proto::StripId> order;
  for (const auto& strip : state.strips) {
    // `existed` holds the ids from before the addition, so only new strips take copies.
    if (existed.contains(strip.id)) continue;
    for (const proto::StripId gid : strip.groups) {
      const proto::Strip* g = proto::find_strip(state.strips, gid);
      if (!g || !g->group) continue;
      // Computed once, at the first new strip that needs it, and reused for the rest.
      if (order.empty()) order = proto::channel_order(state);
      std::optional<proto::StripId> old;
      for (const proto::StripId m : proto::members_of(state, order, gid))
        if (existed.contains(m)) {
          old = m;
          break;
        }
      // A group made up of new strips alone has no settled member to copy from.
      if (!old) continue;
      for (std::uint8_t i = 0; i < kSlots; ++i)
        if (g->group->slots[i]) out.push_back({*old, strip.id, i});
    }
  }
  return out;
}

std::vector<SlotCopyEntry> fold_copies(const std::vector<proto::SlotCopy>& copies) {
  std::vector<SlotCopyEntry> out;
  for (const auto& c : copies) {
    // Dropped before the lookup: this keeps the index in range and avoids an entry with no slots
    // set.
    if (c.slot >= kSlots) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const SlotCopyEntry& e) {
      return e.from == c.from && e.onto == c.to;
    });
    if (it == out.end()) it = out.insert(out.end(), SlotCopyEntry{c.from, c.to, {}});
    it->parts.slots[c.slot] = true;
  }
  return out;
}

proto::StripParts still_shared(const proto::MixerState& state, proto::StripId from,
                               proto::StripId onto, proto::StripParts parts) {
  const bool both = proto::find_strip(state.strips, from) && proto::find_strip(state.strips, onto);
  for (std::uint8_t i = 0; i < kSlots; ++i) {
    if (!parts.slots[i]) continue;
    const proto::Strip* a = both ? gang_of(state, from, i) : nullptr;
    const proto::Strip* b = both ? gang_of(state, onto, i) : nullptr;
    // With slot 0 shared by two groups, a strip in both and a strip in only the second resolve to
    // different groups, so slot 0 is cleared although they have a group in common.
    parts.slots[i] = a && b && a->id == b->id;
  }
  return parts;
}

}  // namespace engine
