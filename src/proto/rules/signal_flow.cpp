#include "src/proto/rules/signal_flow.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "src/proto/wire/delta.hpp"

namespace proto {

namespace {

// The edges out of each strip id, built once per question and laid out flat: for each id,
// its route targets in connection order, then the strips it keys in strip order, the order
// the walk pushes them in.
class FlowIndex {
 public:
  explicit FlowIndex(const MixerState& state) {
    dense_.reserve(state.strips.size() * 2);
    std::vector<std::pair<std::uint32_t, StripId>> edges;  // (dense source, target)
    edges.reserve(state.connections.size() + state.strips.size());
    for (const auto& c : state.connections) {
      const auto* from = std::get_if<source::Strip>(&c.from);
      const auto* to = std::get_if<dest::Strip>(&c.to);
      if (from && to) edges.emplace_back(node(from->id), to->id);
    }
    for (const auto& s : state.strips) {
      if (s.key) edges.emplace_back(node(s.key->strip), s.id);
      if (s.comp_key && !(s.key && s.key->strip == s.comp_key->strip))
        edges.emplace_back(node(s.comp_key->strip), s.id);
    }
    // Counting sort by source keeps each source's edges in the order met.
    start_.assign(dense_.size() + 1, 0);
    for (const auto& e : edges) ++start_[e.first + 1];
    for (std::size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
    targets_.resize(edges.size());
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (const auto& e : edges) targets_[fill[e.first]++] = e.second;
  }

  // The edges out of an id, in walk order; empty for an id with none.
  std::span<const StripId> out(StripId id) const {
    const auto it = dense_.find(id);
    if (it == dense_.end()) return {};
    return std::span<const StripId>(targets_).subspan(start_[it->second],
                                                      start_[it->second + 1] - start_[it->second]);
  }

  // The ids with edges out of them.
  std::size_t size() const { return dense_.size(); }

 private:
  std::uint32_t node(StripId id) {
    return dense_.try_emplace(id, static_cast<std::uint32_t>(dense_.size())).first->second;
  }

  std::unordered_map<StripId, std::uint32_t> dense_;
  std::vector<std::uint32_t> start_;
  std::vector<StripId> targets_;
};

// Depth first from the start ids; each id is expanded once, so loops end the walk. With a
// `stop_at`, returns as soon as that id is met.
StripSet walk(const FlowIndex& index, std::vector<StripId> stack,
              const std::optional<StripId>& stop_at = std::nullopt) {
  StripSet seen;
  seen.reserve(index.size());
  while (!stack.empty()) {
    const StripId s = stack.back();
    stack.pop_back();
    if (!seen.insert(s).second) continue;
    if (stop_at && s == *stop_at) break;
    const auto next = index.out(s);
    stack.insert(stack.end(), next.begin(), next.end());
  }
  return seen;
}

}  // namespace

StripSet downstream(const MixerState& state, std::span<const StripId> start) {
  return walk(FlowIndex(state), std::vector<StripId>(start.begin(), start.end()));
}

bool reaches(const MixerState& state, StripId a, StripId b) {
  // Stopping once b is met answers the same as building the whole set.
  return walk(FlowIndex(state), {a}, b).contains(b);
}

StripSet fed_by_solo(const MixerState& state) {
  std::vector<StripId> start;
  for (const auto& c : state.connections)
    if (std::holds_alternative<source::Solo>(c.from))
      if (const auto* to = std::get_if<dest::Strip>(&c.to)) start.push_back(to->id);
  if (start.empty()) return {};
  return walk(FlowIndex(state), std::move(start));
}

std::vector<const Connection*> sends_via(const MixerState& state, StripId strip) {
  std::vector<const Connection*> out;
  for (const auto& c : state.connections)
    if (const auto* from = std::get_if<source::Strip>(&c.from); from && from->id == strip)
      out.push_back(&c);
  return out;
}

}  // namespace proto
