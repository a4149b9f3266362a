#pragma once
// The routes popup: one tap connects another strip (or, inwards, a solo bus or oscillator) to
// the strip or disconnects it; and the pick that sets every strip sent into a strip to one
// send type at once.

#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/strip/pickers.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::input_page {

struct routes_popupProps {
  proto::StripId strip;
  bool ins = false;
};
BOOST_DESCRIBE_STRUCT(routes_popupProps, (), (strip, ins))
vdom::VNode routes_popup(const routes_popupProps& p);

// A press on a route cell: disconnect what exists (asking first for a send strip's last
// output, refusing an input slot's patch), or connect, or say why not.
void press_route(const connection::Engine& engine, const app::strip::Cell& cell);

struct set_all_inputsProps {
  proto::StripId strip;
};
BOOST_DESCRIBE_STRUCT(set_all_inputsProps, (), (strip))
vdom::VNode set_all_inputs(const set_all_inputsProps& p);

// The changed copies of the inputs that `kind` changes, in input order.
std::vector<proto::Connection> all_inputs_as(const std::vector<const proto::Connection*>& inputs,
                                             const proto::MixerState& state, proto::SendKind kind);

// The summary of the strip's settable inputs' kinds: "Pre", "Post", "Group", "Mixed" or "—".
std::string all_inputs_summary(const proto::MixerState& state, proto::StripId strip);

}  // namespace ui::input_page
