/*
 * Answers where strips and routes sit in a mixer state through hash maps, and keeps those maps in
 * step as deltas are written. Lookups go through `ready`, which rebuilds the maps after a `forget`
 * or a change of list size and says whether they may answer; when ids repeat, the lookup walks the
 * lists instead. `apply` splits batches and hands single deltas to `apply_one`, which follows
 * strip writes, connects and disconnects and forgets the index after other deltas. The link and
 * send maps hold ids, not positions, so `route_pos_` and `strip_pos_` must be right before those
 * ids are resolved.
 */
#include "src/proto/apply/state_index.hpp"

#include <algorithm>
#include <variant>

#include "src/proto/apply/apply.hpp"

namespace proto {

namespace {

const StripId* from_strip(const Connection& c) {
  const auto* f = std::get_if<source::Strip>(&c.from);
  return f ? &f->id : nullptr;
}

const StripId* to_strip(const Connection& c) {
  const auto* t = std::get_if<dest::Strip>(&c.to);
  return t ? &t->id : nullptr;
}

// The id must be in the list: erasing at the end iterator is undefined. Callers therefore drop an
// id only from the list it was filed in.
template <class Id>
void drop(std::vector<Id>& list, Id id) {
  list.erase(std::find(list.begin(), list.end(), id));
}

}  // namespace

void StateIndex::build(const MixerState& state) {
  built_ = true;
  unique_ = true;
  strips_ = state.strips.size();
  routes_ = state.connections.size();
  strip_pos_.clear();
  route_pos_.clear();
  from_.clear();
  to_.clear();
  sends_.clear();
  strip_pos_.reserve(state.strips.size());
  route_pos_.reserve(state.connections.size());
  from_.reserve(state.strips.size());
  to_.reserve(state.strips.size());
  listening_ = static_cast<std::size_t>(
      std::count_if(state.strips.begin(), state.strips.end(), any_listen));
  for (std::size_t i = 0; i < state.strips.size(); ++i) {
    const Strip& s = state.strips[i];
    // `emplace` keeps the first position when an id comes twice, and its failed insert clears
    // `unique_`, which sends the lookups to the list walks.
    if (!strip_pos_.emplace(s.id.value, i).second) unique_ = false;
    if (s.send_of) sends_[s.send_of->value].push_back(s.id);
  }
  for (std::size_t i = 0; i < state.connections.size(); ++i) {
    const Connection& c = state.connections[i];
    if (!route_pos_.emplace(c.id.value, i).second) unique_ = false;
    link_route(c);
  }
}

// Comparing sizes catches an entry added or removed without `forget`. A swap or an edit in place
// leaves both sizes alone and goes unseen, so its writer must call `forget`. A state with repeated
// ids is built once and then gives false without another build until it changes.
bool StateIndex::ready(const MixerState& state) {
  if (!built_ || strips_ != state.strips.size() || routes_ != state.connections.size())
    build(state);
  return unique_;
}

void StateIndex::link_route(const Connection& c) {
  if (const StripId* f = from_strip(c)) from_[f->value].push_back(c.id);
  if (const StripId* t = to_strip(c)) to_[t->value].push_back(c.id);
}

// Takes the route as it was before the write, because the lists to clean are those of its old
// ends.
void StateIndex::unlink_route(ConnId id, const Connection& c) {
  if (const StripId* f = from_strip(c)) drop(from_[f->value], id);
  if (const StripId* t = to_strip(c)) drop(to_[t->value], id);
}

std::optional<std::size_t> StateIndex::strip_at(const MixerState& state, StripId id) {
  if (!ready(state)) {
    for (std::size_t i = 0; i < state.strips.size(); ++i)
      if (state.strips[i].id == id) return i;
    return std::nullopt;
  }
  const auto it = strip_pos_.find(id.value);
  if (it == strip_pos_.end()) return std::nullopt;
  return it->second;
}

const Strip* StateIndex::strip(const MixerState& state, StripId id) {
  const auto at = strip_at(state, id);
  return at ? &state.strips[*at] : nullptr;
}

std::size_t StateIndex::strip_count(const MixerState& state, StripId id) {
  if (ready(state)) return strip_pos_.count(id.value);
  std::size_t n = 0;
  for (const auto& s : state.strips) n += s.id == id ? 1 : 0;
  // Capped so that three strips of one id also give 2; the map path needs no cap, as it counts 0
  // or 1.
  return std::min<std::size_t>(n, 2);
}

std::optional<std::size_t> StateIndex::route_at(const MixerState& state, ConnId id) {
  if (!ready(state)) {
    for (std::size_t i = 0; i < state.connections.size(); ++i)
      if (state.connections[i].id == id) return i;
    return std::nullopt;
  }
  const auto it = route_pos_.find(id.value);
  if (it == route_pos_.end()) return std::nullopt;
  return it->second;
}

std::size_t StateIndex::route_count(const MixerState& state, ConnId id) {
  if (ready(state)) return route_pos_.count(id.value);
  std::size_t n = 0;
  for (const auto& c : state.connections) n += c.id == id ? 1 : 0;
  return std::min<std::size_t>(n, 2);
}

std::vector<std::size_t> StateIndex::routes_from(const MixerState& state, StripId id) {
  std::vector<std::size_t> out;
  if (!ready(state)) {
    for (std::size_t i = 0; i < state.connections.size(); ++i)
      if (const StripId* f = from_strip(state.connections[i]); f && *f == id) out.push_back(i);
    return out;
  }
  if (const auto it = from_.find(id.value); it != from_.end())
    for (const ConnId c : it->second) out.push_back(route_pos_.at(c.value));
  // A rewired route is filed at the end of its strip's list, so positions may come out as 2, 0 and
  // are sorted to 0, 2.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::size_t> StateIndex::routes_to(const MixerState& state, StripId id) {
  std::vector<std::size_t> out;
  if (!ready(state)) {
    for (std::size_t i = 0; i < state.connections.size(); ++i)
      if (const StripId* t = to_strip(state.connections[i]); t && *t == id) out.push_back(i);
    return out;
  }
  if (const auto it = to_.find(id.value); it != to_.end())
    for (const ConnId c : it->second) out.push_back(route_pos_.at(c.value));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<StripId> StateIndex::send_strips(const MixerState& state, StripId of) {
  std::vector<StripId> out;
  if (!ready(state)) {
    for (const auto& s : state.strips)
      if (s.send_of == of) out.push_back(s.id);
    return out;
  }
  const auto it = sends_.find(of.value);
  if (it == sends_.end()) return out;
  std::vector<std::pair<std::size_t, StripId>> at;
  for (const StripId s : it->second) at.emplace_back(strip_pos_.at(s.value), s);
  // `sends_` keeps the order of the writes. If strip 9 at position 3 became a send before strip 3
  // at position 2, the list holds 9, 3 and this sort gives 3, 9.
  std::sort(at.begin(), at.end());
  for (const auto& [pos, s] : at) out.push_back(s);
  return out;
}

bool StateIndex::anyone_listens(const MixerState& state) {
  // Called only to refresh the index: the listen count also holds when ids repeat, so the answer
  // is ignored.
  ready(state);
  return listening_ > 0;
}

void StateIndex::relisten(const MixerState& state) {
  listening_ = static_cast<std::size_t>(
      std::count_if(state.strips.begin(), state.strips.end(), any_listen));
}

void StateIndex::apply(MixerState& state, const Delta& delta) {
  if (const auto* batch = std::get_if<delta::Batch>(&delta)) {
    for (const auto& part : batch->list) apply(state, part);
    return;
  }
  apply_one(state, delta);
}

void StateIndex::apply_one(MixerState& state, const Delta& delta) {
  const bool known = std::holds_alternative<delta::Strip>(delta) ||
                     std::holds_alternative<delta::Connected>(delta) ||
                     std::holds_alternative<delta::Disconnected>(delta);
  // An unknown kind of delta skips `ready`, so no index is built just to be thrown away. With
  // repeated ids the write may remove the repeat, so the index is forgotten there too.
  if (!known || !ready(state)) {
    proto::apply(state, delta);
    forget();
    return;
  }
  const bool quiet = listening_ == 0;

  if (const auto* d = std::get_if<delta::Strip>(&delta)) {
    const StripId id = d->strip.id;
    const auto at = strip_at(state, id);
    // Copied before the write, which replaces the strip and with it the old `send_of` needed to
    // find the list to clean.
    const std::optional<StripId> was_send = at ? state.strips[*at].send_of : std::nullopt;
    const std::vector<std::size_t> from = routes_from(state, id);
    proto::apply(state, delta, Where{at, &from, quiet});
    // A strip that had a position keeps it; a new one is taken to be the last in the list.
    const std::size_t now = at ? *at : state.strips.size() - 1;
    if (!at) {
      strip_pos_.emplace(id.value, now);
      strips_ = state.strips.size();
    }
    const std::optional<StripId> is_send = state.strips[now].send_of;
    // A strip rewritten with the same `send_of` skips both lines, so it is not filed twice.
    if (at && was_send != is_send && was_send) drop(sends_[was_send->value], id);
    if ((!at || was_send != is_send) && is_send) sends_[is_send->value].push_back(id);
    // Only the written strip can listen where none did; a repair may have cleared others.
    if (quiet) {
      listening_ = any_listen(state.strips[now]) ? 1 : 0;
    } else {
      relisten(state);
    }
    return;
  }

  if (const auto* d = std::get_if<delta::Connected>(&delta)) {
    const Connection& c = d->connection;
    const auto at = route_at(state, c.id);
    const std::optional<Connection> was = at ? std::optional(state.connections[*at]) : std::nullopt;
    proto::apply(state, delta, Where{at, nullptr, quiet});
    if (!at) {
      route_pos_.emplace(c.id.value, state.connections.size() - 1);
      routes_ = state.connections.size();
      link_route(c);
    } else if (was->from != c.from || was->to != c.to) {
      // Unlinking goes by the old copy and linking by the new route; the position stays, as the
      // route was replaced in place.
      unlink_route(c.id, *was);
      link_route(c);
    }
    if (!quiet) relisten(state);
    return;
  }

  const auto& d = std::get<delta::Disconnected>(delta);
  const auto at = route_at(state, d.conn);
  const std::optional<Connection> was = at ? std::optional(state.connections[*at]) : std::nullopt;
  proto::apply(state, delta, Where{at, nullptr, quiet});
  if (!at) return;
  unlink_route(d.conn, *was);
  route_pos_.erase(d.conn.value);
  // Routes behind the gap move up one: with 1 removed from positions 0 to 3, 2 becomes 1 and 3
  // becomes 2. The link lists hold ids and need no shift.
  for (auto& [id, pos] : route_pos_)
    if (pos > *at) --pos;
  routes_ = state.connections.size();
}

}  // namespace proto
