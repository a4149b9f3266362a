#pragma once
// The rules of the output limiters: Main's (number 0) and one per delay group (number k for
// the k-th group).

#include <cstddef>
#include <cstdint>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/limiter.hpp"
#include "src/proto/rules/routing_rule.hpp"
#include "src/proto/wire/cmd_layers.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {

// The limiter of a group number, or none when no delay group has the number.
const Limiter* limiter_of(const MixerState& state, std::uint8_t number);
Limiter* limiter_of(MixerState& state, std::uint8_t number);

RuleOutcome rule_for(const MixerState& state, const cmd::SetLimiter& c);

// A number with no delay group changes nothing.
void apply_to(MixerState& state, const delta::Limiter& d);

// Every limiter through `Limiter::capped`; returns the number of limiters that changed.
std::size_t repair_limiters(MixerState& state);

// The look-ahead in samples as the latency model counts it, on or off: rounded half away
// from zero, at most 1023.
std::uint32_t look_ahead_samples(const Limiter& limiter, std::uint32_t rate);

}  // namespace proto
