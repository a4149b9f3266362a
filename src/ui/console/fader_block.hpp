#pragma once
// The lower part of a strip column: Solo and Mute, then the strip's own fader with its
// scale, meters, icon, badge and readout, or its send into the bus the faders show.

#include <cstdint>
#include <optional>

#include <boost/describe/class.hpp>

#include "src/proto/records/routing/home_view.hpp"
#include "src/ui/console/column.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::console {

struct fader_blockProps {
  rx::ReadSignal<proto::StripId> id;
  Column data;
  std::optional<std::size_t> index;  // the column's slot position; none on an edit page
  std::uint16_t layer = 0;
  bool expanded = false;  // on an edit page, beside the editor
  bool follows = false;   // carried along by the fader being moved
  proto::HomeView view = proto::HomeView::Standard;
  bool lit = false;
};
BOOST_DESCRIBE_STRUCT(fader_blockProps, (), (id, data, index, layer, expanded, follows, view, lit))
vdom::VNode fader_block(const fader_blockProps& p);

// The fader scale with a mark where the strip plays when its control strips move it.
struct played_scaleProps {
  rx::ReadSignal<proto::StripId> strip;
};
BOOST_DESCRIBE_STRUCT(played_scaleProps, (), (strip))
vdom::VNode played_scale(const played_scaleProps& p);

// The level the strip plays at, when it is 0.05 dB or more from its own fader.
std::optional<float> played_level(const proto::MixerState& state, proto::StripId strip);

}  // namespace ui::console
