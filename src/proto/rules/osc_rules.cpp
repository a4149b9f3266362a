/*
 * Adds, edits, removes and repairs the oscillators of a mixer state. The rules leave the state
 * alone and return a delta: adding and editing send the whole new list, removing sends just an
 * index. Edits find an oscillator by id, while removal and routing sources go by its position in
 * the list.
 */
#include "src/proto/rules/osc_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "src/proto/records/limits.hpp"
#include "src/proto/rules/routing_renumber.hpp"

namespace proto {

// One past the highest id, so ids 0 and 4 give 5 and an empty list gives 0. At the top of the
// range it stays there instead of wrapping to 0.
std::uint32_t next_osc_id(std::span<const Osc> oscs) {
  constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t next = 0;
  for (const auto& o : oscs) next = std::max(next, o.id == kTop ? kTop : o.id + 1);
  return next;
}

RuleOutcome rule_for(const MixerState& state, const cmd::AddOsc&) {
  if (state.oscs.size() >= kMaxOscs)
    return rule::refuse("at most " + std::to_string(kMaxOscs) + " oscillators");
  std::vector<Osc> oscs = state.oscs;
  Osc added;
  added.id = next_osc_id(oscs);
  oscs.push_back(added);
  return rule::change(delta::Oscs{std::move(oscs)});
}

RuleOutcome rule_for(const MixerState& state, const cmd::SetOsc& c) {
  const auto it = std::find_if(state.oscs.begin(), state.oscs.end(),
                               [&](const Osc& o) { return o.id == c.id; });
  if (it == state.oscs.end()) return rule::nothing();
  Osc edited = *it;
  c.edit.apply(edited);
  // The edit is tried on a copy, so a refused one leaves no trace, and one that checks back to the
  // current values makes no delta.
  auto checked = edited.checked();
  if (!checked) return rule::refuse(checked.error());
  if (*checked == *it) return rule::nothing();
  std::vector<Osc> oscs = state.oscs;
  oscs[static_cast<std::size_t>(it - state.oscs.begin())] = *checked;
  return rule::change(delta::Oscs{std::move(oscs)});
}

RuleOutcome rule_for(const MixerState& state, const cmd::RemoveOsc& c) {
  if (c.index == 0) return rule::refuse("Osc 1 can't be removed");
  if (c.index >= state.oscs.size()) return rule::nothing();
  return rule::change(delta::OscRemoved{c.index});
}

void apply_to(MixerState& state, const delta::OscRemoved& d) {
  // The same limits as in the rule, checked again because the delta may meet a list of another
  // length.
  if (d.index == 0 || d.index >= state.oscs.size()) return;
  state.oscs.erase(state.oscs.begin() + d.index);
  // Takes the position the oscillator had before the erase, to bring the sources that name
  // oscillators by position in line.
  drop_osc_source(state, d.index);
}

namespace {

bool repair_value(float& v, float lo, float hi, float otherwise) {
  // Infinities take the default as well, rather than the nearest limit.
  const float sane = std::isfinite(v) ? std::clamp(v, lo, hi) : otherwise;
  // NaN never equals the replacement, so it counts as a repair.
  if (sane == v) return false;
  v = sane;
  return true;
}

}  // namespace

std::size_t repair_oscs(MixerState& state) {
  std::size_t repairs = 0;
  if (state.oscs.size() > kMaxOscs) {
    // Cutting the list counts as one repair, however many oscillators go.
    state.oscs.resize(kMaxOscs);
    ++repairs;
  }
  // A value that is not a number takes the record's default.
  const Osc defaults;
  for (auto& o : state.oscs) {
    repairs += repair_value(o.hz, kOscMinHz, kOscMaxHz, defaults.hz);
    repairs += repair_value(o.secs, kOscMinSecs, kOscMaxSecs, defaults.secs);
    repairs += repair_value(o.level_db, kOscMinDb, kOscMaxDb, defaults.level_db);
  }
  // The first holder of an id keeps it and later ones move: 3, 3, 5 becomes 3, 6, 5. The new id is
  // worked out afresh each time, so it takes earlier repairs into account.
  for (std::size_t i = 1; i < state.oscs.size(); ++i) {
    const auto begin = state.oscs.begin();
    const std::uint32_t id = state.oscs[i].id;
    if (std::none_of(begin, begin + static_cast<std::ptrdiff_t>(i),
                     [&](const Osc& o) { return o.id == id; }))
      continue;
    // At the top of the id range the new id may repeat still; SetOsc then reaches the
    // first of them.
    const std::uint32_t fresh = next_osc_id(state.oscs);
    // Happens when the repeated id is the top one. It stays and is not counted.
    if (fresh == id) continue;
    state.oscs[i].id = fresh;
    ++repairs;
  }
  return repairs;
}

}  // namespace proto
