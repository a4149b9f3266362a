#pragma once
// The soft controls mapping page of the Layout screen: pick a control, pick whose actions to
// list, pick an action to bind it; the control's name field and its switches. Every change is
// one SetControl to the engine.

#include <boost/describe/class.hpp>

#include "src/proto/records/routing/control.hpp"
#include "src/ui/soft/words.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::soft {

// The catalogue the page lists for a place kind and `what`: `offers` for buttons, the
// rotary catalogue for rotaries, then the plug-in slots of an ordinary strip.
Catalogue page_catalogue(const proto::MixerState& state, const proto::Place& place,
                         const What& what);

struct control_nameProps {
  proto::Place place;
};
BOOST_DESCRIBE_STRUCT(control_nameProps, (), (place))
vdom::VNode control_name(const control_nameProps& p);

struct soft_controls_pageProps {
  bool connected = false;
};
BOOST_DESCRIBE_STRUCT(soft_controls_pageProps, (), (connected))
vdom::VNode soft_controls_page(const soft_controls_pageProps& p);

}  // namespace ui::soft
