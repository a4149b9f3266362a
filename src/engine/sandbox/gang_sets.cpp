/*
 * Decides which peers take a parameter change and notes the spread. `gang_set` asks `settable`
 * about each peer and, if any is kept, stamps it and the source in `recent`; `expire_gang_sets`
 * has to be called regularly to drop old stamps.
 */
#include "src/engine/sandbox/gang_sets.hpp"

#include <algorithm>

#include "src/proto/rules/validate.hpp"

namespace engine {

bool settable(const proto::MixerState& state, proto::StripId strip, std::uint8_t slot,
              std::uint32_t id) {
  const proto::Strip* s = proto::find_strip(state.strips, strip);
  if (!s || slot >= s->inserts.size() || !s->inserts[slot]) return false;
  for (const auto& list : state.params) {
    if (list.strip != strip || list.slot != slot) continue;
    // A list left from the slot's previous plug-in may use the same ids for other parameters, so
    // it counts as not settable.
    if (!s->inserts[slot]->same(list.kind)) return false;
    return std::any_of(list.params.begin(), list.params.end(),
                       [&](const proto::ParamInfo& p) { return p.id == id && !p.read_only; });
  }
  return false;
}

std::vector<proto::StripId> gang_set(proto::StripId strip, std::uint8_t slot, std::uint32_t id,
                                     const std::vector<proto::StripId>& peers,
                                     const proto::MixerState& state, GangSets& recent,
                                     std::chrono::steady_clock::time_point now) {
  std::vector<proto::StripId> kept;
  for (const auto peer : peers)
    if (settable(state, peer, slot, id)) kept.push_back(peer);
  // Returning here keeps the source from being stamped when nothing was spread.
  if (kept.empty()) return kept;
  recent[{strip.value, slot, id}] = now;
  for (const auto peer : kept) recent[{peer.value, slot, id}] = now;
  return kept;
}

void expire_gang_sets(GangSets& recent, std::chrono::steady_clock::time_point now) {
  std::erase_if(recent, [&](const auto& e) { return now - e.second >= std::chrono::seconds(3); });
}

}  // namespace engine
