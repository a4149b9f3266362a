#pragma once
// Automatic template routes: the routes templates ask for between the strips made from them,
// made as ordinary Connect commands on a working copy, and the shared send strips that carry
// every route of a strip into the strips of one template.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/recall/load_work.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {

// From strip, to strip.
using AutoRoute = std::pair<StripId, StripId>;

struct SharedMove {
  ConnId conn;
  StripId from;
  std::uint32_t template_id = 0;
  bool operator==(const SharedMove&) const = default;
};

// The kept deltas as one Batch, and the refusals met.
struct RoutesResult {
  Delta batch;
  std::vector<std::string> refusals;
};

// The routes the templates ask for between strip `a` and the ordinary strips of the console,
// without those already linked.
std::vector<AutoRoute> auto_routes_for(const MixerState& state, StripId a);

// Makes one route on the working copy, moving it onto a shared send strip where asked.
void run_route(Load& load, StripId from, StripId to);

// The template through whose shared send strip a route from `a` to `b` goes, if any.
std::optional<std::uint32_t> shared_route(const MixerState& state, StripId a, StripId b);

// The send strip of `a` that already routes to a strip of template `tmpl`.
std::optional<StripId> shared_strip(const MixerState& state, StripId a, std::uint32_t tmpl);

// On the load's copy: moves the send `conn` of `strip` onto the strip's shared send strip for
// template `tmpl`, or gives it a send strip of its own when there is none yet. A refusal is
// one notice labelled "a shared send strip".
void send_through(Load& load, ConnId conn, StripId strip, std::uint32_t tmpl);

// The existing routes of the strips that belong on a shared send strip.
std::vector<SharedMove> shared_moves(const MixerState& state, std::span<const StripId> strips,
                                     bool from_only);

// Every route of one strip, both directions.
RoutesResult auto_routes(const MixerState& state, StripId a, const Judge& judge = {});
// The outgoing routes of one strip, after regrouping its sends onto shared send strips.
RoutesResult auto_routes_out(const MixerState& state, StripId a, const Judge& judge = {});
// The routes of several strips, each seeing those made for the ones before it.
RoutesResult apply_routes(const MixerState& state, std::span<const StripId> strips,
                          const Judge& judge = {});

// Whether a refused command has a way out: a budget fix or a quick fix.
bool has_way_out(const MixerState& state, const Command& command);

}  // namespace proto
