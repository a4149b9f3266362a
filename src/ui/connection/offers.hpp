#pragma once
// The words of fix offers: what the alert says for a budget fix, a quick fix and a batch fix,
// and which ways it offers. Pure: built from the mirror and the fix, nothing is sent here.

#include <string>
#include <string_view>
#include <vector>

#include "src/proto/recall/quick_fix.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"

namespace ui::connection {

// Milliseconds in the shortest form that reads back as the same float: "12", "12.5".
std::string ms_text(float ms);

// The text with every trailing ": raise it in Settings" removed.
std::string_view without_raise_tail(std::string_view text);

struct FixOffer {
  alert::Alert alert;
  std::vector<Way> ways;  // in button order: yes, no, third
};

// The budget-fix alert for a command refused with `text`.
FixOffer budget_offer(const proto::MixerState& mirror, const proto::BudgetFix& fix,
                      std::string_view text);

// The quick-fix alert: the refusal as the title, the fix's label as the one way.
alert::Alert quick_alert(const std::string& label, std::string_view text);

// The batch-fix alert; `fallback` says whether there is something that fits on its own.
alert::Alert batch_alert(const proto::MixerState* mirror, const proto::BatchFix& fix,
                         bool fallback);
// A raise is offered unless some group is past the maximum and the command must be whole.
bool raises_offered(const proto::BatchFix& fix);

// Adds one command's batch fix to the fix of a whole run: the larger budget of a group wins,
// groups past the maximum and notes are kept once each.
void merge_fix(proto::BatchFix& into, const proto::BatchFix& one);

}  // namespace ui::connection
