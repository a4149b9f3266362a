#pragma once
// Sends on fader: a column's send into the bus the faders show, a control strip's members'
// sends moved together, or why there is none with an add button that asks first.

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::connection {
struct Engine;
}

namespace ui::console {

struct send_faderProps {
  proto::StripId strip;
  proto::StripId bus;
  std::uint16_t layer = 0;
  std::size_t count = 1;  // meter channels
  vdom::Callback<void()> onpress;
  vdom::Children children;
};
BOOST_DESCRIBE_STRUCT(send_faderProps, (), (strip, bus, layer, count, onpress, children))
vdom::VNode send_fader(const send_faderProps& p);

// What the cell shows for (strip, bus); none while either is missing.
std::optional<app::console::SendCell> cell_of(const proto::MixerState& state, proto::StripId strip,
                                              proto::StripId bus);

// The add question for `add` into `bus`; Yes connects each strip not yet routed into it.
void ask_add_send(const connection::Engine& engine, proto::StripId bus,
                  std::vector<proto::StripId> add);

}  // namespace ui::console
