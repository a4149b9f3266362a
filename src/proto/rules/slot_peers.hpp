#pragma once
// Ganged insert slots: which strips a slot change reaches and which plug-in states are to
// be copied between strips. Only strips and slots are named here; the engine's plug-in pool
// does the copying.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/insert.hpp"

namespace proto {

// One plug-in state to copy: from one strip's slot to the same slot of another.
struct SlotCopy {
  StripId from;
  StripId to;
  std::uint8_t slot = 0;
  bool operator==(const SlotCopy&) const = default;
};

// The control strip that gangs a slot change and the members it would alter.
struct SlotSpread {
  std::string group;
  std::vector<std::string> members;
  bool operator==(const SlotSpread&) const = default;
};

// The control strip ganging slot `slot` of a strip: the first of its `groups` that is a
// control strip with that slot ticked; none past slot 4.
const Strip* slot_gang(const MixerState& state, const Strip& strip, std::uint8_t slot);

// The other members of the slot's gang that hold the same plug-in there, in console order;
// none when the strip's own slot is empty.
std::vector<StripId> slot_peers(const MixerState& state, StripId strip, std::uint8_t slot);

// The gang's name and the names of the other members whose slot does not already hold
// `kind` (empty: the slot is about to be emptied); none when there are no such members.
std::optional<SlotSpread> slot_spread(const MixerState& state, StripId strip, std::uint8_t slot,
                                      const std::optional<InsertKind>& kind);

// The copies due after `before` was replaced by `after` (same id), asked of the state after
// the change: a changed slot goes out to the members of its gang, and a gang just joined
// brings the first other member's slot in.
std::vector<SlotCopy> slot_copies(const MixerState& state, const Strip& before, const Strip& after);

// The copies due when a control strip's slot gang is ticked on: from `from` to every other
// member, whatever their slots hold.
std::vector<SlotCopy> slot_copies_for_tick(const MixerState& state, StripId group,
                                           std::uint8_t slot, StripId from);

}  // namespace proto
