#pragma once
// Ways out of a refused command, each proved on a copy of the state before it is offered:
// budget fixes (raise budgets, give late outputs a delay group of their own, let a strip run
// late), one-button quick fixes, and how a batch command would fit without budget limits.
// None of these changes the state it is given.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/check/budget_check.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"

namespace proto {

// (delay group, budget in ms): 0 the main group, k the k-th delay group.
using RaiseList = std::vector<std::pair<std::size_t, float>>;

struct BudgetFix {
  RaiseList raises;                // other groups the change also needs raised
  std::vector<StripId> strips;     // strips the change makes late; the first names a new group
  std::vector<StripId> also_late;  // further strips set to run late with `run_late`
  std::vector<HwPort> outputs;     // outputs to move into a group of their own
  std::optional<float> need;       // the budget `group` needs
  std::size_t group = 0;           // the delay group the fix is about
  std::optional<std::pair<StripId, Late>> run_late;
  bool operator==(const BudgetFix&) const = default;

  bool raising() const { return need.has_value() || !raises.empty(); }
  bool own_group() const { return !outputs.empty(); }
};

struct BatchFix {
  BatchFit fit;                    // how the whole command would fit
  std::vector<std::string> texts;  // what the attempt under the real budgets says
  bool whole = false;              // the command makes or overwrites whole strips
};

// A button: its label and the commands behind it.
using QuickFix = std::pair<std::string, std::vector<Command>>;

// SetBudget for each raise of the main group, then one SetGroups with every raised delay
// group; raises past the group list are ignored.
std::vector<Command> raise_cmds(std::span<const DelayGroup> groups, const RaiseList& raises);

// "Raise {group} to {ms} ms" for one raise, else "Raise the budgets".
std::string raise_label(std::span<const DelayGroup> groups, const RaiseList& raises);

// The commands that move the fix's outputs into a new delay group with the budget it needs,
// taking over the limiter the outputs had; empty without a need.
std::vector<Command> own_group_cmds(const MixerState& state, const BudgetFix& fix);

// The budget fix of a command refused by the budget check, or of a strip change whose chain
// is longer than every budget; none for any other command.
std::optional<BudgetFix> budget_fix(const MixerState& state, const Command& command);

// The one-button fix of a refusal that soloing, a shared stage, a missing solo target or
// playback causes; none when there is none or it would not make the command pass.
std::optional<QuickFix> quick_fix(const MixerState& state, const Command& command);

// For template adds, route applications and strip copies: what the whole command would need
// raised; none when it fits as well as the state does now.
std::optional<BatchFix> batch_fix(const MixerState& state, const Command& command);

}  // namespace proto
