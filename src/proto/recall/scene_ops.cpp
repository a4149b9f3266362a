// The recall's second try, its budget fit and the partial save.

#include <algorithm>

#include "src/proto/apply/apply.hpp"
#include "src/proto/recall/scene_ops.hpp"
#include "src/proto/recall/template_ops.hpp"

namespace proto {

// The second try happens just when the first was refused and the scope had the delay groups on;
// otherwise the first answer stands. If both are refused, the caller gets the second error and the
// first is dropped.
serde::Result<Recall> scene_load_table(const MixerState& console, const MixerState& scene,
                                       const SceneScope& scope, const Judge& judge,
                                       LatencyUpkeep upkeep, const Matches* matched) {
  auto first = scene_load_all(console, scene, scope, judge, upkeep, matched);
  if (first || !scope.console.delay_groups) return first;
  SceneScope without = scope;
  without.console.delay_groups = false;
  auto second = scene_load_all(console, scene, without, judge, upkeep, matched);
  if (second) second->notices.push_back("the delay groups: " + first.error());
  return second;
}

BatchFit scene_load_fit(const MixerState& console, const MixerState& scene, const SceneScope& scope,
                        const Judge& judge) {
  // With the delay groups in scope, the scene's own budgets could replace the raised ones set
  // below.
  SceneScope without = scope;
  without.console.delay_groups = false;
  MixerState roomy = console;
  roomy.budget = BudgetMs{10000.0f};
  for (auto& g : roomy.groups) g.budget = BudgetMs{10000.0f};
  const auto recall = scene_load_table(roomy, scene, without, judge);
  if (!recall) return {};
  // The delta worked out under the raised budgets goes onto a copy of the real console, so the fit
  // is measured against the real limits.
  MixerState candidate = console;
  apply(candidate, recall->delta);
  return fit_of(console, candidate);
}

// The usual roles are swapped: the file's state is the console being loaded into, and the live
// console is the scene.
serde::Result<std::pair<MixerState, std::vector<std::string>>> scene_save(const MixerState& live,
                                                                          const MixerState& file,
                                                                          const SceneScope& scope,
                                                                          const Judge& judge) {
  MixerState copy = file;
  copy.recall_safe.clear();  // the file's recall-safe strips are saved like any other
  auto recall = scene_load_table(copy, live, scope, judge);
  if (!recall) return tl::unexpected(std::move(recall.error()));
  copy = std::move(recall->after);
  std::vector<std::string> notices = std::move(recall->notices);
  if (scope.console.templates) {
    auto [templates, more] = loaded_templates(copy, live);
    for (auto& t : templates) apply(copy, delta::Template{std::move(t)});
    notices.insert(notices.end(), more.begin(), more.end());
  }
  // Put back only now, as the list was emptied for the recall and `after` was built from that
  // copy.
  copy.recall_safe = file.recall_safe;
  for (auto& [strip, state] : recall->plugin_states) {
    const auto slot = std::get<0>(state);
    // Drops the file's old entry for the same strip and slot before the live one is added, so the
    // slot doesn't end up with two. Entries for other slots keep their order.
    std::erase_if(copy.plugin_states, [&, id = strip](const PluginState& p) {
      return p.strip == id && p.slot == slot;
    });
    copy.plugin_states.push_back(
        PluginState{strip, slot, std::move(std::get<1>(state)), std::move(std::get<2>(state))});
  }
  return std::pair{std::move(copy), std::move(notices)};
}

}  // namespace proto
