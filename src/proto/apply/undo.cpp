/*
 * Records what a delta is about to change and puts it back if the write faults. `apply_or_rewind`
 * saves the small fields, then `write` goes through the delta part by part, recording each part
 * before applying it. After a fault, `rewind` hands the steps to `undo_step` from the newest to
 * the oldest, and `restore` puts the small fields back last. Each position in a step is true only
 * for the state at the time it was recorded, which is why the order matters.
 */
#include "src/proto/apply/undo.hpp"

#include <algorithm>
#include <utility>

#include "src/proto/apply/apply.hpp"

namespace proto::undo {

namespace {

// How many entries of a list carry an id, and where the first one is.
struct Found {
  std::size_t count = 0;
  std::size_t at = 0;
};

template <class T, class Id>
Found find_all(const std::vector<T>& list, const Id& id) {
  Found f;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!(list[i].id == id)) continue;
    // Only the first match sets `at`, while the count goes on, so callers can tell a single entry
    // from a repeated id.
    if (f.count++ == 0) f.at = i;
  }
  return f;
}

bool anyone_listens(const MixerState& state) {
  return std::any_of(state.strips.begin(), state.strips.end(), any_listen);
}

void undo_step(MixerState& state, Step&& step) {
  if (auto* whole = std::get_if<Whole>(&step)) {
    state = std::move(whole->state);
    return;
  }
  // A write that faulted may not have added or erased its entry yet: the list says whether.
  if (auto* strip = std::get_if<StripWas>(&step)) {
    auto& list = state.strips;
    if (strip->was) {
      // An existing strip is replaced in place, so its position holds whether or not the write got
      // that far.
      list[strip->at] = std::move(*strip->was);
    } else if (strip->at < list.size()) {
      // `at` was the list's size before the write. If nothing was appended, it still equals the
      // size and there is nothing to erase.
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(strip->at));
    }
    return;
  }
  auto& route = std::get<RouteWas>(step);
  auto& list = state.connections;
  // May be the end iterator, for instance when the last route was erased; inserting there is
  // valid.
  const auto at = list.begin() + static_cast<std::ptrdiff_t>(route.at);
  if (!route.was) {
    if (route.at < list.size()) list.erase(at);
  } else if (route.erased) {
    // With routes 10, 11, 12 and 11 erased, position 1 holds 12, so 11 goes back in before it. If
    // the fault came before the erase, 11 is still there and a second copy must not be added.
    if (route.at >= list.size() || at->id != route.was->id) list.insert(at, std::move(*route.was));
  } else {
    *at = std::move(*route.was);
  }
}

void write(MixerState& state, const Delta& delta, std::vector<Step>& steps) {
  if (const auto* batch = std::get_if<delta::Batch>(&delta)) {
    for (const auto& part : batch->list) write(state, part, steps);
    return;
  }
  // Recording comes first: it copies the old entry, and if `apply` throws halfway the step is
  // already in the list for `rewind`.
  record(state, delta, steps);
  apply(state, delta);
}

}  // namespace

Fields fields_of(const MixerState& state) {
  // The order must match the members of `Fields`. The two counters have the same type, so swapping
  // them would still compile.
  return Fields{state.next_id, state.next_conn, state.session.dirty, state.solos,
                state.slot_preamps};
}

void restore(MixerState& state, Fields&& fields) {
  state.next_id = fields.next_id;
  state.next_conn = fields.next_conn;
  state.session.dirty = fields.dirty;
  state.solos = std::move(fields.solos);
  state.slot_preamps = std::move(fields.slot_preamps);
}

