#pragma once
// Stands in for the soft controls' custom rotary until those land: the inert "Custom" knob.

#include <cstdint>

#include <boost/describe/class.hpp>

#include "src/ui/vdom/vdom.hpp"

namespace ui::soft {

struct custom_rotaryProps {
  std::uint8_t index = 0;
};
BOOST_DESCRIBE_STRUCT(custom_rotaryProps, (), (index))
vdom::VNode custom_rotary(const custom_rotaryProps& p);

}  // namespace ui::soft
