// Routing and patching: making, replacing and removing routes, and a strip's input trims
// and gain mode, with the loop, solo-loop, late-strip and output-use checks they share.

#include "src/proto/check/check_routing.hpp"

#include <algorithm>
#include <utility>

#include "src/proto/check/check_arms.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/port_query.hpp"
#include "src/proto/rules/send_repair.hpp"
#include "src/proto/rules/signal_flow.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

namespace {

// The strip a source names, if it is a strip.
std::optional<StripId> strip_id(const Source& from) {
  if (const auto* s = std::get_if<source::Strip>(&from)) return s->id;
  return std::nullopt;
}
// Empty for any destination that is not a strip, so callers can compare the result directly with a
// strip id.
std::optional<StripId> strip_id(const Dest& to) {
  if (const auto* s = std::get_if<dest::Strip>(&to)) return s->id;
  return std::nullopt;
}
std::optional<HwPort> port_of(const Dest& to) {
  if (const auto* h = std::get_if<dest::Hw>(&to)) return h->port;
  return std::nullopt;
}

// False when the destination is not a strip or its strip can't be found, so a dangling id never
// counts as a send strip.
bool is_send_strip(const MixerState& state, const Dest& to) {
  const auto id = strip_id(to);
  const Strip* s = id ? find_strip(state.strips, *id) : nullptr;
  return s && s->is_send();
}

// A Pre send that follows the strip's own tap takes it now.
void follow_tap(const MixerState& state, Source& from) {
  // Three cases leave the source untouched: not a strip, a send other than Pre, and a Pre whose
  // tap was fixed by hand. A strip that can't be found keeps the tap already stored.
  auto* s = std::get_if<source::Strip>(&from);
  if (!s) return;
  auto* pre = std::get_if<send::Pre>(&s->send);
  if (!pre || !pre->tap_follows) return;
  if (const Strip* strip = find_strip(state.strips, s->id)) pre->tap = strip->send_tap;
}

// The route a Connected outcome carries, if that is what it is.
const Connection* connected_in(const Outcome& out) {
  // The delta may only be read once has_delta says there is one. A refusal, an empty outcome or
  // another kind of delta, such as a Batch, gives null.
  if (!out.has_delta()) return nullptr;
  const auto* c = std::get_if<delta::Connected>(&out.delta());
  return c ? &c->connection : nullptr;
}

// Why the source cannot feed anything: an overlong device id, a bus or oscillator that does
// not exist, a send level that is not a number. Repairs the send in place.
std::optional<std::string> source_refusal(const MixerState& state, Source& from) {
  if (const auto* h = std::get_if<source::Hw>(&from); h && h->port.device.size() > kDeviceIdBytes)
    return "that device id is too long";
  // The bound is inclusive: with two entries in solo_buses, bus 2 still passes and bus 3 is
  // refused, unless kLastSoloBus is lower.
  if (const auto* b = std::get_if<source::Solo>(&from);
      b && b->bus > std::min<std::size_t>(kLastSoloBus, state.solo_buses.size()))
    return "no such solo bus";
  // Oscillators are numbered from zero here, so with four of them 3 is the last that passes.
  if (const auto* o = std::get_if<source::Osc>(&from); o && o->number >= state.oscs.size())
    return "no such oscillator";
  // The checked send is written back into the caller's source, so callers pass a copy they own and
  // go on with that copy afterwards.
  if (auto* s = std::get_if<source::Strip>(&from)) {
    auto send = sane_send(s->send);
    if (!send) return std::move(send.error());
    s->send = std::move(*send);
  }
  return std::nullopt;
}

}  // namespace

// Gives the first route into the strip in list order. The pointer refers into the span's storage,
// so it must not outlive the list or survive a change to it.
const Connection* feed_of(std::span<const Connection> connections, StripId strip) {
  for (const auto& c : connections)
    if (strip_id(c.to) == strip) return &c;
  return nullptr;
}

// A send that is neither Pre nor Post has no level of its own and counts as 0 dB.
float send_level(const Send& send) {
  if (const auto* p = std::get_if<send::Pre>(&send)) return p->level_db;
  if (const auto* p = std::get_if<send::Post>(&send)) return p->level_db;
  return 0.0f;
}

