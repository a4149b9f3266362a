// Whether a delta can make some path later, so that the budgets must be tested again.

#include <algorithm>

#include "src/proto/rules/latency_moves.hpp"

namespace proto {

namespace {

// Slots are compared by position, so the same inserts in another order count as different.
bool same_slots(const Inserts& a, const Inserts& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].has_value() != b[i].has_value()) return false;
    // The check above leaves both slots filled or both empty, so testing `a[i]` alone is enough
    // before `*b[i]` is read.
    if (a[i] && !a[i]->same(*b[i])) return false;
  }
  return true;
}

// True when at least one route leaves this strip through a Pre send with `tap_follows` set; only
// then does strip_moves count a changed `send_tap`.
bool follows_tap(const MixerState& state, StripId id) {
  return std::any_of(state.connections.begin(), state.connections.end(), [&](const Connection& c) {
    const auto* from = std::get_if<source::Strip>(&c.from);
    if (!from || from->id != id) return false;
    const auto* pre = std::get_if<send::Pre>(&from->send);
    return pre && pre->tap_follows;
  });
}

bool strip_moves(const MixerState& state, const Strip& after, const Strip* found) {
  // A strip not yet in the state counts as no move, the opposite of connection_moves, where a
  // missing route counts as one.
  if (!found) return false;
  const Strip& before = *found;
  if (!same_slots(before.inserts, after.inserts)) return true;
  if (before.plugin_block != after.plugin_block || before.order != after.order) return true;
  if (before.late != after.late) return true;
  return before.send_tap != after.send_tap && follows_tap(state, after.id);
}

// Gives nothing both for a source that is no strip and for a strip send other than Pre.
// connection_moves can compare the results directly because it has already matched the kinds of
// source.
std::optional<Tap> tap_of(const Source& s) {
  const auto* st = std::get_if<source::Strip>(&s);
  if (!st) return std::nullopt;
  if (const auto* pre = std::get_if<send::Pre>(&st->send)) return pre->tap;
  return std::nullopt;
}

// Any change of where a strip's send is tapped counts, taking the tap away included: a
// send moved from before the chain to after it gets later just the same.
bool connection_moves(const Connection& after, const Connection* it) {
  if (!it) return true;
  const Connection& before = *it;
  const auto* from_a = std::get_if<source::Strip>(&before.from);
  const auto* from_b = std::get_if<source::Strip>(&after.from);
  // Past this test both pointers are set or both are null, which is what lets the next line read
  // `from_b` after checking only `from_a`. The destination pair below works the same way.
  if ((from_a == nullptr) != (from_b == nullptr)) return true;
  if (from_a && from_a->id != from_b->id) return true;
  const auto* to_a = std::get_if<dest::Strip>(&before.to);
  const auto* to_b = std::get_if<dest::Strip>(&after.to);
  if ((to_a == nullptr) != (to_b == nullptr)) return true;
  if (to_a && to_a->id != to_b->id) return true;
  return tap_of(before.from) != tap_of(after.from);
}

bool groups_move(const MixerState& state, const std::vector<DelayGroup>& after) {
  // Groups are paired by position; equal sizes keep both indexes in range below.
  if (after.size() != state.groups.size()) return true;
  for (std::size_t i = 0; i < after.size(); ++i)
    if (!(after[i].budget == state.groups[i].budget) || after[i].outputs != state.groups[i].outputs)
      return true;
  return false;
}

// Links are paired by id, not position, so merely reordering the list is no move.
bool links_move(const MixerState& state, const std::vector<LinkConfig>& after) {
  for (const auto& l : after)
    for (const auto& old : state.links)
      if (old.id == l.id && (old.leeway != l.leeway || old.auto_ != l.auto_)) return true;
  return false;
}

}  // namespace

bool moves_latency(const MixerState& state, const Delta& delta) {
  if (const auto* d = std::get_if<delta::Strip>(&delta))
    return strip_moves(state, d->strip, find_strip(state.strips, d->strip.id));
  if (const auto* d = std::get_if<delta::Connected>(&delta)) {
    const auto it = std::find_if(state.connections.begin(), state.connections.end(),
                                 [&](const Connection& c) { return c.id == d->connection.id; });
    // A route not found is passed as null, which connection_moves answers with true.
    return connection_moves(d->connection, it == state.connections.end() ? nullptr : &*it);
  }
  // Each entry is tested against the same `state`, without the entries before it applied; nested
  // batches recurse.
  if (const auto* d = std::get_if<delta::Batch>(&delta))
    return std::any_of(d->list.begin(), d->list.end(),
                       [&](const Delta& e) { return moves_latency(state, e); });
  if (std::holds_alternative<delta::Budget>(delta)) return true;
  if (const auto* d = std::get_if<delta::Limiter>(&delta)) {
    if (d->number == 0) return d->limiter.look_ms != state.limiter.look_ms;
    // Number 0 is the state's own limiter and n is `groups[n - 1]`: with two groups, 2 reads
    // `groups[1]` and 3 returns false here, before the index is used.
    if (d->number > state.groups.size()) return false;
    return d->limiter.look_ms != state.groups[d->number - 1].limiter.look_ms;
  }
  if (const auto* d = std::get_if<delta::Groups>(&delta)) return groups_move(state, d->groups);
  if (const auto* d = std::get_if<delta::Links>(&delta)) return links_move(state, d->links);
  return false;
}

bool moves_latency_at(const MixerState& state, const Delta& delta, const Strip* strip,
                      const Connection* route) {
  if (const auto* d = std::get_if<delta::Strip>(&delta)) return strip_moves(state, d->strip, strip);
  if (const auto* d = std::get_if<delta::Connected>(&delta))
    return connection_moves(d->connection, route);
  // A batch also lands here, so its entries are looked up afresh and `strip` and `route` go
  // unused.
  return moves_latency(state, delta);
}

}  // namespace proto
