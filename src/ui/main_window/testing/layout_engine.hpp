#pragma once
// What the layout walk's stand-in engine answers itself, beside carrying out what the page sends:
// a watched template loaded as its live strip, a session file read as the populated console, and
// the performance page's loads, and what a walk's line sets (the network, the session's name).
// One answer for both windows' layout hosts.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/layout_console.hpp"
#include "src/ui/main_window/testing/template_watch.hpp"

namespace ui::main_window::testing {

// True when `c` was one of these and is answered; the engine's turn ticks `watches` too.
inline bool layout_answer(connection::testing::StandIn& engine, TemplateWatches& watches,
                          const proto::Command& c, task::TimePoint now, std::uint32_t channels) {
  if (watches.answer(engine, c, now)) return true;
  if (const auto* peek = std::get_if<proto::cmd::PeekSession>(&c)) {
    engine.conn->delta(layout_peek(peek->path, channels));
    return true;
  }
  if (!std::holds_alternative<proto::cmd::WatchPerf>(c)) return false;
  engine.conn->push(proto::to_ui::Perf{layout_perf()});
  return true;
}

// What a walk's line changes on the console: "network off" leaves it no interface (the Web
// Remote's no-network line), "network on" gives it the populated console's back, "session NAME"
// names its session (one longer than the top bar's room). True when `line` was one of these.
inline bool layout_line(connection::testing::StandIn& engine, const std::string& line) {
  std::optional<proto::Delta> d;
  if (line == "network off" || line == "network on") {
    d = proto::delta::Network{line == "network on" ? layout_state().network : proto::NetworkInfo{}};
  } else if (line.rfind("session ", 0) == 0) {
    auto session = engine.state.session;
    session.name = line.substr(8);
    d = proto::delta::Session{std::move(session)};
  }
  if (!d) return false;
  proto::apply(engine.state, *d);
  engine.conn->delta(*d);
  return true;
}

}  // namespace ui::main_window::testing