// Strips match by id alone, whatever their sends: a Pre at -10 dB and a Post at 0 dB from one
// strip are the same source, so a second route to the same place is a duplicate. Other sources
// must be equal in full. The index test comes first because std::get would throw on a different
// alternative.
bool same_source(const Source& a, const Source& b) {
  if (a.index() != b.index()) return false;
  if (const auto* s = std::get_if<source::Strip>(&a)) return s->id == std::get<source::Strip>(b).id;
  return a == b;
}

bool same_dest(const Dest& a, const Dest& b) {
  return a == b;
}

std::string out_label(const MixerState& state, const HwPort& port) {
  return port_label(naming_of(state), "Out", port);
}

// Checks room for count new ids and returns the first of them. The sum is made in 64 bits, since a
// next_conn near the 32-bit top would otherwise wrap to a small number and pass. The value after
// the last id must also stay below kNoConnId.
serde::Result<ConnId> conn_ids(std::uint32_t next_conn, std::uint64_t count) {
  if (std::uint64_t{next_conn} + count >= kNoConnId)
    return tl::unexpected(std::string("no more connection ids in this session"));
  return ConnId{next_conn};
}

// The pointer refers into the given list, so it is valid only while that list is unchanged.
serde::Result<const Connection*> conn(std::span<const Connection> connections, ConnId id) {
  for (const auto& c : connections)
    if (c.id == id) return &c;
  return tl::unexpected(std::string("that output no longer exists"));
}

std::string loop_why(std::span<const Strip> strips, StripId from, StripId to) {
  if (from == to) return "that would make a feedback loop";
  // The fallback name is needed because connect_outcome tests for loops before it tests that both
  // strips exist.
  const auto name = [&](StripId id) {
    const Strip* s = find_strip(strips, id);
    return s ? s->name : std::string("That strip");
  };
  return "that would make a feedback loop: " + name(to) + " already feeds " + name(from);
}

// Looks at what lies downstream of the strip about to receive a solo bus. If a soloed strip or one
// that a bus follows is there, the bus would be fed with its own sound. Both the main solo state
// and each extra bus are tested.
std::optional<std::string> solo_loop(const MixerState& state, StripId to) {
  const StripId start[] = {to};
  const StripSet down = downstream(state, start);
  if (std::any_of(state.solos.begin(), state.solos.end(),
                  [&](StripId s) { return down.contains(s); }))
    return "a soloed strip would hear the Solo bus: clear solos first";
  const auto follows = [&](const SoloBus& bus) { return bus.follow && down.contains(*bus.follow); };
  if (follows(state.solo) || std::any_of(state.solo_buses.begin(), state.solo_buses.end(), follows))
    return "a solo bus follows that strip: it would hear itself";
  return std::nullopt;
}

// Refuses only when two things hold: the source runs late, and the destination is a hardware port.
// A late strip routed into another strip passes.
std::optional<std::string> late_output(const MixerState& state, const Source& from,
                                       const Dest& to) {
  const auto id = strip_id(from);
  if (!id) return std::nullopt;
  const auto runs_late = [](const Strip* s) {
    return s && !std::holds_alternative<late::Off>(s->late);
  };
  const Strip* s = find_strip(state.strips, *id);
  if (!runs_late(s)) {
    // A send strip that is not late itself still counts as late when its channel is. From here on
    // s is the channel, so the message names the strip whose setting has to change.
    const Strip* channel = s && s->send_of ? find_strip(state.strips, *s->send_of) : nullptr;
    if (!runs_late(channel)) return std::nullopt;
    s = channel;
  }
  const auto port = port_of(to);
  if (!port) return std::nullopt;
  return s->name + " runs late, so it can't play out of " + out_label(state, *port) +
         ": set its Run Late (Edit › Input) to Off first, or route it through a mix";
}

// Settles the send of a route that touches a send strip, changing it in place. The destination is
// tested first, so a route into a send strip never reaches the rule for routes out of one.
void send_strip_rules(std::span<const Strip> strips, Connection& route) {
  auto* from = std::get_if<source::Strip>(&route.from);
  if (!from) return;
  const auto to = strip_id(route.to);
  const Strip* dest = to ? find_strip(strips, *to) : nullptr;
  if (dest && dest->is_send()) {
    // The feed of a send strip runs at 0 dB. A Pre keeps its tap and loses only its level;
    // anything else becomes a Post at 0 dB.
    if (auto* pre = std::get_if<send::Pre>(&from->send)) {
      pre->level_db = 0.0f;
    } else {
      from->send = send::Post{0.0f};
    }
    return;
  }
  const Strip* source = find_strip(strips, from->id);
  if (!source || !source->is_send()) return;
  // A route out of a send strip becomes Post with its level kept: Pre at -12 dB turns into Post at
  // -12 dB, and a Group send into Post at 0 dB.
  from->send = send::Post{send_level(from->send)};
}

