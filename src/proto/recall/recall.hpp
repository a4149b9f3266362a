#pragma once
// Scene recall: the strips a scene scope names, each with its parts, and the console-wide
// parts it switches on, carried from a session file's state into the console. Pure: the
// console state and the scene state are only read.

#include <string>
#include <utility>
#include <vector>

#include "src/proto/recall/load_work.hpp"
#include "src/proto/recall/strip_load.hpp"
#include "src/proto/records/sessions/scene.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/match_strips.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/serde/api.hpp"

namespace proto {

struct Recall {
  Delta delta = delta::Batch{};  // one Batch, every change in the order made
  PluginLoads plugin_states;     // console strip, (slot, kind, blob), in load order
  std::vector<std::string> notices;
  Matches matches;   // the scene's strips against the console's, strips added included
  MixerState after;  // the console with the delta applied
};

// The recall itself; refused only by the delay-group budget check of the whole. `judge`
// replaces the command checks (tests, previews); empty, the real ones run. `matched`, when
// given, is `match_strips` of the console's strips against the scene's, worked out already.
serde::Result<Recall> scene_load_all(const MixerState& console, const MixerState& scene,
                                     const SceneScope& scope, const Judge& judge = {},
                                     LatencyUpkeep upkeep = LatencyUpkeep::Kept,
                                     const Matches* matched = nullptr);

}  // namespace proto
