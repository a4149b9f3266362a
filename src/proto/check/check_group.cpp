// Delay groups, limiters, air, solos, automix groups and oscillators. The solo, automix,
// oscillator and limiter commands are the console rules of their records; the budget, the
// delay groups, the air model and the pan law are judged here.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/check/budget_check.hpp"
#include "src/proto/check/check_arms.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/group_rules.hpp"
#include "src/proto/rules/limiter_rules.hpp"
#include "src/proto/rules/osc_rules.hpp"
#include "src/proto/rules/solo_rules.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

namespace {

// "Out 3", followed by " of <device name>" when the device is known.
std::string output_label(const MixerState& state, const std::string& device,
                         std::uint16_t channel) {
  // Channels are stored from 0 and shown from 1, so channel 2 reads "Out 3".
  std::string label = "Out " + std::to_string(std::uint32_t{channel} + 1);
  const DeviceInfo* known = nullptr;
  // The first device with this id wins. A device that is in neither this list nor `state.device`
  // leaves the label without a name, so the refusal still says which output it means.
  for (const auto& d : state.devices)
    if (d.id == device) {
      known = &d;
      break;
    }
  if (!known && state.device && state.device->id == device) known = &*state.device;
  if (known) label += " of " + known->name;
  return label;
}

// A group's limiter survives a rename (by place) and a move (by name); limiters change only
// through SetLimiter.
Limiter kept_limiter(const MixerState& state, const std::string& name, std::size_t place) {
  // The name is tried before the place, so a group that moved takes its own limiter and not that
  // of the group whose place it now has. Unnamed groups match by name too: each takes the limiter
  // of the first unnamed group in the state. A new name in a place past the end gets the default.
  for (const auto& g : state.groups)
    if (g.name == name) return g.limiter;
  if (place < state.groups.size()) return state.groups[place].limiter;
  return Limiter{};
}

}  // namespace

Outcome arm(const MixerState& state, const cmd::SetBudget& c) {
  // `finite_in` pulls a number into the range and fails on NaN or an infinity, so 250 becomes 200
  // while NaN is refused.
  const auto ms = finite_in(c.budget.ms, "budget", 0.0f, kMaxBudgetMs);
  if (!ms) return refuse(ms.error());
  // Compared after the clamp: sending 250 again when the budget is already 200 changes nothing.
  if (BudgetMs{*ms} == state.budget) return {};
  return delta::Budget{BudgetMs{*ms}};
}

Outcome arm(const MixerState& state, const cmd::SetLimiter& c) {
  return outcome_of(rule_for(state, c));
}

Outcome arm(const MixerState& state, const cmd::SetGroups& c) {
  if (c.groups.size() > kMaxDelayGroups)
    return refuse("at most " + std::to_string(kMaxDelayGroups) + " delay groups besides Main");
  // Where each output was first listed: 1-based group numbers. Ordered, so the walk never
  // depends on hashing.
  std::map<std::pair<std::string, std::uint16_t>, std::size_t> seen;
  std::vector<DelayGroup> groups;
  groups.reserve(c.groups.size());
  // The new list is built aside and the state is only read, so a refusal at a later group leaves
  // nothing half done.
  for (std::size_t i = 0; i < c.groups.size(); ++i) {
    const DelayGroup& given = c.groups[i];
    const std::size_t number = i + 1;
    if (given.outputs.size() > kMaxGroupOutputs)
      return refuse("at most " + std::to_string(kMaxGroupOutputs) + " outputs in a delay group");
    for (const auto& out : given.outputs) {
      if (out.first.size() > kDeviceIdBytes) return refuse("that device id is too long");
      // `emplace` keeps an entry that is already there, so on a repeat `at->second` is still the
      // group that listed the output first. If groups 1 and 2 both list channel 0 of one device,
      // `k` is 1 while `number` is 2.
      const auto [at, fresh] = seen.emplace(out, number);
      if (fresh) continue;
      const std::size_t k = at->second;
      // `k` counts from 1, hence the `- 1`. The name comes from the command, since the clash is
      // between groups of the new list and not with those in the state.
      const std::string& named = c.groups[k - 1].name;
      const std::string where = named.empty() ? "Group " + std::to_string(k) : named;
      const std::string label = output_label(state, out.first, out.second);
      if (k == number) return refuse(label + " is listed twice in " + where);
      return refuse(label + " is already in " + where);
    }
    DelayGroup group;
    group.name = given.name;
    // Cut before the limiter is looked up, because the names in the state were cut the same way. A
    // 40-character name sent again would otherwise miss its own group and fall back to the place.
    cut_chars(group.name, kBusNameChars);
    group.limiter = kept_limiter(state, group.name, i);
    const auto budget = finite_in(given.budget.ms, "budget", 0.0f, kMaxBudgetMs);
    if (!budget) return refuse(budget.error());
    group.budget = BudgetMs{*budget};
    group.outputs = given.outputs;
    groups.push_back(std::move(group));
  }
  // The finished list is compared, not the command's. A command that differs from the state just
  // in its limiters, or in a budget that clamps to the present one, is therefore no change.
  if (groups == state.groups) return {};
  return delta::Groups{std::move(groups)};
}