// True for a direct route, and also when the route starts at a send strip belonging to from, so a
// channel that reaches the strip through its send counts as connected.
bool sends_into(const MixerState& state, StripId from, StripId to) {
  return std::any_of(state.connections.begin(), state.connections.end(), [&](const Connection& c) {
    const auto src = strip_id(c.from);
    if (strip_id(c.to) != to || !src) return false;
    if (*src == from) return true;
    const Strip* s = find_strip(state.strips, *src);
    return s && s->send_of == from;
  });
}

// Builds a trial copy of the state with the users of the output taken away, so connect_outcome can
// judge a new route as if the output were free. The real changes come from clearing_output. Strips
// are left in place here; only routes go.
MixerState output_cleared(const MixerState& state, const Dest& to, bool skip, ConnId except) {
  MixerState out = state;
  const auto skipped = skip ? std::optional<ConnId>(except) : std::nullopt;
  std::vector<ConnId> gone;
  for (const Connection* c : output_users(state.connections, port_of(to), skipped))
    gone.push_back(c->id);
  // The excepted route is left out of the users list but still removed from the copy: it is the
  // route being replaced, and it must not count against its successor.
  if (skip) gone.push_back(except);
  std::erase_if(out.connections, [&](const Connection& c) {
    return std::find(gone.begin(), gone.end(), c.id) != gone.end();
  });
  return out;
}

// Lists the deltas that free the output in the real state. The excepted route gets no delta here,
// because the caller disconnects it itself.
std::vector<Delta> clearing_output(const MixerState& state, const Dest& to, bool skip,
                                   ConnId except, std::optional<StripId> source_strip) {
  const auto port = port_of(to);
  const auto skipped = skip ? std::optional<ConnId>(except) : std::nullopt;
  const std::vector<StripId> empty = strips_left_empty(state, port, skipped, source_strip);
  std::vector<Delta> out;
  for (const Connection* c : output_users(state.connections, port, skipped)) {
    const auto src = strip_id(c->from);
    // A route whose strip is about to be removed gets no Disconnected of its own; the StripRemoved
    // added below stands for it.
    if (!src || std::find(empty.begin(), empty.end(), *src) == empty.end())
      out.emplace_back(delta::Disconnected{c->id});
  }
  for (const StripId s : empty) out.emplace_back(delta::StripRemoved{s});
  return out;
}

// Splits the port feeding a slot into mono ports: stereo on channel 3 gives channels 3 and 4. The
// result is empty when the slot has no route or its source is not hardware.
std::vector<HwPort> slot_ports(std::span<const Connection> connections, StripId strip,
                               InputSlot slot) {
  for (const auto& c : connections) {
    if (strip_id(c.to) != strip || c.slot != slot) continue;
    const auto* hw = std::get_if<source::Hw>(&c.from);
    if (!hw) return {};
    std::vector<HwPort> ports{HwPort{hw->port.device, hw->port.channel, Width::Mono}};
    // A stereo port on the highest 16-bit channel gives one port only, since adding one would wrap
    // to channel 0.
    if (hw->port.width == Width::Stereo && hw->port.channel < UINT16_MAX)
      ports.push_back(
          HwPort{hw->port.device, static_cast<std::uint16_t>(hw->port.channel + 1), Width::Mono});
    return ports;
  }
  return {};
}

