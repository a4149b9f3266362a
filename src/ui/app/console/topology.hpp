#pragma once
// The console's topology: the mirrored state with every level-like value reset to a fixed
// one, so that views laid out from strips, routes and devices render again only when one of
// those changes, never while faders, pans, sends or trims move.

#include <optional>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/keyed.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::app::console {

// The kept fields of `state`, their levels, modes and oscillator settings fixed; every other
// field fresh.
proto::MixerState topology_of(const proto::MixerState& state);

// The root's memo of the topology of the mirrored state (none while there is no state). It
// follows the keyed mirror's shape, so a fader move or pan works nothing out again.
rx::Memo<std::optional<proto::MixerState>> use_topology(std::shared_ptr<connection::Keyed> keyed);

// The context the root provides with that memo.
struct Topology {
  rx::Memo<std::optional<proto::MixerState>> memo;
};

}  // namespace ui::app::console
