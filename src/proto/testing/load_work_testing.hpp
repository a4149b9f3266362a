/*
 * Builds a Judge that answers a load's commands with deltas worked out from the state it is
 * handed, without writing that state. New ids are therefore read from the state's next_id and
 * next_conn, and two commands judged against the same state get the same ids. The caller has to
 * apply each delta, counters included, before it asks for the next one. The find overloads supply
 * the lookups behind the refusals.
 */
#pragma once
// For the tests of loads: a stand-in for the command arms a load steps through (connections,
// strips, gain modes and send strips), simple and predictable, with a hook that refuses
// chosen commands. The real arms are tested with their own families.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/proto/check/check.hpp"
#include "src/proto/recall/load_work.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto::load_testing {

using RefuseIf = std::function<std::optional<std::string>(const MixerState&, const Command&)>;

inline const Strip* find(const MixerState& s, StripId id) {
  return find_strip(s.strips, id);
}

inline const Connection* find(const MixerState& s, ConnId id) {
  for (const auto& c : s.connections)
    if (c.id == id) return &c;
  return nullptr;
}

// Every command answered, the one judged appended to `seen` when given.
inline Judge fake_arms(RefuseIf refuse = {}, std::vector<Command>* seen = nullptr) {
  // The hook is copied into the Judge, but `seen` is kept as a bare pointer, so the vector must
  // outlive the Judge and its copies.
  return [refuse, seen](const MixerState& s, const Command& c) -> Outcome {
    // Recorded ahead of the hook, so refused commands appear in the list too.
    if (seen) seen->push_back(c);
    if (refuse)
      if (auto why = refuse(s, c)) return proto::refuse(*why);
    if (const auto* x = std::get_if<cmd::Connect>(&c))
      return delta::Connected{Connection{ConnId{s.next_conn}, x->from, x->to}};
    if (const auto* x = std::get_if<cmd::Disconnect>(&c)) {
      if (!find(s, x->conn)) return proto::refuse("no such connection");
      return delta::Disconnected{x->conn};
    }
    if (const auto* x = std::get_if<cmd::SetConnection>(&c)) {
      const Connection* now = find(s, x->connection.id);
      if (!now) return proto::refuse("no such connection");
      // Setting what already stands gives an empty Outcome, neither a delta nor a refusal.
      if (*now == x->connection) return {};
      return delta::Connected{x->connection};
    }
    if (const auto* x = std::get_if<cmd::SetStrip>(&c)) {
      const Strip* now = find(s, x->strip.id);
      if (!now) return proto::refuse("no such strip");
      if (*now == x->strip) return {};
      return delta::Strip{x->strip};
    }
    if (const auto* x = std::get_if<cmd::SetGainMode>(&c)) {
      const Strip* now = find(s, x->strip);
      if (!now) return proto::refuse("no such strip");
      Strip set = *now;
      // Unlike SetStrip, there is no comparison first: setting the mode the strip already has
      // still answers a delta.
      set.gain_mode = x->mode;
      return delta::Strip{set};
    }
    if (const auto* x = std::get_if<cmd::AddSendStrip>(&c)) {
      const Connection* route = find(s, x->conn);
      if (!route) return proto::refuse("no such connection");
      // The route must start at a strip, or std::get throws std::bad_variant_access.
      const auto& from = std::get<source::Strip>(route->from);
      Strip send;
      send.id = StripId{s.next_id};
      send.send_of = from.id;
      if (const Strip* owner = find(s, from.id)) send.width = owner->width;
      // The feed keeps the route's own send and the new strip takes over its destination. With
      // next_id 9 and next_conn 20, splitting route 5 from strip 1 gives strip 9, drops route 5,
      // then adds 20 (strip 1 to 9) and 21 (strip 9 to the old destination).
      Connection feed{ConnId{s.next_conn}, from, dest::Strip{send.id}};
      Connection out{ConnId{s.next_conn + 1}, source::Strip{send.id, send::Post{}}, route->to};
      return delta::Batch{{delta::Strip{send}, delta::Disconnected{route->id},
                           delta::Connected{feed}, delta::Connected{out}}};
    }
    if (const auto* x = std::get_if<cmd::RemoveSendStrip>(&c)) {
      const Strip* send = find(s, x->strip);
      if (!send || !send->send_of) return proto::refuse("no such send strip");
      std::vector<Delta> list;
      // Counted locally because the state does not move while the batch is built: with next_conn
      // 30, two routes out of the send strip come back from its owner as 30 and 31.
      std::uint32_t next = s.next_conn;
      for (const auto& r : s.connections) {
        const auto* f = std::get_if<source::Strip>(&r.from);
        if (f && f->id == send->id)
          list.push_back(delta::Connected{
              Connection{ConnId{next++}, source::Strip{*send->send_of, send::Post{}}, r.to}});
      }
      list.push_back(delta::StripRemoved{send->id});
      return delta::Batch{std::move(list)};
    }
    if (const auto* x = std::get_if<cmd::MoveSend>(&c)) {
      const Connection* route = find(s, x->conn);
      if (!route || !x->to) return proto::refuse("no such connection");
      const auto& from = std::get<source::Strip>(route->from);
      Connection moved = *route;
      // The moved route gets a fresh id, so the batch drops the old one instead of rewriting it in
      // place.
      moved.id = ConnId{s.next_conn};
      moved.from = source::Strip{*x->to, from.send};
      return delta::Batch{{delta::Disconnected{route->id}, delta::Connected{moved}}};
    }
    return proto::refuse("not in the stand-in");
  };
}

}  // namespace proto::load_testing
