/*
 * Draws the custom rotary as an idle knob reading "Custom", whatever its props.
 */
#include "src/ui/console/soft_rotary.hpp"

#include "src/ui/console/column_rotary.hpp"

namespace ui::soft {

vdom::VNode custom_rotary(const custom_rotaryProps&) {
  return console::idle_knob("Custom");
}

}  // namespace ui::soft
