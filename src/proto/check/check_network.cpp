// Network endpoints and Tessarine links, replaced as whole lists and checked by their
// validators. Applying the deltas moves routes and stored preamp values with their streams.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/check/check_arms.hpp"
#include "src/proto/check/check_device.hpp"
#include "src/proto/records/devices/device.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

namespace {

// Subscriptions and flows are the native controllers' business, not the endpoint editor's:
// they are carried over, less what the new channel counts no longer hold.
void carry_native(AoipConfig& next, std::span<const AoipConfig> current) {
  // Whatever the command brought is dropped first, so an endpoint with an id not yet in the state
  // ends up with neither subscriptions nor flows.
  next.native_subs.clear();
  next.native_flows.clear();
  const auto was = std::find_if(current.begin(), current.end(),
                                [&](const AoipConfig& e) { return e.id == next.id; });
  if (was == current.end()) return;
  // Receive channels count from 1: after a cut from 8 to 4 channels, a subscription of channel 4
  // stays and one of channel 8 goes.
  for (const auto& sub : was->native_subs)
    if (sub.rx <= next.native_rx) next.native_subs.push_back(sub);
  for (const auto& flow : was->native_flows) {
    // A flow is kept whole or dropped whole. With 3 send channels left, a flow of channels 3 and 4
    // goes, although channel 3 still exists.
    const bool fits =
        std::all_of(flow.channels.begin(), flow.channels.end(),
                    [&](std::uint16_t ch) { return ch >= 1 && ch <= next.native_tx; });
    if (fits) next.native_flows.push_back(flow);
  }
}

template <class Edit>
Outcome edit_endpoint(const MixerState& state, std::uint32_t id, Edit edit) {
  // The edit works on a copy of the full list, since the validator judges all endpoints together
  // and the delta replaces them all. A refusal therefore leaves the state as it was.
  std::vector<AoipConfig> list = state.endpoints;
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const AoipConfig& e) { return e.id == id; });
  if (it == list.end()) return refuse("no network endpoint " + std::to_string(id));
  edit(*it);
  if (auto bad = check_endpoints(list)) return refuse(std::move(*bad));
  if (list == state.endpoints) return {};
  return delta::Aoip{std::move(list)};
}

}  // namespace

Outcome arm(const MixerState& state, const cmd::SetAoip& c) {
  std::vector<AoipConfig> list = c.endpoints;
  // This must precede both the check and the comparison: they have to see the carried
  // subscriptions and flows, or an unchanged endpoint sent without them would look like an edit.
  for (auto& e : list) carry_native(e, state.endpoints);
  if (auto bad = check_endpoints(list)) return refuse(std::move(*bad));
  if (const std::string* clock = clock_id(state)) {
    // Finds nothing when the clock is not a network endpoint; then any endpoint may go.
    if (const AoipConfig* held = endpoint(state.endpoints, *clock)) {
      // Matching by id lets the clock's endpoint be renamed or changed otherwise, just not
      // removed.
      const bool kept = std::any_of(list.begin(), list.end(),
                                    [&](const AoipConfig& e) { return e.id == held->id; });
      if (!kept)
        return refuse(held->device().name +
                      " holds the clock: make another device the master first");
    }
  }
  if (list == state.endpoints) return {};
  return delta::Aoip{std::move(list)};
}

Outcome arm(const MixerState& state, const cmd::SetLinks& c) {
  if (auto bad = check_links(c.links)) return refuse(std::move(*bad));
  if (c.links == state.links) return {};
  return delta::Links{c.links};
}

Outcome arm(const MixerState& state, const cmd::SetNativeSubs& c) {
  // The given list replaces the old one outright, and an empty list ends all subscriptions. Unlike
  // SetAoip, a channel out of range is refused by the validator, not dropped.
  return edit_endpoint(state, c.id, [&](AoipConfig& e) { e.native_subs = c.subs; });
}

Outcome arm(const MixerState& state, const cmd::SetNativeFlows& c) {
  return edit_endpoint(state, c.id, [&](AoipConfig& e) { e.native_flows = c.flows; });
}

Outcome arm(const MixerState& state, const cmd::SetNativeName& c) {
  return edit_endpoint(state, c.id, [&](AoipConfig& e) { e.name = c.name; });
}

}  // namespace proto
