#pragma once
// The working record of every change computed as one unit (a strip load, strips added from a
// template, a scene, a seamless switch, an automatic route): a private copy of the state, the
// deltas kept in order, the notices for the user, and the routes that could not be made yet.
// Each step is judged against the copy as the earlier steps left it; a refused step becomes
// one notice and never stops the whole.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/check.hpp"
#include "src/proto/command.hpp"
#include "src/proto/connection.hpp"
#include "src/proto/delta.hpp"
#include "src/proto/state.hpp"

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

struct Load {
  MixerState state;
  std::vector<Delta> deltas;
  std::vector<std::string> notices;
  std::vector<LaterRoute> later;
  Judge judge;  // empty: the real checks

  // The command's arm alone against the working copy (delta_unchecked).
  Outcome ask(const Command& command) const;
  // The full check against the working copy (delta_for).
  Outcome ask_checked(const Command& command) const;

  // Applies and records a delta, notes a refusal as "<what>: <text>", ignores nothing.
  std::optional<Delta> keep(const Outcome& result, std::string_view what);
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