void record(const MixerState& state, const Delta& delta, std::vector<Step>& steps) {
  if (const auto* d = std::get_if<delta::Strip>(&delta)) {
    const StripId id = d->strip.id;
    const Found strip = find_all(state.strips, id);
    // Where an id repeats or a listen switch is involved, the write may reach strips other than
    // the one named, so single entries are not enough.
    if (strip.count > 1 || any_listen(d->strip) || anyone_listens(state)) {
      steps.push_back(Whole{state});
      return;
    }
    // Routes that follow the strip's tap are rewritten with it.
    for (std::size_t i = 0; i < state.connections.size(); ++i) {
      const auto* from = std::get_if<source::Strip>(&state.connections[i].from);
      if (from && from->id == id) steps.push_back(RouteWas{i, state.connections[i]});
    }
    if (strip.count == 1) {
      steps.push_back(StripWas{strip.at, state.strips[strip.at]});
    } else {
      // No old strip at a position one past the end tells the undo to erase what was appended
      // there.
      steps.push_back(StripWas{state.strips.size(), std::nullopt});
    }
    return;
  }
  if (const auto* d = std::get_if<delta::Connected>(&delta)) {
    const Found route = find_all(state.connections, d->connection.id);
    if (route.count > 1 || anyone_listens(state)) {
      steps.push_back(Whole{state});
      return;
    }
    if (route.count == 1) {
      steps.push_back(RouteWas{route.at, state.connections[route.at]});
    } else {
      steps.push_back(RouteWas{state.connections.size(), std::nullopt});
    }
    return;
  }
  if (const auto* d = std::get_if<delta::Disconnected>(&delta)) {
    const Found route = find_all(state.connections, d->conn);
    if (route.count > 1) {
      steps.push_back(Whole{state});
      return;
    }
    // An id that no route carries adds no step, as there is no entry to put back.
    if (route.count == 1) steps.push_back(RouteWas{route.at, state.connections[route.at], true});
    return;
  }
  steps.push_back(Whole{state});
}

// Must choose the same steps as the overload without an index. `index` has to be in step with
// `state`, and it is not const because a lookup may rebuild it.
void record(const MixerState& state, const Delta& delta, std::vector<Step>& steps,
            StateIndex& index) {
  if (const auto* d = std::get_if<delta::Strip>(&delta)) {
    const StripId id = d->strip.id;
    const std::size_t count = index.strip_count(state, id);
    if (count > 1 || any_listen(d->strip) || index.anyone_listens(state)) {
      steps.push_back(Whole{state});
      return;
    }
    for (const std::size_t i : index.routes_from(state, id))
      steps.push_back(RouteWas{i, state.connections[i]});
    if (count == 1) {
      const std::size_t at = *index.strip_at(state, id);
      steps.push_back(StripWas{at, state.strips[at]});
    } else {
      steps.push_back(StripWas{state.strips.size(), std::nullopt});
    }
    return;
  }
  if (const auto* d = std::get_if<delta::Connected>(&delta)) {
    const std::size_t count = index.route_count(state, d->connection.id);
    if (count > 1 || index.anyone_listens(state)) {
      steps.push_back(Whole{state});
      return;
    }
    if (count == 1) {
      const std::size_t at = *index.route_at(state, d->connection.id);
      steps.push_back(RouteWas{at, state.connections[at]});
    } else {
      steps.push_back(RouteWas{state.connections.size(), std::nullopt});
    }
    return;
  }
  if (const auto* d = std::get_if<delta::Disconnected>(&delta)) {
    const std::size_t count = index.route_count(state, d->conn);
    if (count > 1) {
      steps.push_back(Whole{state});
      return;
    }
    if (count == 1) {
      const std::size_t at = *index.route_at(state, d->conn);
      steps.push_back(RouteWas{at, state.connections[at], true});
    }
    return;
  }
  steps.push_back(Whole{state});
}

// A caller can note `steps.size()` before some work and pass it as `from` to undo just that work.
// Replacing an entry leaves the list sizes alone, so a `StateIndex` on this state cannot notice
// the rewind by itself.
void rewind(MixerState& state, std::vector<Step>& steps, std::size_t from) {
  while (steps.size() > from) {
    undo_step(state, std::move(steps.back()));
    steps.pop_back();
  }
}

void apply_or_rewind(MixerState& state, const Delta& delta) {
  Fields fields = fields_of(state);
  std::vector<Step> steps;
  try {
    write(state, delta, steps);
  } catch (...) {
    rewind(state, steps, 0);
    // Comes after the rewind because a `Whole` recorded midway through a batch brings back the
    // small fields of that moment, not those from before the first part.
    restore(state, std::move(fields));
    throw;
  }
}

}  // namespace proto::undo
