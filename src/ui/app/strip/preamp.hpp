#pragma once
// The gain and 48V controls of the preamps behind a gain view, the Input page's gain row,
// and the 48V switch that asks first where a press could hurt something.

#include <array>
#include <string>

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/ui/app/strip/channels.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::app::strip {

struct preamp_controlsProps {
  std::string label;
  rx::ReadSignal<std::optional<GainView>> view;
};
BOOST_DESCRIBE_STRUCT(preamp_controlsProps, (), (label, view))

// Nothing without a view; else the gain box and fader (or a read-only tile), 48V and Pad.
vdom::VNode preamp_controls(const preamp_controlsProps& p);

struct gain_rowProps {
  proto::StripId strip;
  proto::InputSlot slot = proto::InputSlot::Primary;
};
BOOST_DESCRIBE_STRUCT(gain_rowProps, (), (strip, slot))

vdom::VNode gain_row(const gain_rowProps& p);

// Turns 48V of the view's ports over, at once or after the 48V question; `force` always asks
// (a control surface).
void toggle_phantom(const connection::Engine& engine, const alert::AlertStore& alerts,
                    const GainView& view, bool force);

// A reported range the fader can use: (min, max, step). Bounds that are not finite or not
// ascending give −3 … 45.5 dB in 0.5 steps; a step that is not finite or not above 0 is 0,
// which means no snapping.
std::array<float, 3> usable_range(const GainView& view);
// The gain of fader position x (0..1) in that range; never a non-finite value for finite x.
float fader_gain(const std::array<float, 3>& range, double x);
// The fader's scale marks of a range.
std::vector<fader::Mark> gain_marks(float min_db, float max_db);
// The typed gain: trailing "dB"s dropped, a decimal comma and U+2212 taken; none when it is
// no finite number.
std::optional<float> typed_gain(std::string_view text);

}  // namespace ui::app::strip
