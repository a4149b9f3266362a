#pragma once
// The Layout screen's frame, as far as its pages exist: the tab head and the page of the
// settings' `layout_tab`. A tab whose page is not built yet shows the Levels page.

#include "src/ui/vdom/vdom.hpp"

namespace ui::layout_screen {

vdom::VNode layout_head();
vdom::VNode layout_screen();

}  // namespace ui::layout_screen
