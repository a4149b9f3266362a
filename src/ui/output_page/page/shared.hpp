#pragma once
// What the Outputs page's pieces share: the connection edit that every handler makes and the
// filled standard button.

#include <functional>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/engine.hpp"

namespace ui::output_page::detail {

inline constexpr const char* kDeadHint =
    "Its device isn't open (or hasn't this channel): it plays nowhere";

float clamp_level(float db);
// A Pre or Post send's level; 0 for a Group send.
float send_level(const proto::Send& send);
const proto::Connection* conn_in(const proto::MixerState& state, proto::ConnId id);
// Sends SetConnection with the mirrored connection changed; false when there is no mirror,
// no such connection, or the check refused it.
bool change_connection(const connection::Engine& engine, proto::ConnId id,
                       const std::function<void(proto::Connection&)>& change);
vdom::VNode fill_button(shared_ui::components::button::default_buttonProps p);

}  // namespace ui::output_page::detail