// Decides whether a new route may be made and returns it as Connected, without touching the state.
// The order of the tests sets which reason the user sees when several apply. The source is copied
// because its send may be repaired on the way.
Outcome connect_outcome(const MixerState& state, const Source& given_from, const Dest& to) {
  Source from = given_from;
  const auto src = strip_id(from);
  const auto dst = strip_id(to);
  const Strip* src_strip = src ? find_strip(state.strips, *src) : nullptr;
  const Strip* dst_strip = dst ? find_strip(state.strips, *dst) : nullptr;

  for (const Strip* s : {src_strip, dst_strip})
    if (s && (s->is_editor() || s->is_control()))
      return refuse(no_audio_why(s->is_control(), "is patched nowhere"));
  const auto* hw_from = std::get_if<source::Hw>(&from);
  const auto port = port_of(to);
  if ((hw_from && hw_from->port.device.size() > kDeviceIdBytes) ||
      (port && port->device.size() > kDeviceIdBytes))
    return refuse("that device id is too long");
  if (auto bad = source_refusal(state, from)) return refuse(std::move(*bad));
  // The id is only looked up here; next_conn does not move, so asking again on the same state
  // gives the same id.
  const auto id = conn_ids(state.next_conn, 1);
  if (!id) return refuse(id.error());
  if (port && !src) return refuse("patch hardware through a strip");
  // Tests the opposite direction: if B already feeds A, directly or through others, then A into B
  // is refused with "B already feeds A".
  if (src && dst && (*src == *dst || reaches(state, *dst, *src)))
    return refuse(loop_why(state.strips, *src, *dst));
  if ((src && !src_strip) || (dst && !dst_strip)) return refuse("that strip no longer exists");
  if (auto bad = late_output(state, from, to)) return refuse(std::move(*bad));
  if (dst) {
    // A strip that carries a solo bus's sound is as risky as the bus itself, so fed_by_solo widens
    // the test beyond direct bus sources.
    const bool from_solo =
        std::holds_alternative<source::Solo>(from) || (src && fed_by_solo(state).contains(*src));
    if (from_solo)
      if (auto bad = solo_loop(state, *dst)) return refuse(std::move(*bad));
  }
  if (std::any_of(state.connections.begin(), state.connections.end(), [&](const Connection& c) {
        return same_source(c.from, from) && same_dest(c.to, to);
      }))
    return refuse("already connected");
  // A hardware output has one user at a time. Callers that mean to take over an output pass in a
  // state already cleared by output_cleared.
  if (port) {
    const auto users = output_users(state.connections, port);
    if (!users.empty()) {
      const auto user = strip_id(users.front()->from);
      const Strip* s = user ? find_strip(state.strips, *user) : nullptr;
      return refuse(out_label(state, *port) + " is in use by " +
                    (s ? s->name : std::string("another strip")));
    }
  }
  // The source must be the very channel the send strip belongs to, and there must be no feed yet.
  // A hardware source has no strip id and so fails against a channel.
  if (dst_strip && dst_strip->is_send() &&
      (src != dst_strip->send_of || feed_of(state.connections, *dst)))
    return refuse(
        "a send strip takes only its channel's output: a strip with several inputs is a bus");

  Connection made{*id, std::move(from), to};
  // Both steps need the finished route: the tap comes from the source strip's current setting, and
  // the send rules look at both ends.
  follow_tap(state, made.from);
  send_strip_rules(state.strips, made);
  return delta::Connected{std::move(made)};
}

// Applies edited settings to an existing route. The id and destination come from the stored route,
// never from the request, so an edit can't move a route elsewhere. An unknown id gives an empty
// outcome, not a refusal.
Outcome set_connection_outcome(const MixerState& state, const Connection& given) {
  const auto found = conn(state.connections, given.id);
  if (!found) return {};
  const Connection& current = **found;

  Connection next;
  next.id = current.id;
  const auto* now = std::get_if<source::Strip>(&current.from);
  const auto* asked = std::get_if<source::Strip>(&given.from);
  if (now && asked) {
    auto send = sane_send(asked->send);
    if (!send) return refuse(std::move(send.error()));
    // The strip id is the stored one and only the send is taken from the request, since a new
    // source strip would need the loop tests in connect_outcome.
    next.from = source::Strip{now->id, std::move(*send)};
  } else if (!now && !asked) {
    // Only the route's settings change here: another port, bus or oscillator must still be
    // one that can feed something.
    next.from = given.from;
    if (auto bad = source_refusal(state, next.from)) return refuse(std::move(*bad));
    // A route that turns into a solo bus's must not let a soloed strip hear the bus.
    const auto into = strip_id(current.to);
    // Tested only when the route becomes a solo route. One that already carried a solo bus and
    // merely changes its bus number is not tested again.
    if (into && std::holds_alternative<source::Solo>(next.from) &&
        !std::holds_alternative<source::Solo>(current.from))
      if (auto bad = solo_loop(state, *into)) return refuse(std::move(*bad));
  } else {
    // Turning a strip route into a port route or back would skip the loop guards of Connect.
    next.from = current.from;
  }

  const auto dst = strip_id(current.to);
  const Strip* dst_strip = dst ? find_strip(state.strips, *dst) : nullptr;
  // A slot makes sense only on an input of an ordinary strip, so it is dropped for other
  // destinations and for send strips.
  if (given.slot && dst && !(dst_strip && dst_strip->is_send())) next.slot = given.slot;
  next.to = current.to;
  next.on = given.on;
  auto pan = finite_in(given.pan, "pan", kPanMin, kPanMax);
  if (!pan) return refuse(std::move(pan.error()));
  auto width = finite_in(given.width, "width", kRouteWidthMin, kRouteWidthMax);
  if (!width) return refuse(std::move(width.error()));
  next.pan = *pan;
  next.width = *width;

  follow_tap(state, next.from);
  send_strip_rules(state.strips, next);
  // Runs after send_strip_rules, which can turn a Group send into Post: such a route keeps its
  // pan, and only one that is still Group is centred.
  if (const auto* s = std::get_if<source::Strip>(&next.from);
      s && std::holds_alternative<send::Group>(s->send))
    next.pan = 0.0f;

  // A slot on a strip belongs to one route. If another route holds it, that route stays connected
  // without a slot, and both changes go out in one batch with the release first. Both reuse
  // existing ids.
  if (next.slot) {
    for (const auto& other : state.connections) {
      if (other.id == next.id || !same_dest(other.to, next.to) || other.slot != next.slot) continue;
      Connection freed = other;
      freed.slot.reset();
      delta::Batch batch;
      batch.list.emplace_back(delta::Connected{std::move(freed)});
      batch.list.emplace_back(delta::Connected{std::move(next)});
      return batch;
    }
  }
  return delta::Connected{std::move(next)};
}

