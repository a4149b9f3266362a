#pragma once
// The runtime-only part of the state: what the engine observes while it runs (devices,
// measurements, lists, the recorder's activity, listen switches held on strips). It is never
// saved with a session and never taken over from a file.

#include <cstddef>

#include "src/proto/records/sessions/state.hpp"

namespace proto {

// Puts the fresh value into every field of the state whose kind is `kind` and that differs
// from it; returns how many did.
std::size_t reset_fields(MixerState& state, FieldKind kind);

// Switches off every strip's listens, resets the runtime fields and the session's loading
// mark; returns 1 per strip that listened and 1 per field that was not already clear.
std::size_t clear_runtime(MixerState& state);

}  // namespace proto
