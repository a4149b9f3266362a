#pragma once
// The working record of every change computed as one unit (a strip load, strips added from a
// template, a scene, a seamless switch, an automatic route): a private copy of the state, the
// deltas kept in order, the notices for the user, and the routes that could not be made yet.
// Each step is judged against the copy as the earlier steps left it; a refused step becomes
// one notice and never stops the whole. A part that must succeed or leave no trace (one strip
// of a recall) opens a mark and rewinds to it on refusal: undo records of the kept deltas
// restore the copy, so trying a part costs no copy of the whole state.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/proto/apply/state_index.hpp"
#include "src/proto/apply/undo.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {

// How one command is judged inside a load. Left empty, loads use delta_unchecked and route
// runs delta_for; previews and tests may hand in their own.
using Judge = std::function<Outcome(const MixerState&, const Command&)>;

// A route wanted by a load: the connection's settings (slot, on, pan, width), and the ends.
struct WantedRoute {
  Connection conn;
  Source from;
  Dest to;
};

// A route that could not be made yet, with the label of what it was for.
struct LaterRoute {
  Connection conn;
  Source from;
  Dest to;
  std::string what;
};


// Where a load was when a mark was opened.
struct LoadMark {
  std::size_t steps = 0;
  std::size_t deltas = 0;
  std::size_t notices = 0;
  std::size_t later = 0;
  bool moved = false;  // the enclosing mark's
  undo::Fields fields;
};

struct Load {
  MixerState state;
  std::vector<Delta> deltas;
  std::vector<std::string> notices;
  std::vector<LaterRoute> later;
  Judge judge;  // empty: the real checks
  // Undo records of the deltas kept while a mark is open, oldest first.
  std::vector<undo::Step> steps;
  std::size_t open_marks = 0;
  bool moved = false;  // a delta kept since the innermost mark may make a path later
  // Where the copy's strips and routes are; every write to `state` goes through `take`,
  // and whatever else writes it (assigning it whole) calls `index.forget()`.
  StateIndex index;

  // Opens a mark; every delta kept from here on can be undone.
  LoadMark mark();
  // Puts the load back as it was at the mark (state, deltas, notices, later routes) and
  // closes it.
  void rewind(LoadMark&& mark);
  // Closes the mark and keeps what was done since.
  void settle(const LoadMark& mark);

  // The strips and routes the deltas kept since the mark rewrote, for the latency model to
  // follow; none when one of them did more (added or removed a strip, or anything else).
  // Its route lookup reads this load's index: it holds until the state is rewound.
  std::optional<LatencyChange> change_since(const LoadMark& mark);

  // Looked up through the index; valid until the next write.
  const Strip* strip(StripId id) { return index.strip(state, id); }
  // The routes from a strip (any send) and into it, in list order.
  std::vector<const Connection*> routes_from(StripId id);
  std::vector<const Connection*> routes_to(StripId id);

  // Applies and records a delta that needs no asking.
  void take(const Delta& delta);
  void take(Delta&& delta);

  // The command's arm alone against the working copy (delta_unchecked).
  Outcome ask(const Command& command) const;
  // The full check against the working copy (delta_for).
  Outcome ask_checked(const Command& command) const;

  // Applies and records a delta, notes a refusal as "<what>: <text>", ignores nothing. The
  // kept delta as recorded, valid until the next write; none when nothing was kept.
  const Delta* keep(const Outcome& result, std::string_view what);
  const Delta* keep(Outcome&& result, std::string_view what);
  // Connects `from` to `to`, then gives the new connection conn's slot, on, pan and width.
  void patch(const Connection& conn, const Dest& to, const Source& from, std::string_view what);
  // Turns the routes of `have` into those of `want` with as few commands as possible: every
  // removal first; a route that cannot be made now waits in `later`.
  void sync(Connections have, std::vector<WantedRoute> want, std::string_view what);

  // Every kept delta, in order, as one Batch.
  Delta batch() const;
};

// The same route end: equal destinations; sources of one kind naming the same port, strip
// (whatever its send), solo bus or oscillator.
bool same_source_end(const Source& a, const Source& b);

// The connection with id `id`, the ends, and the settings of `want`.
Connection routed(ConnId id, const Dest& to, const Source& from, const Connection& want);

}  // namespace proto