Outcome arm(const MixerState& state, const cmd::Connect& c) {
  return connect_outcome(state, c.from, c.to);
}

// Puts a source into one input slot of a strip, or empties the slot when no source is given.
// Emptying an already empty slot changes nothing.
Outcome arm(const MixerState& state, const cmd::PatchSlot& c) {
  const Strip* strip = find_strip(state.strips, c.strip);
  if (!strip) return {};
  if (strip->is_send()) return refuse("a send strip has one feed: its channel's output");
  const auto into = [&](const Connection& r) { return strip_id(r.to) == c.strip; };
  const auto old = std::find_if(state.connections.begin(), state.connections.end(),
                                [&](const Connection& r) { return into(r) && r.slot == c.slot; });
  const bool has_old = old != state.connections.end();
  if (!c.from) {
    if (!has_old) return {};
    return delta::Disconnected{old->id};
  }

  Connection moved;
  const auto same =
      std::find_if(state.connections.begin(), state.connections.end(),
                   [&](const Connection& r) { return into(r) && same_source(r.from, *c.from); });
  // The source already feeds this strip, so its route is moved to the slot with its id and
  // settings. Asking connect_outcome for it would be refused as already connected.
  if (same != state.connections.end()) {
    if (same->slot == c.slot) return {};
    moved = *same;
    // A send at or below the floor level is switched to Group, so the source doesn't arrive in the
    // slot turned all the way down.
    if (auto* s = std::get_if<source::Strip>(&moved.from);
        s && !std::holds_alternative<send::Group>(s->send) && send_level(s->send) <= kSendFloorDb)
      s->send = send::Group{};
  } else {
    const Outcome made = connect_outcome(state, *c.from, dest::Strip{c.strip});
    if (made.refused()) return made;
    const Connection* route = connected_in(made);
    if (!route) return {};
    moved = *route;
  }
  moved.slot = c.slot;
  if (!has_old) return delta::Connected{std::move(moved)};
  // The slot's former route goes first, so two routes never hold the slot at once.
  delta::Batch batch;
  batch.list.emplace_back(delta::Disconnected{old->id});
  batch.list.emplace_back(delta::Connected{std::move(moved)});
  return batch;
}

Outcome arm(const MixerState& state, const cmd::ReplaceInput& c) {
  const auto old = conn(state.connections, c.old);
  if (!old) return {};
  // The old route is still in the state during this test, so choosing the same source again is
  // refused as already connected.
  const Outcome made = connect_outcome(state, c.from, (*old)->to);
  if (made.refused()) return made;
  const Connection* route = connected_in(made);
  if (!route) return {};
  Connection next = *route;
  // A route that was switched off stays off with its new source.
  next.on = (*old)->on;
  delta::Batch batch;
  batch.list.emplace_back(delta::Disconnected{c.old});
  batch.list.emplace_back(delta::Connected{std::move(next)});
  return batch;
}

