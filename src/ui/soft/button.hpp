#pragma once
// The soft button (one mappable control as a button), the console's column of soft buttons
// and the slot watcher that keeps a plug-in's parameters coming while it is mounted.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "src/proto/records/routing/control.hpp"
#include "src/ui/soft/resolve.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::soft {

// What one button shows and acts on.
struct Look {
  Resolved state = tl::unexpected(std::string());
  std::string caption;
  std::string classes;
  std::optional<proto::Control> control;
  std::optional<float> beat;
  std::optional<std::pair<proto::StripId, std::uint8_t>> slot;
  bool lit = false;
  bool operator==(const Look&) const = default;
};
// The look of the control at `place`; none without a state. `next` is the GO line and the
// next scene's refusal, none without the next-scene values.
std::optional<Look> look_of(
    const proto::MixerState& state, const Ui& ui, proto::Place place,
    const std::optional<std::pair<std::string, std::optional<std::string>>>& next);

// "{strip}-{slot}": the slot watcher's key, so a rebound control watches its new slot.
std::string watch_key(proto::StripId strip, std::uint8_t slot);

struct control_buttonProps {
  bool mapping = false;
  bool past = false;
  proto::Place place;
};
BOOST_DESCRIBE_STRUCT(control_buttonProps, (), (mapping, past, place))
vdom::VNode control_button(const control_buttonProps& p);

struct soft_buttonsProps {
  bool mapping = false;
};
BOOST_DESCRIBE_STRUCT(soft_buttonsProps, (), (mapping))
vdom::VNode soft_buttons(const soft_buttonsProps& p);
// How many 52 px buttons with a 2 px gap fit in `height` pixels, at most 16.
std::uint8_t buttons_fitting(double height);

struct watch_slotProps {
  proto::StripId strip;
  std::uint8_t slot = 0;
};
BOOST_DESCRIBE_STRUCT(watch_slotProps, (), (strip, slot))
vdom::VNode watch_slot(const watch_slotProps& p);

}  // namespace ui::soft
