#pragma once
// The rules of the automix groups: what their commands make of a state, a strip's
// membership as a command brings it, how the removal of a group applies, and the repair of
// a loaded state.

#include <cstddef>
#include <optional>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/group.hpp"
#include "src/proto/rules/routing_rule.hpp"
#include "src/proto/wire/cmd_layers.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/serde/api.hpp"

namespace proto {

RuleOutcome rule_for(const MixerState& state, const cmd::SetAutomixGroups& c);
RuleOutcome rule_for(const MixerState& state, const cmd::RemoveAutomixGroup& c);

// The membership of a strip that a command brings, its weight clamped; refused for a send
// strip, a group that doesn't exist and a weight that is not a number.
serde::Result<std::optional<Automix>> sane_automix(const MixerState& state, const Strip& strip);

// Memberships of the group go, later ones move down by one, in the strips and the template
// strips alike. A number with no group changes nothing.
void apply_to(MixerState& state, const delta::AutomixGroupRemoved& d);

// Load repair of the group list and every strip's membership; returns the number of
// repairs.
std::size_t repair_automix(MixerState& state);

}  // namespace proto
