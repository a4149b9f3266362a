/*
 * Compares each strip's planned insert latency with its delay group's budget, in samples, and
 * turns a miss into text for the user. Strips with nothing to plan drop out first; the rest have
 * their Run Late time taken off, get a budget from their group or from Main, and are then excused,
 * reported as muted or reported as late. The over_budget map is the memory between passes: a strip
 * found there with the same entry adds no text, and one that left it is told afresh on its return.
 */
#include "src/engine/sandbox/budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "src/engine/sandbox/log.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/proto/rules/delay_group.hpp"
#include "src/proto/rules/latency.hpp"

namespace engine::sandbox {

namespace {

bool has_inserts(const proto::Strip& s) {
  return std::any_of(s.inserts.begin(), s.inserts.end(),
                     [](const auto& i) { return i.has_value(); });
}

const proto::Strip* find_strip(const proto::MixerState& state, proto::StripId id) {
  for (const auto& s : state.strips)
    if (s.id == id) return &s;
  return nullptr;
}

// Whether every route out of the strip goes to a strip that runs late on its own (and there
// is at least one).
bool feeds_only_late_strips(const proto::MixerState& state, proto::StripId id) {
  bool any = false;
  for (const auto& c : state.connections) {
    const auto* from = std::get_if<proto::source::Strip>(&c.from);
    if (!from || from->id != id) continue;
    any = true;
    const auto* to = std::get_if<proto::dest::Strip>(&c.to);
    const proto::Strip* dest = to ? find_strip(state, to->id) : nullptr;
    // A route to something other than a strip, to an id not in the state, or to a strip not on
    // Auto settles the answer at once.
    if (!dest || !std::holds_alternative<proto::late::Auto>(dest->late)) return false;
  }
  return any;
}

}  // namespace

std::uint64_t reported_latency(const proto::MixerState& state, const proto::Strip& strip) {
  // Capping after each slot keeps the sum within 32 bits, so the caller's multiplication by 1000
  // fits in 64.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t sum = 0;
  for (std::size_t slot = 0; slot < strip.inserts.size(); ++slot)
    if (strip.inserts[slot])
      sum = std::min(sum + proto::planned_slot_latency(state, strip, slot), kMax);
  return sum;
}

void check_budgets(const proto::MixerState& state, std::uint32_t rate, std::uint32_t block,
                   BudgetReports& r) {
  std::optional<proto::StripGroups> groups;  // built once, when first needed
  for (const proto::Strip& strip : state.strips) {
    if (!has_inserts(strip) || strip.edits || block < 1 || block > 1024) {
      r.over_budget.erase(strip.id);
      continue;
    }
    std::uint32_t planned = proto::planned_chain(state, strip);
    if (const auto* ms = std::get_if<proto::late::Ms>(&strip.late)) {
      const std::uint32_t off = proto::ms_to_samples(rate, ms->ms);
      // Unsigned, so a Run Late longer than the plan must stop at 0 instead of wrapping to a huge
      // latency.
      planned = planned > off ? planned - off : 0;
    }
    if (!groups) groups.emplace(state);
    std::uint32_t group = groups->group(strip.id);
    // Groups count from 1 and 0 is Main; a number beyond the list falls back to Main, which keeps
    // the index below in range.
    if (group > state.groups.size()) group = 0;
    const float budget_ms = group == 0 ? state.budget.ms : state.groups[group - 1].budget.ms;
    const std::uint32_t budget = proto::ms_to_samples(rate, budget_ms);

    bool past_max = proto::chain_in(state, state.chains, strip) > rate;
    // An entry whose host is 0 cancels the muting verdict, so the strip can still be reported as
    // late.
    for (const auto& [id, info] : state.chains)
      if (id == strip.id && info.host == 0) past_max = false;

    const bool late_auto = std::holds_alternative<proto::late::Auto>(strip.late);
    // A plan equal to the budget fits. Past the maximum, neither Auto nor late destinations excuse
    // the strip: 60000 samples at 48000 against a budget of 240 are reported even on Auto.
    if (budget >= planned ||
        (!past_max && (late_auto || feeds_only_late_strips(state, strip.id)))) {
      r.over_budget.erase(strip.id);
      continue;
    }
    const OverBudget entry{past_max, planned};
    const auto it = r.over_budget.find(strip.id);
    // The entry holds no budget, so a budget that changes but is still too small adds no new text.
    if (it != r.over_budget.end() && it->second == entry) continue;
    r.over_budget[strip.id] = entry;
    sandbox_log().warn("inserts over the latency budget strip={} planned={} budget={} muted={}",
                       strip.id.value, planned, budget, past_max);
    if (past_max) {
      // 60000 samples at 48000 give 1250 ms; the lower bound of 1 avoids dividing by a zero rate.
      const std::uint64_t ms =
          reported_latency(state, strip) * 1000 / std::max<std::uint32_t>(rate, 1);
      r.notices.push_back(fmt::format(
          "{}: its inserts report {} ms of latency, past the {} s that can play late: muted",
          strip.name, ms, 1));
      continue;
    }
    std::string suffix;
    if (const auto* m = std::get_if<proto::late::Ms>(&strip.late))
      suffix = fmt::format(" past its {} ms Run Late", m->ms);
    std::string group_name = "Main";
    if (group != 0) {
      group_name = state.groups[group - 1].name;
      if (group_name.empty()) group_name = fmt::format("Group {}", group);
    }
    const std::string text = fmt::format(
        "{}: its inserts and the sandbox's block come to {} samples{}, more than the {} latency "
        "budget ({}): it plays late, not aligned with the other paths.",
        strip.name, planned, suffix, group_name, budget_ms);
    if (auto fix = proto::budget_needed_for(state, strip.id))
      r.offers.push_back({text, {*fix}});
    else
      r.notices.push_back(fmt::format(
          "{} It plays late past the {} ms maximum: remove an insert or lower the block size", text,
          200));
  }
}

}  // namespace engine::sandbox
