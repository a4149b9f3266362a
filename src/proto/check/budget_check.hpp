#pragma once
// Delay-group budgets: whether a change pushes a path over its group's latency budget (and
// the refusal that says so), and the budget questions of fix offers and strip pages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {

// What a change would push over budget. Never serialised.
struct Trouble {
  MixerState state;            // the state after the change
  std::vector<ConnId> routes;  // every route pushed over budget or further over, in route id order
  std::size_t group = 0;       // the delay group of the worst of them
  std::int64_t over = 0;       // samples the worst route is over its budget (> 0)
  ConnId route;                // the worst route
};

// What a budget check compares a change against: the planned latency of the state before
// it and, per output channel, the least budget left on that channel's routes. Never
// serialised.
struct PlannedBefore {
  Latency latency;
  std::vector<std::string> devices;  // the output devices, each once
  // (index into devices, channel, budget left) of every route to an output; sorted, one
  // least entry per channel, the first time it is asked.
  mutable std::vector<std::tuple<std::uint32_t, std::uint16_t, std::int64_t>> least;
  mutable bool sorted = false;

  static PlannedBefore of(const MixerState& state);
  static PlannedBefore of(const MixerState& state, Latency latency);
  // The least budget left on the routes the state had to an output channel, if any.
  std::optional<std::int64_t> least_on(const HwPort& port) const;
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
// The same check when the caller already holds `after`, the state with the delta applied.
std::optional<std::string> budget_check_after(const MixerState& state, const MixerState& after,
                                              const Command& command, const Delta& delta);
// What the delta would push over budget, if anything.
std::optional<Trouble> budget_trouble(const MixerState& state, const Delta& delta);
// What the state `after`, of planned latency `later`, pushes over budget compared with the
// state before; the trouble's `state` is left empty.
std::optional<Trouble> trouble_between(const PlannedBefore& before, const MixerState& after,
                                       const Latency& later);
// The same, for the state `after` that `kept` has just followed: judged over the routes the
// follow reached, against their figures before it.
std::optional<Trouble> trouble_kept(const KeptLatency& kept, const MixerState& after);
// The refusal text of a trouble, naming the device to blame when there is one; `after` is
// the state the trouble describes.
std::string over_budget_text(const Trouble& trouble, const Command& command);
std::string over_budget_text(const Trouble& trouble, const MixerState& after,
                             const Command& command);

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
