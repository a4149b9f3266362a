#pragma once
// Writing one delta into a state. The engine and every client mirror apply the same deltas
// with this code, so it reads nothing but the state and the delta and never refuses: the
// checks were made when the delta was built.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {

// Marks the session changed where the delta changes what is saved, writes the delta and
// runs the repairs it calls for.
void apply(MixerState& state, const Delta& delta);
// Plain matches for non-const deltas, so that std::apply, found through the delta's base
// class, never wins an unqualified call.
inline void apply(MixerState& state, Delta& delta) {
  apply(state, std::as_const(delta));
}
inline void apply(MixerState& state, Delta&& delta) {
  apply(state, std::as_const(delta));
}

// What a writer of many deltas into one state already knows of it before one delta (its
// index, src/proto/apply/state_index.hpp), so that the write need not walk the state.
struct Where {
  // The position of the strip a Strip delta writes, or of the route a Connected or
  // Disconnected delta writes; none where it is not there. No other entry has its id.
  std::optional<std::size_t> at;
  // For a Strip delta: the positions of the routes from the strip, in list order.
  const std::vector<std::size_t>* from = nullptr;
  // No strip has a listen switch on.
  bool nobody_listens = false;
};
// The same write as apply for a Strip, Connected or Disconnected delta; any other delta is
// written as by apply.
void apply(MixerState& state, const Delta& delta, const Where& where);

// Fills what must never be empty: a layer, an automix group, an oscillator, a block size
// and a tempo. Run on a state read from a file and on a new session.
void ensure_defaults(MixerState& state);

// Puts a strip into a slot of a layer, or empties it; a locked slot is written on every
// layer. Missing layers and slots are added empty.
void set_slot(MixerState& state, std::uint16_t layer, std::uint8_t slot,
              std::optional<StripId> strip);

// Removes a strip, its send strips and every reference to them.
void remove_strip(MixerState& state, StripId strip);

}  // namespace proto
