/*
 * Decides what the automix commands do, applies a group's removal and repairs loaded states.
 * Memberships refer to groups by position in the list, so the list and the strips' numbers have to
 * change together. The rule_for overloads only read the state and return a refusal, nothing or a
 * delta; apply_to and repair_automix modify it.
 */
#include "src/proto/rules/group_rules.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "src/proto/records/chars.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/routing_renumber.hpp"

namespace proto {

RuleOutcome rule_for(const MixerState& state, const cmd::SetAutomixGroups& c) {
  if (c.groups.size() > kMaxAutomixGroups)
    return rule::refuse("at most " + std::to_string(kMaxAutomixGroups) + " automix groups");
  // A shorter list doesn't tell which group went, so memberships couldn't be renumbered from it.
  if (c.groups.size() < state.automix.size())
    return rule::refuse("remove an automix group with its ✕");
  std::vector<AutomixGroup> groups = c.groups;
  // Names are cut before the comparison, so resending a long name whose cut form is stored counts
  // as no change.
  for (auto& g : groups) cut_chars(g.name, kBusNameChars);
  if (groups == state.automix) return rule::nothing();
  return rule::change(delta::AutomixGroups{std::move(groups)});
}

RuleOutcome rule_for(const MixerState& state, const cmd::RemoveAutomixGroup& c) {
  if (c.group == 0) return rule::refuse("Automix 1 can't be removed");
  if (c.group >= state.automix.size()) return rule::nothing();
  return rule::change(delta::AutomixGroupRemoved{c.group});
}

serde::Result<std::optional<Automix>> sane_automix(const MixerState& state, const Strip& strip) {
  if (!strip.automix) return std::optional<Automix>{};
  if (strip.send_of)
    return tl::unexpected(std::string("a send strip joins no automix group: its channel does"));
  if (strip.automix->group >= state.automix.size())
    return tl::unexpected(std::string("no such automix group"));
  // This has to precede the clamp, which would let a NaN through.
  if (!std::isfinite(strip.automix->weight_db))
    return tl::unexpected(std::string("automix weight is not a number"));
  Automix out = *strip.automix;
  out.weight_db = std::clamp(out.weight_db, -kAutomixWeightDb, kAutomixWeightDb);
  return std::optional<Automix>{out};
}

void apply_to(MixerState& state, const delta::AutomixGroupRemoved& d) {
  const std::uint8_t n = d.group;
  if (n >= state.automix.size()) return;
  state.automix.erase(state.automix.begin() + n);
  // With groups 0 to 2 and n = 1, a member of 2 moves to 1, a member of 1 loses its membership and
  // a member of 0 stays.
  const auto renumber = [n](Strip& s) {
    if (!s.automix) return;
    if (s.automix->group == n)
      s.automix.reset();
    else if (s.automix->group > n)
      --s.automix->group;
  };
  for (auto& s : state.strips) renumber(s);
  for_each_template_strip(state, renumber);
}

std::size_t repair_automix(MixerState& state) {
  std::size_t repairs = 0;
  // The list is cut first, so the strips below are checked against its final size.
  if (state.automix.size() > kMaxAutomixGroups) {
    state.automix.resize(kMaxAutomixGroups);
    ++repairs;
  }
  for (auto& g : state.automix)
    if (cut_chars(g.name, kBusNameChars)) ++repairs;
  for (auto& s : state.strips) {
    if (!s.automix) continue;
    if (s.send_of || s.automix->group >= state.automix.size()) {
      s.automix.reset();
      ++repairs;
      continue;
    }
    float& w = s.automix->weight_db;
    // Loading replaces a non-finite weight with 0 where sane_automix would refuse it.
    const float sane = std::isfinite(w) ? std::clamp(w, -kAutomixWeightDb, kAutomixWeightDb) : 0.0f;
    // NaN equals nothing, so a NaN weight also lands here and is counted.
    if (!(sane == w)) {
      w = sane;
      ++repairs;
    }
  }
  return repairs;
}

}  // namespace proto
