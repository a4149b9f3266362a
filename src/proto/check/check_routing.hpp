#pragma once
// The routing checks the command arms share: connection ids, loop and solo-loop guards,
// strips that run late, send-strip rules, clearing an output before a new route takes it,
// the ports behind an input slot, and sends and stages that follow a change of input gain.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/proto/check/check.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/routing/port.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/serde/api.hpp"
#include "strip-dsp/src/params.hpp"

namespace proto {

// The first route into the strip: a send strip's feed.
const Connection* feed_of(std::span<const Connection> connections, StripId strip);

// A Pre or Post send's level; a Group send counts as 0 dB.
float send_level(const Send& send);

// Same variant and: the same port for hardware, the same strip id (sends not compared), the
// same bus or oscillator number.
bool same_source(const Source& a, const Source& b);
bool same_dest(const Dest& a, const Dest& b);

// A hardware output's label as the routing refusals show it.
std::string out_label(const MixerState& state, const HwPort& port);

// The first of `count` consecutive new connection ids, starting at `next_conn`; "no more
// connection ids in this session" when they would pass 4294967294.
serde::Result<ConnId> conn_ids(std::uint32_t next_conn, std::uint64_t count);

// The connection with this id, or "that output no longer exists".
serde::Result<const Connection*> conn(std::span<const Connection> connections, ConnId id);

// Why a route from strip `from` into strip `to` would close a loop.
std::string loop_why(std::span<const Strip> strips, StripId from, StripId to);

// Why a solo bus must not feed strip `to`: a soloed strip or a bus's follow strip would
// hear it.
std::optional<std::string> solo_loop(const MixerState& state, StripId to);

// Why a strip that runs late (or a send strip of a channel that does) must not play out of
// a hardware port; other sources and strip destinations always pass.
std::optional<std::string> late_output(const MixerState& state, const Source& from, const Dest& to);

// Feeds of send strips are at unity and outputs of send strips are post-fader; changes
// the route's send in place when its source is a strip.
void send_strip_rules(std::span<const Strip> strips, Connection& route);

// Whether some route into `to` comes from `from` or from one of its send strips.
bool sends_into(const MixerState& state, StripId from, StripId to);

// The state without the routes that use the hardware output `to` (nothing to clear for a
// strip destination) and, with `skip`, without the route `except` either.
MixerState output_cleared(const MixerState& state, const Dest& to, bool skip, ConnId except);

// The deltas that free the output `to` for a route from `source_strip` (none when the
// source is not a strip): the displaced users, then the send strips left with no output.
std::vector<Delta> clearing_output(const MixerState& state, const Dest& to, bool skip,
                                   ConnId except, std::optional<StripId> source_strip);

// The mono hardware ports patched into one input slot of a strip.
std::vector<HwPort> slot_ports(std::span<const Connection> connections, StripId strip,
                               InputSlot slot);

// The checks of a new route from `from` into `to`: a Connected delta or a refusal.
Outcome connect_outcome(const MixerState& state, const Source& from, const Dest& to);

// New settings for an existing route (the route's id names it): nothing when it is gone.
Outcome set_connection_outcome(const MixerState& state, const Connection& given);

// The send levels of strip `strip` moved against a gain change of `gain_db`, as Connected
// deltas in route order; notes sends that hit the top of their range.
std::vector<Delta> follow_sends(const MixerState& state, const Strip& strip,
                                std::vector<std::string>& notes, double gain_db);

// The thresholds and saturation of a copy of the strip's section moved with a gain change
// of `gain_db`, except stages a control strip shares; notes values cut at their limits.
void follow_stages(std::span<const Strip> strips, const Strip& strip,
                   strip_dsp::params::Section& section, std::vector<std::string>& notes,
                   double gain_db);

}  // namespace proto
