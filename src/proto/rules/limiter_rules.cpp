/*
 * Decides, applies and repairs limiter settings, with limiter_of turning a number into a limiter
 * for both the rule and its delta.
 */
#include "src/proto/rules/limiter_rules.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace proto {

const Limiter* limiter_of(const MixerState& state, std::uint8_t number) {
  if (number == 0) return &state.limiter;
  // Groups count from 1, so with two groups number 2 is groups[1] and 3 has no limiter.
  if (number > state.groups.size()) return nullptr;
  return &state.groups[number - 1].limiter;
}

Limiter* limiter_of(MixerState& state, std::uint8_t number) {
  // The cast takes back just the const that as_const added, so both overloads share one lookup.
  return const_cast<Limiter*>(limiter_of(std::as_const(state), number));
}

RuleOutcome rule_for(const MixerState& state, const cmd::SetLimiter& c) {
  const Limiter* current = limiter_of(state, c.number);
  if (!current) return rule::refuse("no such delay group");
  Limiter capped = c.limiter.capped();
  // Compared after capping, so a request that caps to the current values makes no delta.
  if (capped == *current) return rule::nothing();
  return rule::change(delta::Limiter{c.number, capped});
}

void apply_to(MixerState& state, const delta::Limiter& d) {
  if (Limiter* l = limiter_of(state, d.number)) *l = d.limiter;
}

std::size_t repair_limiters(MixerState& state) {
  std::size_t repairs = 0;
  const auto repair = [&](Limiter& l) {
    const Limiter capped = l.capped();
    if (capped == l) return;
    l = capped;
    ++repairs;
  };
  repair(state.limiter);
  for (auto& g : state.groups) repair(g.limiter);
  return repairs;
}

std::uint32_t look_ahead_samples(const Limiter& limiter, std::uint32_t rate) {
  const double samples = std::round(double{limiter.look_ms} * rate / 1000.0);
  // Written as a negation so that NaN also gives 0.
  if (!(samples > 0)) return 0;
  // Limited before the cast, as a double too large for the integer has no defined conversion: 1440
  // becomes 1023.
  return static_cast<std::uint32_t>(std::min(samples, 1023.0));
}

}  // namespace proto
