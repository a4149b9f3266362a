#pragma once
// The control strip pages' pick popup: a titled card of rows on the popup scrim, with a close
// button; presses inside never reach the scrim.

#include <functional>
#include <string>

#include "src/uikit/vdom/vdom.hpp"

namespace ui::control_strips {

vdom::VNode pick_popup(std::string title, vdom::VNode rows, vdom::Callback<void()> close);

}  // namespace ui::control_strips
