#pragma once
// The scene recall as its callers use it (with a second try without the delay groups), its
// fit against the budgets for a raise offer, and the partial save, which carries the scope's
// part of the live console into a session file's state.

#include <string>
#include <utility>
#include <vector>

#include "src/proto/check/budget_check.hpp"
#include "src/proto/recall/recall.hpp"

namespace proto {

// The recall as callers use it: refused with the delay groups on, it tries once more
// without them and says so in a notice. `matched` as for `scene_load_all`.
serde::Result<Recall> scene_load_table(const MixerState& console, const MixerState& scene,
                                       const SceneScope& scope, const Judge& judge = {},
                                       LatencyUpkeep upkeep = LatencyUpkeep::Kept,
                                       const Matches* matched = nullptr);

// How the recall would fit the console's real budgets, for a raise offer; a recall that is
// refused even with every budget raised gives the empty fit.
BatchFit scene_load_fit(const MixerState& console, const MixerState& scene, const SceneScope& scope,
                        const Judge& judge = {});

// A partial save: the file's state with the scope's part of the live console put in, and
// the notices; or the recall's refusal.
serde::Result<std::pair<MixerState, std::vector<std::string>>> scene_save(const MixerState& live,
                                                                          const MixerState& file,
                                                                          const SceneScope& scope,
                                                                          const Judge& judge = {});

}  // namespace proto
