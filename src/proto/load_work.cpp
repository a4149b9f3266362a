/*
 * Builds up a compound change by judging commands one at a time against a working copy of the
 * mixer state. An Outcome from ask goes to keep, which either writes its delta to the copy and the
 * list or turns a refusal into a notice, so the next ask sees what came before. patch and sync are
 * chains of these two calls, and batch copies the accumulated deltas into one.
 */
#include "src/proto/load_work.hpp"

#include <utility>
#include <variant>

#include "src/proto/apply.hpp"

namespace proto {

Outcome Load::ask(const Command& command) const {
  return judge ? judge(state, command) : delta_unchecked(state, command);
}

Outcome Load::ask_checked(const Command& command) const {
  return judge ? judge(state, command) : delta_for(state, command);
}

std::optional<Delta> Load::keep(const Outcome& result, std::string_view what) {
  if (result.refused()) {
    std::string line(what);
    line += ": ";
    line += result.refusal();
    notices.push_back(std::move(line));
    return std::nullopt;
  }
  if (!result.has_delta()) return std::nullopt;
  apply(state, result.delta());
  deltas.push_back(result.delta());
  return result.delta();
}

Connection routed(ConnId id, const Dest& to, const Source& from, const Connection& want) {
  return Connection{id, from, to, want.slot, want.on, want.pan, want.width};
}

void Load::patch(const Connection& conn, const Dest& to, const Source& from,
                 std::string_view what) {
  const auto made = keep(ask(cmd::Connect{from, to}), what);
  if (!made) return;
  const auto* connected = std::get_if<delta::Connected>(&*made);
  if (!connected) return;
  const Connection wanted = routed(connected->connection.id, to, from, conn);
  if (wanted != connected->connection) keep(ask(cmd::SetConnection{wanted}), what);
}

// The index check keeps the std::get calls from throwing; the last line relies on Osc being the
// one kind left.
bool same_source_end(const Source& a, const Source& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<source::Hw>(&a)) return x->port == std::get<source::Hw>(b).port;
  if (const auto* x = std::get_if<source::Strip>(&a)) return x->id == std::get<source::Strip>(b).id;
  if (const auto* x = std::get_if<source::Solo>(&a)) return x->bus == std::get<source::Solo>(b).bus;
  return std::get<source::Osc>(a).number == std::get<source::Osc>(b).number;
}

// have is a copy, so callers may pass state.connections although the commands below rewrite it.
void Load::sync(Connections have, std::vector<WantedRoute> want, std::string_view what) {
  std::vector<std::optional<Connection>> paired(want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // The first match wins and is used up, so with one route held and the same wanted twice, the
    // second is connected anew.
    for (auto it = have.begin(); it != have.end(); ++it) {
      if (it->to == want[i].to && same_source_end(it->from, want[i].from)) {
        paired[i] = std::move(*it);
        have.erase(it);
        break;
      }
    }
  }
  for (const auto& c : have) keep(ask(cmd::Disconnect{c.id}), what);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& w = want[i];
    if (!paired[i]) {
      // A trial only: a refusal here adds no notice, and the route waits in later instead.
      if (ask(cmd::Connect{w.from, w.to}).refused()) {
        later.push_back(LaterRoute{w.conn, w.from, w.to, std::string(what)});
        continue;
      }
      patch(w.conn, w.to, w.from, what);
      continue;
    }
    const Connection set = routed(paired[i]->id, w.to, w.from, w.conn);
    if (set != *paired[i]) keep(ask(cmd::SetConnection{set}), what);
  }
}

Delta Load::batch() const {
  return delta::Batch{deltas};
}

}  // namespace proto
