#pragma once
// The rules of the test oscillators: what their commands make of a state, how the removal
// of one applies, and the repair of a loaded state.

#include <cstddef>
#include <cstdint>
#include <span>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/osc.hpp"
#include "src/proto/rules/routing_rule.hpp"
#include "src/proto/wire/cmd_layers.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {

// One more than the largest id, saturating at the largest 32-bit value; 0 for no
// oscillators.
std::uint32_t next_osc_id(std::span<const Osc> oscs);

RuleOutcome rule_for(const MixerState& state, const cmd::AddOsc& c);
// Edits the first oscillator with the id.
RuleOutcome rule_for(const MixerState& state, const cmd::SetOsc& c);
RuleOutcome rule_for(const MixerState& state, const cmd::RemoveOsc& c);

// The routes from the oscillator go and those from later ones move down by one. The first
// oscillator and numbers past the list change nothing.
void apply_to(MixerState& state, const delta::OscRemoved& d);

// Load repair of the oscillator list; returns the number of repairs.
std::size_t repair_oscs(MixerState& state);

}  // namespace proto
