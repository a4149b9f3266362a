/*
 * Works out the order in which ordinary strips are shown and which of them belong to a group.
 * Strips are sorted by the place of their template, then by their place in the channel list, and
 * members_of filters such an order without sorting again. The state is only read.
 */
#include "src/proto/rules/console_order.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace proto {

std::vector<StripId> channel_order(const MixerState& state) {
  return channel_order(state, state.channel_list);
}

std::vector<StripId> channel_order(const MixerState& state,
                                   const std::vector<StripId>& channel_list) {
  // The largest value sorts last, so strips without a known template follow all templated ones,
  // and unlisted strips come last among their equals.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  std::unordered_map<StripId, std::size_t> listed;
  listed.reserve(channel_list.size());
  for (std::size_t i = 0; i < channel_list.size(); ++i)
    listed.try_emplace(channel_list[i], i);  // a repeat keeps the first place

  struct Entry {
    std::size_t template_pos;
    std::size_t channel_pos;
    StripId id;
  };
  std::vector<Entry> entries;
  entries.reserve(state.strips.size());
  for (const auto& s : state.strips) {
    if (!s.is_ordinary()) continue;
    std::size_t tpos = kNone;
    if (s.template_) {
      const auto t = std::find_if(state.templates.begin(), state.templates.end(),
                                  [&](const Template& x) { return x.id == *s.template_; });
      if (t != state.templates.end()) tpos = static_cast<std::size_t>(t - state.templates.begin());
    }
    const auto c = listed.find(s.id);
    entries.push_back({tpos, c == listed.end() ? kNone : c->second, s.id});
  }
  // Stable, so strips equal in both places keep their order in state.strips. Strips with places
  // (1, 0), (0, 5) and (0, 2) come out as (0, 2), (0, 5), (1, 0).
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.template_pos != b.template_pos) return a.template_pos < b.template_pos;
    return a.channel_pos < b.channel_pos;
  });

  std::vector<StripId> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

std::vector<StripId> members_of(const MixerState& state, StripId group) {
  return members_of(state, channel_order(state), group);
}

// The result follows the given order, and ids with no strip in the state are skipped. An id
// repeated in the order would be repeated in the result.
std::vector<StripId> members_of(const MixerState& state, const std::vector<StripId>& order,
                                StripId group) {
  std::unordered_map<StripId, const Strip*> by_id;
  by_id.reserve(state.strips.size());
  for (const auto& s : state.strips) by_id.try_emplace(s.id, &s);
  std::vector<StripId> out;
  for (const StripId id : order) {
    const auto it = by_id.find(id);
    if (it == by_id.end()) continue;
    const auto& groups = it->second->groups;
    if (std::find(groups.begin(), groups.end(), group) != groups.end()) out.push_back(id);
  }
  return out;
}

}  // namespace proto
