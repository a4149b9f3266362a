#pragma once
// What recalling strips from another state does to the audio of the strips that receive
// them: nothing, a glide, a crossfade, a plug-in reload or a short gap, or nothing because
// the strip has no counterpart or is recall safe. Shown per strip by the partial recall
// screen and counted by the session switch's verdict.

#include <cstdint>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/serde/serde.hpp"

namespace proto {

// 0 to 4 grow with the disturbance, and a strip takes the highest that any requested part
// reaches; NotHere and SafeSkipped are answers given before any part is looked at.
enum class RecallVerdict : std::uint8_t {
  NoChange,
  Glides,
  Crossfades,
  PluginsReload,
  ShortGap,
  NotHere,
  SafeSkipped,
};
CV_ENUM(RecallVerdict, NoChange, Glides, Crossfades, PluginsReload, ShortGap, NotHere, SafeSkipped)

// Every part of a strip selected, as a session switch recalls it.
StripParts every_part();

using PartsRequest = std::vector<std::pair<StripId, StripParts>>;
using Verdicts = std::vector<std::pair<StripId, RecallVerdict>>;

// One verdict per request, in request order, each with the request's id. `source` holds
// the strips named by the requests; `here` is the state that would receive them.
Verdicts scene_verdicts(const MixerState& here, const MixerState& source,
                        const PartsRequest& requests);

}  // namespace proto
