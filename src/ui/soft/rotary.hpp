#pragma once
// The console's custom rotary n: the control at Rotary n is what turning moves, the one at
// Push n what a double click does.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/soft/knobs.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::soft {

struct Knob {
  std::optional<Dial> dial;
  std::optional<proto::Target> target;  // what the dial turns
  std::string label;
  std::string title;
  std::optional<std::pair<proto::StripId, std::uint8_t>> watch;
  bool operator==(const Knob&) const = default;
};
Knob knob_of(const proto::MixerState& state, std::optional<proto::StripId> selected,
             std::uint8_t n);

// Sends what turning `target` to `x` asks for; nothing when the state no longer holds it.
void turn(const connection::Engine& engine, const proto::Target& target, double x);

struct custom_rotaryProps {
  std::uint8_t index = 0;
};
BOOST_DESCRIBE_STRUCT(custom_rotaryProps, (), (index))
vdom::VNode custom_rotary(const custom_rotaryProps& p);

}  // namespace ui::soft
