#include "src/proto/rules/delay_group.hpp"

#include <algorithm>
#include <cstddef>

#include "src/proto/records/strip/keyed.hpp"
#include "src/proto/rules/latency.hpp"

namespace proto {

namespace {

// The tighter of two reaches: the smaller budget, then the smaller group number, so the
// console-wide budget wins a tie.
void keep_tighter(std::optional<Reach>& best, const std::optional<Reach>& r) {
  if (!r) return;
  if (!best || r->samples < best->samples ||
      (r->samples == best->samples && r->group < best->group))
    best = r;
}

bool has_insert(const Strip& strip) {
  return std::any_of(strip.inserts.begin(), strip.inserts.end(),
                     [](const auto& k) { return k.has_value(); });
}

}  // namespace

// One strip being searched: its leaving routes, the next to look at and the best so far.
struct StripGroups::Frame {
  StripId strip;
  std::span<const Connection* const> routes;
  std::size_t next = 0;
  std::optional<Reach> best;
};

StripGroups::StripGroups(const MixerState& state) : state_(&state), rate_(console_rate(state)) {
  strips_.reserve(state.strips.size());
  for (const auto& s : state.strips) strips_.try_emplace(s.id, &s);
  memo_.reserve(state.strips.size());

  // Counting sort of the routes by source strip, each strip's routes in list order.
  leaving_at_.reserve(state.strips.size());
  std::vector<std::pair<std::uint32_t, const Connection*>> from;
  from.reserve(state.connections.size());
  for (const auto& c : state.connections)
    if (const auto* s = std::get_if<source::Strip>(&c.from)) {
      const auto at = static_cast<std::uint32_t>(leaving_at_.size());
      from.emplace_back(leaving_at_.try_emplace(s->id, at).first->second, &c);
    }
  starts_.assign(leaving_at_.size() + 1, 0);
  for (const auto& f : from) ++starts_[f.first + 1];
  for (std::size_t i = 1; i < starts_.size(); ++i) starts_[i] += starts_[i - 1];
  routes_.resize(from.size());
  std::vector<std::uint32_t> fill(starts_.begin(), starts_.end() - 1);
  for (const auto& f : from) routes_[fill[f.first]++] = f.second;
}

std::span<const Connection* const> StripGroups::leaving(StripId strip) const {
  const auto it = leaving_at_.find(strip);
  if (it == leaving_at_.end()) return {};
  return std::span<const Connection* const>(routes_).subspan(
      starts_[it->second], starts_[it->second + 1] - starts_[it->second]);
}

std::optional<Reach> StripGroups::hw_reach(const HwPort& port) const {
  if (!outputs_) {
    // The first delay group that lists an output counts.
    outputs_.emplace();
    for (std::size_t k = 0; k < state_->groups.size(); ++k)
      for (const auto& [device, channel] : state_->groups[k].outputs)
        (*outputs_)[device].try_emplace(channel, static_cast<std::uint32_t>(k + 1));
  }
  std::uint32_t group = 0;
  if (const auto d = outputs_->find(port.device); d != outputs_->end())
    if (const auto c = d->second.find(port.channel); c != d->second.end()) group = c->second;
  const float ms = group == 0 ? state_->budget.ms : state_->groups[group - 1].budget.ms;
  return Reach{ms_to_samples(rate_, ms), group};
}

std::optional<Reach> StripGroups::reach(const Connection& route,
                                        std::unordered_set<StripId>& path) const {
  // Depth first without recursion, so a long chain of strips can't exhaust the stack. A
  // route answers at once (an output, a remembered strip, a strip that runs late, a loop),
  // or opens a frame for the strip it feeds.
  std::vector<Frame> stack;
  std::optional<Reach> result;
  const auto visit = [&](const Connection& c, std::optional<Reach>& into) {
    if (const auto* hw = std::get_if<dest::Hw>(&c.to)) {
      keep_tighter(into, hw_reach(hw->port));
      return;
    }
    const StripId s = std::get<dest::Strip>(c.to).id;
    if (const auto m = memo_.find(s); m != memo_.end()) {
      keep_tighter(into, m->second);
      return;
    }
    if (const auto it = strips_.find(s);
        it != strips_.end() && std::holds_alternative<late::Auto>(it->second->late)) {
      memo_.emplace(s, std::nullopt);
      return;
    }
    if (path.contains(s)) return;
    path.insert(s);
    stack.push_back(Frame{s, leaving(s), 0, std::nullopt});
  };

  visit(route, result);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.routes.size()) {
      const Connection& c = *top.routes[top.next++];
      visit(c, top.best);  // may push: `top` is not used after this
      continue;
    }
    const StripId s = top.strip;
    const std::optional<Reach> best = top.best;
    path.erase(s);
    memo_[s] = best;
    stack.pop_back();
    keep_tighter(stack.empty() ? result : stack.back().best, best);
  }
  return result;
}

std::uint32_t StripGroups::group(StripId strip) const {
  const auto it = strips_.find(strip);
  const Strip* a = it == strips_.end() ? nullptr : it->second;
  const std::uint32_t chain = a ? planned_chain(*state_, *a) : 0;

  std::unordered_set<StripId> path{strip};
  std::optional<Reach> best;
  for (const Connection* c : leaving(strip)) {
    // Audio taken before the chain's full latency is not delayed by the chain.
    if (a)
      if (const auto* pre = std::get_if<send::Pre>(&std::get<source::Strip>(c->from).send))
        if (planned_tap_latency(*state_, *a, pre->tap) < chain) continue;
    keep_tighter(best, reach(*c, path));
  }
  return best ? best->group : 0;
}

StripGroups strip_groups(const MixerState& state) {
  return StripGroups(state);
}

std::uint32_t strip_group(const MixerState& state, StripId strip) {
  return StripGroups(state).group(strip);
}

std::uint32_t running_host(const MixerState& state, const Strip& strip) {
  const std::uint32_t planned = host_pipeline(state, strip);
  const ChainInfo* info = find_keyed(state.chains, strip.id);
  if (planned != 0) return info ? info->host : planned;
  if (!info || has_insert(strip)) return 0;
  return info->after.empty() ? 0 : info->host;
}

}  // namespace proto
