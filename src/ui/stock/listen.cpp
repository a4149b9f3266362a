/*
 * Works out where a strip's listen signal would play and shows it on a button and in a cell. The
 * route is a plain function of the mirrored state, wrapped in a memo hook that both components
 * call, so a cell and the button nested in it each hold their own memo. Whether the strip is being
 * listened to comes in through the props, and a press goes straight back out through the callback.
 */
#include "src/ui/stock/listen.hpp"

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/rules/signal_flow.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/mirror.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::stock {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

std::optional<ListenRoute> listen_route(const std::optional<proto::MixerState>& state,
                                        proto::StripId id) {
  if (!state) return std::nullopt;
  const proto::Strip* strip = mirror::strip(*state, id);
  if (!strip) return std::nullopt;
  ListenRoute out;
  for (std::size_t i = 0; i < strip->solo_to.size(); ++i) {
    const unsigned n = strip->solo_to[i];
    // Index 0 is the main solo bus and n above 0 is solo_buses[n - 1]. With two extra buses, 2
    // reads solo_buses[1], while 5 gives null because 4 is past the end.
    const proto::SoloBus* bus = n == 0                             ? &state->solo
                                : n - 1 < state->solo_buses.size() ? &state->solo_buses[n - 1]
                                                                   : nullptr;
    if (i) out.route += text::DOT;
    // A bus that is unnamed or does not exist still gets a label, counted from one: index 2
    // becomes "Solo 3".
    out.route += bus && !bus->name.empty() ? bus->name : "Solo " + std::to_string(n + 1);
  }
  // The loop is tested first, so it wins over a missing bus. The route text stays filled in beside
  // the note.
  if (proto::fed_by_solo(*state).contains(id))
    out.note = kListenLoops;
  else if (strip->solo_to.empty())
    out.note = kListenNoBus;
  return out;
}

rx::Memo<std::optional<ListenRoute>> use_listen_route(proto::StripId strip) {
  const auto& engine = use_context<connection::Engine>();
  // The buses, the routes and the side chains the loop check walks: none of it is a level.
  return use_memo([engine, strip] {
    (void)engine.keyed->shape();
    // peek takes the state without subscribing, which leaves the shape read above as the memo's
    // trigger.
    return listen_route(engine.state.peek(), strip);
  });
}

VNode listen_button(const listen_buttonProps& p) {
  const auto route = use_listen_route(p.strip);
  const auto& r = route.get();
  const std::string note = r ? r->note : std::string();
  auto toggle = p.on_toggle;
  // A note disables the button only while listening is off, so a listen that has become impossible
  // can still be ended. Without a route the note is empty and the button stays enabled with the
  // general hint.
  return component(default_button,
                   default_buttonProps{.toggled = p.listening,
                                       .text = "Listen",
                                       .hint = note.empty() ? std::string(kListenHint) : note,
                                       .disabled = !note.empty() && !p.listening,
                                       .onclick = [toggle](const Event&) { toggle(); }});
}

VNode listen_cell(const listen_buttonProps& p) {
  const auto route = use_listen_route(p.strip);
  const auto& r = route.get();
  const std::string shown = r && !r->route.empty() ? r->route : std::string("\u2014");
  return el("div")
      .cls("cv-stock-cell")
      .child(component(listen_button, p))
      .child(el("div")
                 .cls("cv-pick-field readonly")
                 .child(el("span").cls("cv-tile-caption").child(vdom::text("Plays on")))
                 .child(el("span").cls("cv-pick-value").child(vdom::text(shown))));
}

}  // namespace ui::stock