Outcome arm(const MixerState& state, const cmd::SetAirTemp& c) {
  const auto temp = finite_in(c.temp.value, "temperature", kMinAirTempC, kMaxAirTempC);
  if (!temp) return refuse(temp.error());
  // As with the budget, the clamped value is compared and sent, so 90 gives a delta of 60 and the
  // same command after it gives none.
  if (AirTempC{*temp} == state.air_temp) return {};
  return delta::AirTemp{AirTempC{*temp}};
}

Outcome arm(const MixerState& state, const cmd::SetHumidity& c) {
  const auto pct = finite_in(c.humidity.value, "humidity", kMinHumidityPct, kMaxHumidityPct);
  if (!pct) return refuse(pct.error());
  if (HumidityPct{*pct} == state.humidity) return {};
  return delta::Humidity{HumidityPct{*pct}};
}

Outcome arm(const MixerState& state, const cmd::SetPanLaw& c) {
  // There is no range to clamp here, so the law is either the present one or a change.
  if (c.law == state.pan_law) return {};
  return delta::PanLaw{c.law};
}

Outcome arm(const MixerState& state, const cmd::Solo& c) {
  // `rule_for` picks the rule by the command's type and `outcome_of` turns its result into an
  // `Outcome`. The arms below work the same way, so a change to what they allow belongs in the
  // rules.
  return outcome_of(rule_for(state, c));
}
Outcome arm(const MixerState& state, const cmd::ClearSolos& c) {
  return outcome_of(rule_for(state, c));
}
Outcome arm(const MixerState& state, const cmd::SetSoloBuses& c) {
  return outcome_of(rule_for(state, c));
}
Outcome arm(const MixerState& state, const cmd::RemoveSoloBus& c) {
  return outcome_of(rule_for(state, c));
}
Outcome arm(const MixerState& state, const cmd::SetAutomixGroups& c) {
  return outcome_of(rule_for(state, c));
}
Outcome arm(const MixerState& state, const cmd::RemoveAutomixGroup& c) {
  return outcome_of(rule_for(state, c));
}
Outcome arm(const MixerState& state, const cmd::AddOsc& c) {
  return outcome_of(rule_for(state, c));
}
Outcome arm(const MixerState& state, const cmd::SetOsc& c) {
  return outcome_of(rule_for(state, c));
}
Outcome arm(const MixerState& state, const cmd::RemoveOsc& c) {
  return outcome_of(rule_for(state, c));
}
Outcome arm(const MixerState& state, const cmd::SetSoloExclusive& c) {
  return outcome_of(rule_for(state, c));
}

}  // namespace proto
