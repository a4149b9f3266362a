#pragma once
// The side-chain test of the strip edits, shared with the screens that pre-check a key
// before they offer it.

#include <optional>
#include <string>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/key.hpp"

namespace proto {

// Why strip `strip` may not take `key` as a side chain, given the key it has now: the key
// is itself or gone, one of the two has no signal, the key is fed by the strip, or a new
// key fed by a solo bus would let a solo bus hear itself.
std::optional<std::string> key_refusal(const MixerState& state, StripId strip,
                                       const std::optional<Key>& old_key, const Key& key);

}  // namespace proto
