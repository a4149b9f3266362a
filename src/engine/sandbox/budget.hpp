#pragma once
// The layout pass's latency-budget step: every strip's planned insert chain against the budget
// of its delay group. Strips that do not fit are told to the user once per change: they play
// late, or, past a second of plug-in latency, they are muted. Nothing in the state or the audio
// path changes here. Owner task only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/proto/records/sessions/state.hpp"

namespace engine::sandbox {

struct OverBudget {
  bool past_max = false;      // the chain's latency is beyond one second: muted
  std::uint32_t planned = 0;  // planned latency in samples, less the strip's Run Late
  bool operator==(const OverBudget&) const = default;
};

// A notice that comes with quick fixes: (delay group number, budget in ms).
struct Offer {
  std::string text;
  std::vector<std::pair<std::size_t, float>> fixes;
  bool operator==(const Offer&) const = default;
};

struct BudgetReports {
  std::unordered_map<proto::StripId, OverBudget> over_budget;
  std::vector<std::string> notices;  // drained by the owner
  std::vector<Offer> offers;         // drained by the owner
};

// One pass over the state's strips at the open device's `rate` and `block`.
void check_budgets(const proto::MixerState& state, std::uint32_t rate, std::uint32_t block,
                   BudgetReports& reports);

// The latency the strip's inserts report, in samples: test delays and the loaded VST3
// inserts' own reports (0 when a slot has none or failed), saturating.
std::uint64_t reported_latency(const proto::MixerState& state, const proto::Strip& strip);

}  // namespace engine::sandbox
