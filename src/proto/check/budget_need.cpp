// Budget questions of fix offers, the strip editor and the input pages: what a group needs
// now, which raises a state needs, what a strip's chain needs, and how a candidate state
// fits compared with the current one.

#include <algorithm>
#include <cmath>

#include "src/proto/check/budget_check.hpp"
#include "src/proto/records/devices/rate.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/delay_group.hpp"
#include "src/proto/rules/latency.hpp"

namespace proto {

namespace {

// This is the divisor wherever samples become ms below, which is why the rate goes through
// rate_or_one first.
double ms_rate(const MixerState& state) {
  return static_cast<double>(rate_or_one(console_rate(state)));
}

// The whole ms group g needs, when the model has it over budget.
std::optional<double> need_of(const Latency& lat, std::size_t g, double rate) {
  if (g >= lat.budgets.size()) return std::nullopt;
  const auto [budget, slack] = lat.budgets[g];
  if (slack >= 0) return std::nullopt;
  // Slack is negative here, so subtracting it gives the latency reached: budget 240 and slack -1
  // make 241 samples, 5.02 ms at 48 kHz, rounded up to 6.
  return std::ceil(static_cast<double>(static_cast<std::int64_t>(budget) - slack) * 1000.0 / rate);
}

// The need, when the group is over budget and its budget is below it.
std::optional<double> short_need(const MixerState& state, const Latency& lat, std::size_t g) {
  const auto need = need_of(lat, g, ms_rate(state));
  // The negated less-than also turns a NaN budget into no need.
  if (!need || !(static_cast<double>(group_budget_ms(state, g)) < *need)) return std::nullopt;
  return need;
}

std::vector<std::pair<std::size_t, float>> raises_of(const MixerState& state, const Latency& lat) {
  std::vector<std::pair<std::size_t, float>> out;
  // Runs up to and including the size, since 0 is Main and the listed groups start at 1.
  for (std::size_t g = 0; g <= state.groups.size(); ++g) {
    const auto need = short_need(state, lat, g);
    if (!need) continue;
    const auto raise = static_cast<float>(std::min<double>(*need, kMaxBudgetMs));
    // The cap can pull the raise down to the present budget: a need of 250 ms on a budget of 200
    // gives 200, which is no raise.
    if (raise > group_budget_ms(state, g)) out.emplace_back(g, raise);
  }
  return out;
}

// Compares slot by slot, so the same inserts in another order, or an emptied slot, count as a
// different chain.
bool same_chain(const Strip& a, const Strip& b) {
  if (a.inserts.size() != b.inserts.size() || a.plugin_block != b.plugin_block) return false;
  for (std::size_t i = 0; i < a.inserts.size(); ++i) {
    if (a.inserts[i].has_value() != b.inserts[i].has_value()) return false;
    if (a.inserts[i] && !a.inserts[i]->same(*b.inserts[i])) return false;
  }
  return true;
}

}  // namespace

// Plans the latency of the whole state on each call; raises_of takes a finished plan so that one
// serves all groups.
std::optional<float> needed_ms(const MixerState& state, std::size_t group) {
  const auto need = short_need(state, planned_latency(state), group);
  if (!need) return std::nullopt;
  return static_cast<float>(*need);
}

std::vector<std::pair<std::size_t, float>> raises_needed(const MixerState& state) {
  return raises_of(state, planned_latency(state));
}

std::optional<std::pair<std::size_t, float>> budget_needed_for(const MixerState& state,
                                                               StripId strip) {
  const Strip* s = find_strip(state.strips, strip);
  if (!s) return std::nullopt;
  std::uint32_t c = planned_chain(state, *s);
  if (const auto* ms = std::get_if<late::Ms>(&s->late)) {
    const std::uint32_t allowance = ms_to_samples(console_rate(state), ms->ms);
    // Both are unsigned, so an allowance longer than the chain has to stop at 0 instead of
    // wrapping.
    c = c > allowance ? c - allowance : 0;
  }
  const std::size_t g = strip_group(state, strip);
  const double chain_need = std::ceil(static_cast<double>(c) * 1000.0 / ms_rate(state));
  // The group may need more than this strip's chain because of its other routes, and the larger
  // figure covers both. A group that is not short counts as 0.
  const double need = std::max<double>(chain_need, needed_ms(state, g).value_or(0.0f));
  if (need > kMaxBudgetMs) return std::nullopt;
  return std::pair{g, static_cast<float>(need)};
}

bool chain_too_long(const MixerState& state, const Strip& after, const Strip& before) {
  const std::uint32_t c = planned_chain(state, after);
  if (same_chain(after, before)) return false;
  // A strip set to run late is exempt, however long its chain.
  if (!std::holds_alternative<late::Off>(after.late)) return false;
  const std::uint32_t rate = console_rate(state);
  std::uint32_t longest = ms_to_samples(rate, state.budget.ms);
  for (const auto& g : state.groups) longest = std::max(longest, ms_to_samples(rate, g.budget.ms));
  // The chain must also have grown: with 144 samples as the longest budget, going from 500 to 400
  // is still too long but passes.
  return c > longest && planned_chain(state, before) < c;
}

BatchFit fit_of(const MixerState& state, const MixerState& candidate) {
  const Latency now = planned_latency(state);
  const Latency then = planned_latency(candidate);
  const auto now_raises = raises_of(state, now);
  BatchFit fit;
  // A raise is the candidate's own only if the current state does not already need one as large
  // for the same group.
  for (const auto& [g, ms] : raises_of(candidate, then)) {
    const bool covered =
        std::any_of(now_raises.begin(), now_raises.end(),
                    [&, g = g, ms = ms](const auto& r) { return r.first == g && r.second >= ms; });
    if (covered) continue;
    const auto need = short_need(candidate, then, g);
    // Such a group shows up here with a raise capped at 200 ms, which would not cure it, so it is
    // left to the loop below.
    if (need && *need > kMaxBudgetMs) continue;
    fit.raises.emplace_back(g, ms);
  }
  for (std::size_t g = 0; g <= candidate.groups.size(); ++g) {
    const auto need_c = short_need(candidate, then, g);
    if (!need_c || !(*need_c > kMaxBudgetMs)) continue;
    // A group that is not short now counts as 0. Going from 250 to 260 ms is listed, from 260 to
    // 250 is not.
    const double prior = short_need(state, now, g).value_or(0.0);
    if (prior < *need_c) fit.past_max.push_back(g);
  }
  return fit;
}

}  // namespace proto
