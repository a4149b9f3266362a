#pragma once
// The console page: the layer bar, the strip columns of the page shown (a layer, one half of
// it, or a spilled control strip's members) with the empty places, the stock home in the
// Stock view, and the side bar; with the contexts every column reads.

#include <string>

#include "src/proto/records/routing/home_view.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::console {

vdom::VNode console();

// The page's classes: the view, eight faders, sends on fader.
std::string console_class(proto::HomeView view, bool eight);
std::string strips_class(bool eight, bool sends_on_fader);

}  // namespace ui::console
