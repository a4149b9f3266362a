#pragma once
// The knob of one column of the console's rotary row: the strip's pan, its input's preamp
// gain, the selected strip's send of that slot, or the soft rotary of that slot.

#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/knob_texts.hpp"
#include "src/ui/app/strip/channels.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::console {

struct column_rotaryProps {
  std::optional<proto::Strip> strip;  // none for an empty column
  std::size_t slot = 0;               // the column's slot on the page
};
BOOST_DESCRIBE_STRUCT(column_rotaryProps, (), (strip, slot))
vdom::VNode column_rotary(const column_rotaryProps& p);

struct gain_rotaryProps {
  proto::StripId id;
};
BOOST_DESCRIBE_STRUCT(gain_rotaryProps, (), (id))
vdom::VNode gain_rotary(const gain_rotaryProps& p);

// The inert knob where a column has nothing to control.
vdom::VNode idle_knob(const std::string& caption);

// The gain view of the strip's input slot in use, when it has a controllable preamp.
std::optional<app::strip::GainView> gain_view_of(const proto::MixerState& state, proto::StripId id);
// "{min}-{max}-{step}", each in its shortest form: a new range mounts a fresh knob.
std::string gain_key(const app::strip::GainView& view);

}  // namespace ui::console
