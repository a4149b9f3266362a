#pragma once
// Opening another session while the console runs: the difference between the two states
// as one Batch delta that, applied to the current state, gives the new session without
// stopping the engine. Everything that matches is kept (strips by id or name, endpoints on
// the same streams, templates in the same order).

#include <string>
#include <vector>

#include "src/proto/recall/load_work.hpp"
#include "src/proto/recall/strip_load.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/serde/api.hpp"

namespace proto {

struct SessionSwitch {
  Delta delta = delta::Batch{};  // one Batch, every change in the order made
  PluginLoads plugin_states;     // from the scene recall of the strips
  std::vector<std::string> notices;
};

// The switch from `current` to `next`, or the refusal of the strips' recall or of the
// delay-group budgets. A refused step is one notice; steps that repeat until a count is
// reached stop at the first step that is refused or changes nothing. `judge` replaces the
// command checks (tests, previews); `upkeep` says how the recall carries the planned latency.
serde::Result<SessionSwitch> session_switch(const MixerState& current, const MixerState& next,
                                            const Judge& judge = {},
                                            LatencyUpkeep upkeep = LatencyUpkeep::Kept);

}  // namespace proto
