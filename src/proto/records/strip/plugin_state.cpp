/*
 * Matches saved plug-in settings to the inserts a strip holds now. states_for() picks one strip's
 * states that still fit, and chain_blobs() spreads such states over a list parallel to the
 * inserts. Both rely on state_applies().
 */
#include "src/proto/records/strip/plugin_state.hpp"

#include <algorithm>

namespace proto {

bool state_applies(std::uint8_t slot, const InsertKind& kind, const Inserts& inserts) {
  // The order matters: the range check guards the index, and the null check guards the
  // dereference.
  return slot < inserts.size() && inserts[slot] && inserts[slot]->same(kind);
}

SlotStates states_for(StripId strip, const Inserts& inserts, std::span<const PluginState> states) {
  SlotStates out;
  for (const auto& s : states)
    if (s.strip == strip && state_applies(s.slot, s.kind, inserts))
      out.emplace_back(s.slot, s.kind, s.blob);
  return out;
}

std::vector<std::optional<StateBlob>> chain_blobs(const Inserts& inserts,
                                                  std::span<const SlotState> states) {
  std::vector<std::optional<StateBlob>> out(inserts.size());
  // The first state that applies to a slot wins here, whereas sort_plugin_states() keeps the last.
  for (const auto& [slot, kind, blob] : states)
    if (state_applies(slot, kind, inserts) && !out[slot]) out[slot] = blob;
  return out;
}

void sort_plugin_states(PluginStates& states) {
  // Stability keeps duplicates in the order given, so the last of a run is the last one given.
  std::stable_sort(states.begin(), states.end(), [](const PluginState& a, const PluginState& b) {
    return std::pair(a.strip.value, a.slot) < std::pair(b.strip.value, b.slot);
  });
  // Keep the last of each run of equal (strip, slot).
  PluginStates kept;
  kept.reserve(states.size());
  for (auto& s : states) {
    if (!kept.empty() && kept.back().strip == s.strip && kept.back().slot == s.slot) {
      kept.back() = std::move(s);
    } else {
      kept.push_back(std::move(s));
    }
  }
  states = std::move(kept);
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::StateBlob)
CV_SERDE_INSTANTIATE(proto::PluginState)
CV_SERDE_INSTANTIATE(proto::PluginStates)
CV_SERDE_INSTANTIATE(proto::SlotState)
CV_SERDE_INSTANTIATE(proto::SlotStates)
