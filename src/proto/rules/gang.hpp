#pragma once
// Ganging through control strips: the repair of a strip's memberships, what a strip takes
// over when it joins a control strip, and moving several send levels together.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/serde/api.hpp"

namespace proto {

// The ids that name existing control strips, ascending, each once.
std::vector<StripId> sane_groups(std::span<const Strip> strips, std::span<const StripId> ids);

// For a strip about to be set, with the control strips it belonged to before: a refusal
// when it would share one part through two control strips, the strip with the ganged stock
// stages taken over from the first other member of each control strip it just joined, or
// nothing when it can be set as it is.
serde::Result<std::optional<Strip>> joined_in(const MixerState& state, const Strip& strip,
                                              std::span<const StripId> before);

// The target of one send level moved by an amount in dB, within -90 (off) and +10. With
// `snap`, a send that is off comes back at -60 dB before a raise, and one that crosses
// -60 dB on its way down goes off.
float relative_target(float current, bool snap, float amount);

// Several send levels moved together, in the same order.
template <class Id>
std::vector<std::pair<Id, float>> relative_targets(std::span<const std::pair<Id, float>> levels,
                                                   bool snap, float amount) {
  std::vector<std::pair<Id, float>> out;
  out.reserve(levels.size());
  for (const auto& [id, db] : levels) out.emplace_back(id, relative_target(db, snap, amount));
  return out;
}

}  // namespace proto
