#pragma once
// Undo records for deltas applied to a live state: a write of one strip or one route keeps
// only that entry as it was, every other delta the whole state. Rewinding the records, newest
// first, and the small fields puts the state back exactly as it was, so a unit of work that
// must succeed or leave no trace costs no copy of the whole state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <variant>
#include <vector>

#include "src/proto/apply/state_index.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto::undo {

// A strip as it was at `at`; none when the strip was added there.
struct StripWas {
  std::size_t at = 0;
  std::optional<Strip> was;
};
// A route as it was at `at`: replaced, or erased from there; none when it was added there.
struct RouteWas {
  std::size_t at = 0;
  std::optional<Connection> was;
  bool erased = false;
};
// The whole state, for the deltas that touch more than a strip or a route.
struct Whole {
  MixerState state;
};
using Step = std::variant<StripWas, RouteWas, Whole>;

// The small fields strip and route writes touch besides the strip or route itself.
struct Fields {
  std::uint32_t next_id = 0;
  std::uint32_t next_conn = 0;
  bool dirty = false;
  std::vector<StripId> solos;
  std::vector<std::tuple<StripId, InputSlot, std::vector<SavedPreamp>>> slot_preamps;
};

Fields fields_of(const MixerState& state);
void restore(MixerState& state, Fields&& fields);

// Records what applying `delta` (not a batch) to `state` will change, in the order to undo
// it. A write that touches more than one strip or route (or a listen switch) is recorded as
// the whole state, and so is every other kind of delta.
void record(const MixerState& state, const Delta& delta, std::vector<Step>& steps);
// The same records, the strip and routes found through the state's index.
void record(const MixerState& state, const Delta& delta, std::vector<Step>& steps,
            StateIndex& index);

// Undoes the records from `from` on, newest first; the small fields are the caller's.
void rewind(MixerState& state, std::vector<Step>& steps, std::size_t from);

// Applies a delta, a batch part by part, each recorded against the state the earlier parts
// left; on any fault in it the state is put back as it was and the fault goes on.
void apply_or_rewind(MixerState& state, const Delta& delta);

}  // namespace proto::undo
