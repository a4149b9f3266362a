#pragma once
// Small helpers the soft controls' files share.

#include "src/proto/records/routing/control.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/serde/overloaded.hpp"

namespace ui::soft::detail {

// The first binding at `place` (the one that wins); none when the place is empty.
inline const proto::Control* control_at(const proto::MixerState& s, const proto::Place& place) {
  for (const auto& c : s.controls)
    if (c.place == place) return &c;
  return nullptr;
}

}  // namespace ui::soft::detail
