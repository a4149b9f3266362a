#pragma once
// The rules of the solo buses: what the solo commands make of a state, how their changes
// apply, and the repair of a loaded state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/routing_rule.hpp"
#include "src/proto/wire/cmd_layers.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {

// The bus numbers below `count`, ascending, each once.
std::vector<std::uint8_t> sane_solo_to(std::span<const std::uint8_t> list, std::uint8_t count);

// The number of solo buses in use: 1 to 8.
std::uint8_t solo_bus_count(const MixerState& state);

// The name cut to 32 characters and the listen tap made one that exists; true when either
// changed.
bool repair_solo_bus(SoloBus& bus);

RuleOutcome rule_for(const MixerState& state, const cmd::SetSoloBuses& c);
RuleOutcome rule_for(const MixerState& state, const cmd::RemoveSoloBus& c);
RuleOutcome rule_for(const MixerState& state, const cmd::SetSoloExclusive& c);
RuleOutcome rule_for(const MixerState& state, const cmd::Solo& c);
// Why soloing the strip is refused, none when it may be soloed: the rule `Solo` on is checked
// by, for a screen that shows it beside the strip without building the command's change.
std::optional<std::string> solo_refusal(const MixerState& state, const Strip& strip);
RuleOutcome rule_for(const MixerState& state, const cmd::ClearSolos& c);

// An empty list changes nothing.
void apply_to(MixerState& state, const delta::SoloBuses& d);
// Out-of-range numbers change nothing.
void apply_to(MixerState& state, const delta::SoloBusRemoved& d);
void apply_to(MixerState& state, const delta::SoloExclusive& d);

// Load repair of the buses and every strip's `solo_to`; returns the number of repairs.
std::size_t repair_solo(MixerState& state);

}  // namespace proto
