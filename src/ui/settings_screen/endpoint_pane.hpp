/*
 * Declares the vdom components of a settings pane, each a function over a described props struct,
 * except rx_poll, which takes none. network_endpoint is handed its buffer pick and status line as
 * ready children and its rates as a signal.
 */
#pragma once
// A network endpoint's pane with its streams, its typed fields and the receive-polling
// switch.

#include <cstdint>

#include <boost/describe/class.hpp>

#include "src/ui/settings_screen/endpoint_model.hpp"
#include "src/ui/settings_screen/net_rates.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::settings_screen {

struct network_endpointProps {
  std::uint32_t id = 0;
  bool connected = false;
  rx::Signal<NetRatesMap> net_rates{NetRatesMap{}};
  vdom::Children buffer_pick;
  vdom::Children status_line;
};
// A field added to the struct has to be listed here too, or code walking the props through
// Boost.Describe won't see it.
BOOST_DESCRIBE_STRUCT(network_endpointProps, (),
                      (id, connected, net_rates, buffer_pick, status_line))
vdom::VNode network_endpoint(const network_endpointProps& p);

struct aoip_fieldProps {
  AoipField kind;
  std::uint32_t id = 0;
};
BOOST_DESCRIBE_STRUCT(aoip_fieldProps, (), (kind, id))
vdom::VNode aoip_field(const aoip_fieldProps& p);

vdom::VNode rx_poll();

}  // namespace ui::settings_screen
