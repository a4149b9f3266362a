#pragma once
// The owner's side of the plug-in sandbox pool: what the hosts say, mapped onto the pool's
// calls; the pool's view (load results, chains, health, measured costs, notices, offers)
// carried into the live state as deltas; and the lane handles swapped into the plan, through
// the plan's hands the owner passes in. Owner task only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/engine/perf/event.hpp"
#include "src/engine/sandbox/gang_sets.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/shm/link.hpp"

namespace engine {

// How long a sandbox must have run before its cost is shown, and before it counts as settled
// (one load window).
inline constexpr std::chrono::seconds kMeasuredAfter{2};
inline constexpr std::chrono::seconds kMeasuredSettled{10};
// A late chunk keeps a strip `Late` this long.
inline constexpr std::chrono::seconds kLateShown{10};

// A lost host's reason as the pool files it: 2 (it hangs) for a full control pipe or a missed
// ping, 1 (it crashed) for everything else.
std::uint8_t lost_kind(std::string_view reason);

// Every strip's health as the pool sees it, by strip id: a muted strip is `Bypassed` whatever
// else it has; then each sandbox `Starting` until its lane runs, `Late` under 10 s after a
// late chunk, `Duplicating` while a refeed is under way, `Waiting` while held, else `Running`.
proto::HealthList pool_health(const sandbox::Pool& pool, sandbox::Instant now);

// The measured cost of every sandbox that has run at least 2 s with a non-zero slot figure:
// the largest slot's time (the later of equals), the block it would need, settled after 10 s.
proto::MeasuredList pool_measured(const sandbox::Pool& pool, sandbox::Instant now,
                                  std::uint32_t rate, std::uint32_t block);

// The (strip, slot) pairs whose insert a group shares, in strip order: the strip's group ids
// are tried in order until one names a control strip whose group links that slot. Only the
// first five slots count.
std::vector<std::pair<proto::StripId, std::uint8_t>> group_shared_slots(
    const proto::MixerState& state);

// Two or more pending offers become one: raises merged by budget index (the larger value, a
// NaN never replacing a number), the text counting the strips. None for no offer.
std::optional<proto::delta::Offer> merge_offers(const std::vector<sandbox::Offer>& offers);

// The pool's events as the performance records take them: a crash, a hang or a restart by
// the user counts once, late chunks by their number. Kinds the pool does not make are dropped.
std::vector<perf::Event> perf_events(const std::vector<sandbox::PoolEvent>& events);

using Emit = std::function<void(proto::Delta)>;

// The plan runtime as the pool's view reaches it: new lane handles, then a parameter sync whose
// plan (if the shape changed) goes to the audio side, and the plan's sample rate.
struct PlanHands {
  std::function<void(std::unordered_map<proto::StripId, sandbox::Handle>)> set_handles;
  std::function<void()> sync;
  std::function<std::uint32_t()> rate;
};

// Carries the pool's view into the state and the plan: plug-in load results, chains, new lane
// handles (a plan follows), notices, offers, health and measured costs. Compares first: a call
// with nothing new emits nothing and builds no plan.
void sandboxes_changed(const proto::MixerState& state, sandbox::Pool& pool, const Emit& emit,
                       const PlanHands& plan);

// One member's message, handed to the pool as the host's report. Parameter lists and values
// and plug-in menus go out as deltas through `emit`. A value that changed on an insert a group
// shares is set on the peers' inserts too, unless it was itself spread there under 3 s ago
// (`recent`, none: nothing is spread).
void host_message(sandbox::Pool& pool, const proto::MixerState& state, proto::StripId strip,
                  std::uint64_t member, const shm::FromHost& msg, const Emit& emit,
                  GangSets* recent = nullptr, std::chrono::steady_clock::time_point now = {});

// A host's link failed for `member`: a crash of the strip's chain when that member is the
// strip's placed one; a stale report is dropped. True when the pool took it.
bool host_gone(sandbox::Pool& pool, const proto::MixerState& state, proto::StripId strip,
               std::uint64_t member, const std::string& reason);

// The plug-in commands the common path lets through with no delta: editors, parameters,
// gain matches, restarts and re-enables. `set_param` sets one strip's parameter (the owner
// spreads it over a gang). True when the pool's layout may have changed (a reconcile follows).
bool pool_command(sandbox::Pool& pool, const proto::MixerState& state,
                  const proto::Command& command, const Emit& emit);

}  // namespace engine
