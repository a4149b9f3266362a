#pragma once
// Delay-group budgets: whether a change pushes a path over its group's latency budget (and
// the refusal that says so), and the budget questions of fix offers and strip pages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/command.hpp"
#include "src/proto/delta.hpp"
#include "src/proto/ids.hpp"
#include "src/proto/state.hpp"
#include "src/proto/strip.hpp"

namespace proto {

inline constexpr float kMaxBudgetMs = 200.0f;

// What a change would push over budget. Never serialised.
struct Trouble {
  MixerState state;            // the state after the change
  std::vector<ConnId> routes;  // every route pushed over budget or further over, in route id order
  std::size_t group = 0;       // the delay group of the worst of them
  std::int64_t over = 0;       // samples the worst route is over its budget (> 0)
  ConnId route;                // the worst route
};

// How a candidate state fits the budgets next to the current one. Never serialised.
struct BatchFit {
  std::vector<std::pair<std::size_t, float>> raises;  // (group, budget ms) to raise to
  std::vector<std::size_t> past_max;                  // groups past the 200 ms ceiling
};

// "Main", "Group {n}" for an unnamed group, else the group's name; past the list: "Main".
std::string group_name(const MixerState& state, std::size_t group);
// The group's budget in ms; past the list: the main budget.
float group_budget_ms(const MixerState& state, std::size_t group);

// The refusal for a delta that pushes a path over budget; none when it fits.
std::optional<std::string> budget_check(const MixerState& state, const Command& command,
                                        const Delta& delta);
// What the delta would push over budget, if anything.
std::optional<Trouble> budget_trouble(const MixerState& state, const Delta& delta);
// The refusal text of a trouble, naming the device to blame when there is one.
std::string over_budget_text(const Trouble& trouble, const Command& command);

// The whole ms the group needs now, when it is over budget and its budget is below that.
std::optional<float> needed_ms(const MixerState& state, std::size_t group);
// The raises the state needs, main group first, each capped at 200 ms.
std::vector<std::pair<std::size_t, float>> raises_needed(const MixerState& state);
// The group that governs the strip and the budget its planned chain needs; none past 200 ms.
std::optional<std::pair<std::size_t, float>> budget_needed_for(const MixerState& state,
                                                               StripId strip);
// Whether the new inserts and plug-in block make a chain longer than every budget.
bool chain_too_long(const MixerState& state, const Strip& after, const Strip& before);
// How the candidate fits the budgets compared with the state.
BatchFit fit_of(const MixerState& state, const MixerState& candidate);

}  // namespace proto
