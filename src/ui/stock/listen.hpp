#pragma once
// The listen control of the stock sections that can be auditioned: where the strip's listen
// signal would play (its solo buses) and why it cannot, the "Listen" toggle and the cell
// with the toggle and a read-only "Plays on" field. A press only calls the parent's callback.

#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::stock {

struct ListenRoute {
  std::string route;  // the solo buses' names joined by " · "
  std::string note;   // why listening cannot work; empty when it can
  bool operator==(const ListenRoute&) const = default;
};

inline constexpr const char* kListenLoops = "This strip is fed by Solo: listening on it would loop";
inline constexpr const char* kListenNoBus =
    "This strip sends to no solo bus: pick one in Edit \u203a Input";
inline constexpr const char* kListenHint =
    "Plays it alone on this strip's solo buses, the strip itself untouched";

// None without a mirror or without the strip.
std::optional<ListenRoute> listen_route(const std::optional<proto::MixerState>& state,
                                        proto::StripId strip);
// A hook: the route over the mirror, telling its readers only of a changed route.
rx::Memo<std::optional<ListenRoute>> use_listen_route(proto::StripId strip);

struct listen_buttonProps {
  proto::StripId strip;
  bool listening = false;
  vdom::Callback<void()> on_toggle;
};
BOOST_DESCRIBE_STRUCT(listen_buttonProps, (), (strip, listening, on_toggle))

vdom::VNode listen_button(const listen_buttonProps& p);
// The same props as the button.
vdom::VNode listen_cell(const listen_buttonProps& p);

}  // namespace ui::stock
