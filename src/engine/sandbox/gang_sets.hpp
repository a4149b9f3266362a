#pragma once
// A plug-in parameter spread over the inserts a group shares: which peers take a change, and
// the recent spreads that keep two peers from bouncing a change between them. Pure.

#include <chrono>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine {

// Recent spreads of a plug-in parameter: (strip, slot, parameter id) → when it was last spread
// to or from that insert. Entries live 3 s, and go whenever another session becomes live.
using GangSets = std::map<std::tuple<std::uint32_t, std::uint8_t, std::uint32_t>,
                          std::chrono::steady_clock::time_point>;

// Whether the state lists parameter `id` of (strip, slot) for the plug-in the slot holds now,
// and not as read-only.
bool settable(const proto::MixerState& state, proto::StripId strip, std::uint8_t slot,
              std::uint32_t id);

// The peers, in their order, that take a change of parameter `id` made on (strip, slot): those
// for which it is settable. When any is kept, the strip and every kept peer are noted in
// `recent` at `now`; else `recent` is left as it was.
std::vector<proto::StripId> gang_set(proto::StripId strip, std::uint8_t slot, std::uint32_t id,
                                     const std::vector<proto::StripId>& peers,
                                     const proto::MixerState& state, GangSets& recent,
                                     std::chrono::steady_clock::time_point now);

// The tick's lapse: entries at least 3 s old go.
void expire_gang_sets(GangSets& recent, std::chrono::steady_clock::time_point now);

}  // namespace engine
