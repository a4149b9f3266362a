/*
 * Builds a compound change on a working copy of the mixer state, with nested marks that allow part
 * of it to be undone. Commands pass from ask to keep to take, which writes the copy and appends
 * the delta; while a mark is open, take also stores undo steps and notes whether latency may move.
 * mark saves list lengths and some state fields, and has to be closed once, innermost first, by
 * rewind or settle. change_since reads the steps and deltas of an open mark to tell which strips
 * and routes were rewritten.
 */
#include "src/proto/recall/load_work.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "src/proto/apply/apply.hpp"
#include "src/proto/apply/repair_step.hpp"
#include "src/proto/check/state_ops.hpp"
#include "src/proto/rules/latency_moves.hpp"

namespace proto {

Outcome Load::ask(const Command& command) const {
  return judge ? judge(state, command) : delta_unchecked(state, command);
}

Outcome Load::ask_checked(const Command& command) const {
  return judge ? judge(state, command) : delta_for(state, command);
}

namespace {

// Applies a delta so that it can be undone: a batch part by part, each recorded against the
// state the earlier parts left.
void write_undoable(MixerState& state, const Delta& delta, std::vector<undo::Step>& steps,
                    bool& moved, StateIndex& index) {
  if (const auto* batch = std::get_if<delta::Batch>(&delta)) {
    for (const auto& part : batch->list) write_undoable(state, part, steps, moved, index);
    return;
  }
  // Once the flag is true the lookups are skipped, as later parts cannot clear it. They need the
  // strip or route as it is before the write.
  if (!moved) {
    const Strip* strip = nullptr;
    const Connection* route = nullptr;
    if (const auto* d = std::get_if<delta::Strip>(&delta)) strip = index.strip(state, d->strip.id);
    if (const auto* d = std::get_if<delta::Connected>(&delta))
      if (const auto at = index.route_at(state, d->connection.id)) route = &state.connections[*at];
    moved = moves_latency_at(state, delta, strip, route);
  }
  // The step holds the old value, so it must be recorded before apply overwrites it.
  undo::record(state, delta, steps, index);
  index.apply(state, delta);
}

}  // namespace

// Lengths are enough for the lists as long as entries are only appended while the mark is open.
// Clearing moved lets the flag speak for this mark alone; the outer value waits in m.
LoadMark Load::mark() {
  LoadMark m;
  m.steps = steps.size();
  m.deltas = deltas.size();
  m.notices = notices.size();
  m.later = later.size();
  m.moved = moved;
  m.fields = undo::fields_of(state);
  moved = false;
  ++open_marks;
  return m;
}

void Load::rewind(LoadMark&& m) {
  undo::rewind(state, steps, m.steps);
  undo::restore(state, std::move(m.fields));
  // The two calls above wrote state without going through the index, so its positions may be
  // stale.
  index.forget();
  deltas.resize(m.deltas);
  notices.resize(m.notices);
  later.resize(m.later);
  moved = m.moved;
  --open_marks;
}

void Load::settle(const LoadMark& m) {
  // The outer mark inherits the inner one's moves, since those writes stay.
  moved = m.moved || moved;
  // An outer mark may still rewind past these steps, so they go only when the last mark closes.
  if (--open_marks == 0) steps.clear();
}

namespace {

void routes_written(const Delta& delta, LatencyChange& change) {
  if (const auto* batch = std::get_if<delta::Batch>(&delta)) {
    for (const auto& part : batch->list) routes_written(part, change);
    return;
  }
  if (const auto* d = std::get_if<delta::Connected>(&delta)) {
    change.routes.push_back(d->connection.id);
    if (const auto* to = std::get_if<dest::Strip>(&d->connection.to)) change.fed.push_back(to->id);
  }
}

}  // namespace

// Both ends of a redirected route count: if it went from strip 2 to strip 3, fed gets 2 from the
// step and 3 from the delta.
std::optional<LatencyChange> Load::change_since(const LoadMark& m) {
  LatencyChange change;
  for (std::size_t i = m.steps; i < steps.size(); ++i) {
    const auto& step = steps[i];
    if (std::holds_alternative<undo::Whole>(step)) return std::nullopt;
    if (const auto* strip = std::get_if<undo::StripWas>(&step)) {
      // No former value means the strip was added.
      if (!strip->was) return std::nullopt;
      change.strips.push_back(strip->was->id);
      continue;
    }
    // The route as it was; the routes as written come from the deltas.
    const auto& route = std::get<undo::RouteWas>(step);
    if (!route.was) continue;
    change.routes.push_back(route.was->id);
    if (const auto* to = std::get_if<dest::Strip>(&route.was->to)) change.fed.push_back(to->id);
  }
  for (std::size_t i = m.deltas; i < deltas.size(); ++i) routes_written(deltas[i], change);
  // The lambda captures this, so the Load must stay in place while the change is in use. When
  // index.unique is false, route_at is left as constructed.
  if (index.unique(state))
    change.route_at = [this](ConnId id) { return index.route_at(state, id); };
  return change;
}

std::vector<const Connection*> Load::routes_from(StripId id) {
  std::vector<const Connection*> out;
  for (const std::size_t i : index.routes_from(state, id)) out.push_back(&state.connections[i]);
  return out;
}

std::vector<const Connection*> Load::routes_to(StripId id) {
  std::vector<const Connection*> out;
  for (const std::size_t i : index.routes_to(state, id)) out.push_back(&state.connections[i]);
  return out;
}

void Load::take(const Delta& delta) {
  take(Delta(delta));
}

// The delta is written first, then moved into the list: a strip load keeps hundreds.
void Load::take(Delta&& delta) {
  // Without an open mark nothing can be rewound, so no steps are stored and moved is left alone.
  if (open_marks > 0) {
    write_undoable(state, delta, steps, moved, index);
  } else {
    index.apply(state, delta);
  }
  deltas.push_back(std::move(delta));
}

namespace {

bool noted(const Outcome& result, std::string_view what, std::vector<std::string>& notices) {
  if (!result.refused()) return false;
  std::string line(what);
  line += ": ";
  line += result.refusal();
  notices.push_back(std::move(line));
  return true;
}

}  // namespace

const Delta* Load::keep(const Outcome& result, std::string_view what) {
  if (noted(result, what, notices) || !result.has_delta()) return nullptr;
  take(result.delta());
  return &deltas.back();
}

const Delta* Load::keep(Outcome&& result, std::string_view what) {
  if (noted(result, what, notices) || !result.has_delta()) return nullptr;
  take(std::move(result.delta()));
  return &deltas.back();
}

Connection routed(ConnId id, const Dest& to, const Source& from, const Connection& want) {
  return Connection{id, from, to, want.slot, want.on, want.pan, want.width};
}

void Load::patch(const Connection& conn, const Dest& to, const Source& from,
                 std::string_view what) {
  const auto made = keep(ask(cmd::Connect{from, to}), what);
  if (!made) return;
  const auto* connected = std::get_if<delta::Connected>(made);
  if (!connected) return;
  // wanted is a separate value: the keep below may reallocate deltas and leave made and connected
  // dangling.
  const Connection wanted = routed(connected->connection.id, to, from, conn);
  if (wanted != connected->connection) keep(ask(cmd::SetConnection{wanted}), what);
}

bool same_source_end(const Source& a, const Source& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<source::Hw>(&a)) return x->port == std::get<source::Hw>(b).port;
  if (const auto* x = std::get_if<source::Strip>(&a)) return x->id == std::get<source::Strip>(b).id;
  if (const auto* x = std::get_if<source::Solo>(&a)) return x->bus == std::get<source::Solo>(b).bus;
  return std::get<source::Osc>(a).number == std::get<source::Osc>(b).number;
}

void Load::sync(Connections have, std::vector<WantedRoute> want, std::string_view what) {
  std::vector<std::optional<Connection>> paired(want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    for (auto it = have.begin(); it != have.end(); ++it) {
      if (it->to == want[i].to && same_source_end(it->from, want[i].from)) {
        paired[i] = std::move(*it);
        have.erase(it);
        break;
      }
    }
  }
  // Removals go first so that each Connect is judged without the routes that are going away.
  for (const auto& c : have) keep(ask(cmd::Disconnect{c.id}), what);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& w = want[i];
    if (!paired[i]) {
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