Outcome arm(const MixerState& state, const cmd::ReplaceOutput& c) {
  const auto found = conn(state.connections, c.old);
  if (!found) return {};
  const Connection& old = **found;
  if (old.to == c.to) return {};
  // The trial state lacks both the old route and the users of the new output, so neither can cause
  // a refusal. The deltas below are worked out from the real state.
  const MixerState cleared = output_cleared(state, c.to, true, old.id);
  const Outcome made = connect_outcome(cleared, old.from, c.to);
  if (made.refused()) return made;
  const Connection* route = connected_in(made);
  if (!route) return {};
  Connection next = *route;
  // connect_outcome makes a route with default settings, so those of the old route are copied
  // over.
  next.on = old.on;
  next.pan = old.pan;
  next.width = old.width;
  delta::Batch batch;
  batch.list.emplace_back(delta::Disconnected{old.id});
  // The output is freed before the new route is added, and the source strip is passed along
  // because it is about to gain a route.
  for (auto& d : clearing_output(state, c.to, true, old.id, strip_id(old.from)))
    batch.list.push_back(std::move(d));
  batch.list.emplace_back(delta::Connected{std::move(next)});
  return batch;
}

Outcome arm(const MixerState& state, const cmd::TakeOutput& c) {
  const auto src = strip_id(c.from);
  const auto dst = strip_id(c.to);
  // Has to look at the real state: output_cleared would drop the source's own route, and the same
  // connection would then be made afresh.
  if (src && dst && sends_into(state, *src, *dst)) return refuse("already connected");
  const bool taken =
      std::any_of(state.connections.begin(), state.connections.end(), [&](const Connection& r) {
        if (!same_dest(r.to, c.to)) return false;
        const auto from = strip_id(r.from);
        return src ? from == src : !from;
      });
  if (taken) return refuse("already connected");
  // With skip false the id is ignored, so the empty ConnId is only a filler.
  const MixerState cleared = output_cleared(state, c.to, false, ConnId{});
  Outcome made = connect_outcome(cleared, c.from, c.to);
  if (made.refused()) return made;
  if (!connected_in(made)) return {};
  std::vector<Delta> clear = clearing_output(state, c.to, false, ConnId{}, src);
  // Nothing had to give way, so the plain Connected is returned without a batch.
  if (clear.empty()) return made;
  delta::Batch batch;
  batch.list = std::move(clear);
  // The new route comes last, after the output's former users are gone.
  batch.list.push_back(std::move(made.delta()));
  return batch;
}

Outcome arm(const MixerState& state, const cmd::Disconnect& c) {
  const auto found = conn(state.connections, c.conn);
  if (!found) return {};
  // A send strip lives on its channel's feed, so that route can't be cut alone.
  if (is_send_strip(state, (*found)->to))
    return refuse("that is a send strip's feed: remove the send strip instead");
  return delta::Disconnected{c.conn};
}

Outcome arm(const MixerState& state, const cmd::SetConnection& c) {
  return set_connection_outcome(state, c.connection);
}

Outcome arm(const MixerState& state, const cmd::SetTrim& c) {
  const Strip* strip = find_strip(state.strips, c.strip);
  if (!strip) return {};
  const auto trim = finite_in(c.trim_db, "trim", kTrimMinDb, kTrimMaxDb);
  if (!trim) return refuse(trim.error());
  Strip next = *strip;
  // Picks the field by reference, so the comparison and the write below act on the same slot. An
  // unchanged value gives an empty outcome.
  float& field = c.slot == InputSlot::Primary ? next.trim_db : next.secondary_trim_db;
  if (field == *trim) return {};
  field = *trim;
  // The delta carries a full copy of the strip with one field changed.
  return delta::Strip{std::move(next)};
}

Outcome arm(const MixerState& state, const cmd::SetGainMode& c) {
  const Strip* strip = find_strip(state.strips, c.strip);
  if (!strip) return {};
  // Off is let through for send and control strips, so their mode can still be cleared.
  if (strip->is_send() && c.mode != GainMode::Off)
    return refuse("A send strip follows its channel");
  if (strip->is_control() && c.mode != GainMode::Off) return refuse("A control strip has no input");
  if (strip->gain_mode == c.mode) return {};
  Strip next = *strip;
  next.gain_mode = c.mode;
  return delta::Strip{std::move(next)};
}

}  // namespace proto
