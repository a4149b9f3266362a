#pragma once
// Loading a strip file onto a strip of the console: the chosen parts of the strip, its input
// and output routes and its send strips, computed on a working copy as one Batch delta, with
// the plug-in settings to load and a notice for everything that could not be restored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/check/budget_check.hpp"
#include "src/proto/recall/load_work.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/proto/records/strip/plugin_state.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/serde/api.hpp"

namespace proto {

// How a strip named in a file is found in the console; none when it is not there.
using StripMap = std::function<std::optional<StripId>(StripId)>;

// Saved plug-in settings to load into the plug-in of a strip's slot once the load is applied.
using PluginLoads = std::vector<std::pair<StripId, SlotState>>;

struct StripLoad {
  Delta delta;  // one Batch
  PluginLoads plugin_states;
  std::vector<std::string> notices;
  std::vector<LaterRoute> later;  // seamless loads only
};

// The standard mapping: the file strip's own id is the target; another id is the console
// strip of that id when it still has the file's name for it, else the one strip (not a
// template's editor) that carries that name.
StripMap standard_map(const MixerState& state, StripId target, const StripFile& file);

// The file's name for a strip it refers to, or "a strip".
std::string file_name_for(const StripFile& file, StripId id);

// How a run of strip loads carries the planned latency from one load to the next: a model
// kept and followed per load, or worked out anew over the whole console for each load (the
// former way, kept to compare against).
enum class LatencyUpkeep : std::uint8_t { Kept, Rebuilt };

// The planned latency of a load's state, carried from one load to the next.
struct LatencyCarry {
  LatencyUpkeep upkeep = LatencyUpkeep::Kept;
  std::optional<KeptLatency> kept;
  std::optional<PlannedBefore> before;  // rebuilt
};

// The load worked in `load` itself: its deltas, notices and routes for later join the load's
// own and the plug-in settings to load are returned; a refusal leaves the load as it was.
// `carry`, when given, carries the planned latency of the load's state from one load to the
// next: used when known, and left known for the state the load leaves.
serde::Result<PluginLoads> strip_load_into(Load& load, StripId target, const StripFile& file,
                                           const StripParts& parts, const StripMap& map,
                                           bool seamless, bool check,
                                           LatencyCarry* carry = nullptr);

// The shares of control strip `target` that `want` has off turned off in `load`, each refused
// one a notice: what a load of a file with that group onto it does first. A run of loads does
// it for every control strip before any load, so that a share the file moves from one control
// strip to another is off in the first before the second takes it, whatever their order.
void shares_off_into(Load& load, StripId target, const Group& want);

// The load, or the refusal of the whole. `judge` replaces the command checks (tests, previews).
serde::Result<StripLoad> strip_load_by(const MixerState& state, StripId target,
                                       const StripFile& file, const StripParts& parts,
                                       const StripMap& map, bool seamless, bool check,
                                       const Judge& judge = {});

// The plain load: standard mapping, routes remade, budgets checked.
serde::Result<StripLoad> strip_load(const MixerState& state, StripId target, const StripFile& file,
                                    const StripParts& parts, const Judge& judge = {});

// How a plain load would sit against the delay budgets: the raises it needs.
BatchFit strip_load_fit(const MixerState& state, StripId target, const StripFile& file,
                        const StripParts& parts, const Judge& judge = {});

}  // namespace proto
