#pragma once
// Shared insert slots kept alike after the fact: which slots must be copied from which group
// member onto which, folded into one copy per pair of strips, and whether a slot is still
// shared when its copy comes due. Pure: the owner starts the copies (`SessionDesk`).

#include <chrono>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/proto/rules/slot_peers.hpp"

namespace engine {

// One copy of slots from one strip onto another, only `slots` set in `parts`.
struct SlotCopyEntry {
  proto::StripId from, onto;
  proto::StripParts parts;
  bool operator==(const SlotCopyEntry&) const = default;
};

// The copies a strip-file load calls for: those of the strip's own change, and for each
// loaded slot whose first sharing group the strip already belonged to, the slot from the
// strip to the group's other members; for a control strip, each slot share the load turned
// on from its first member in console order to the others. None when the strip is gone after
// the load.
std::vector<proto::SlotCopy> load_copies(const proto::MixerState& state, const proto::Strip& before,
                                         const proto::StripParts& parts);

// The copies for strips that are new members of sharing groups: each shared slot from the
// group's first old member in console order onto the new strip.
std::vector<proto::SlotCopy> joined_copies(const proto::MixerState& state,
                                           const std::set<proto::StripId>& existed);

// One entry per (from, onto) pair in the order the pairs first occur; slots past 4 ignored.
std::vector<SlotCopyEntry> fold_copies(const std::vector<proto::SlotCopy>& copies);

// The slots of `parts` that `from` and `onto` still share through the same first sharing
// group; every other part is left as it was.
proto::StripParts still_shared(const proto::MixerState& state, proto::StripId from,
                               proto::StripId onto, proto::StripParts parts);

}  // namespace engine
