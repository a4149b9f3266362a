#pragma once
// The standard button as the recorder's parts place it.

#include <utility>

#include "shared-ui/src/components/button/button.hpp"

namespace ui::recorder {

namespace btn = shared_ui::components::button;

inline vdom::VNode button(btn::default_buttonProps p) {
  return vdom::component(btn::default_button, std::move(p));
}

}  // namespace ui::recorder
