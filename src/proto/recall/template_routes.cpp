/*
 * Works out which strips should be linked because their templates name each other, and makes those
 * links as checked commands on a working copy. The planning functions read a state and return
 * strip pairs or connection ids; run_route and send_through then issue the commands through a
 * Load, which gathers the kept deltas and the refusal notices for the final result. A new route is
 * first connected directly and then, if the source's template asks for it, moved behind a shared
 * send strip. Order matters: send_through looks at the Load's current state, so a send strip made
 * for one route is found by the next.
 */
#include "src/proto/recall/template_routes.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "src/proto/recall/quick_fix.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/signal_flow.hpp"

namespace proto {

namespace {

// The result points into state.templates, so it holds only while that list is unchanged; null
// means that the id has no template.
const Template* template_of(const MixerState& state, std::uint32_t id) {
  for (const auto& t : state.templates)
    if (t.id == id) return &t;
  return nullptr;
}

bool holds(const std::vector<std::uint32_t>& list, std::uint32_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::optional<StripId> from_strip(const Connection& c) {
  if (const auto* f = std::get_if<source::Strip>(&c.from)) return f->id;
  return std::nullopt;
}

std::optional<StripId> to_strip(const Connection& c) {
  if (const auto* t = std::get_if<dest::Strip>(&c.to)) return t->id;
  return std::nullopt;
}

// Some route goes from f, or from a send strip of f, into t.
bool feeds(const MixerState& state, StripId f, StripId t) {
  // Looking through send_of matters because a route moved behind a send strip no longer starts at
  // f itself. With 1 → 9 and 9 → 2, where strip 9 is a send strip of 1, feeds(1, 2) is true.
  for (const auto& c : state.connections) {
    if (to_strip(c) != t) continue;
    const auto from = from_strip(c);
    if (!from) continue;
    if (*from == f) return true;
    if (const Strip* s = find_strip(state.strips, *from); s && s->send_of == f) return true;
  }
  return false;
}

// Post and Group count as one kind; two Pre sends match on tap and both switches.
bool sends_match(const Send& a, const Send& b) {
  // When neither is Pre they match whatever their levels are; when just one is Pre they do not.
  // The Pre level is not compared either.
  const auto* pa = std::get_if<send::Pre>(&a);
  const auto* pb = std::get_if<send::Pre>(&b);
  if (!pa || !pb) return !pa && !pb;
  return pa->tap == pb->tap && pa->follows_mute == pb->follows_mute &&
         pa->tap_follows == pb->tap_follows;
}

// Moves the notices out of the Load, so this has to be the last use of it.
RoutesResult result_of(Load& load) {
  return RoutesResult{load.batch(), std::move(load.notices)};
}

}  // namespace

// Strip `a` needs a template but is not itself tested for being ordinary; the other strips must
// pass both tests. An unknown strip or one without a template gives an empty list.
std::vector<AutoRoute> auto_routes_for(const MixerState& state, StripId a) {
  std::vector<AutoRoute> routes;
  const Strip* strip = find_strip(state.strips, a);
  if (!strip || !strip->template_) return routes;
  const std::uint32_t ta = *strip->template_;
  const Template* tmpl_a = template_of(state, ta);
  for (const auto& s : state.strips) {
    if (s.id == a || !s.is_ordinary() || !s.template_) continue;
    const std::uint32_t ts = *s.template_;
    // Both templates have a say: the template of `a` can ask for a → s and the template of s for s
    // → a, so one strip can add two routes.
    if (tmpl_a && holds(tmpl_a->auto_to, ts)) routes.emplace_back(a, s.id);
    if (const Template* tmpl_s = template_of(state, ts); tmpl_s && holds(tmpl_s->auto_to, ta))
      routes.emplace_back(s.id, a);
  }
  // A link in either direction drops both directions. If 1 already feeds 2, neither 1 → 2 nor 2 →
  // 1 is offered, even when both templates ask for them.
  std::erase_if(routes, [&](const AutoRoute& r) {
    return feeds(state, r.first, r.second) || feeds(state, r.second, r.first);
  });
  routes.erase(std::unique(routes.begin(), routes.end()), routes.end());
  return routes;
}

void run_route(Load& load, StripId from, StripId to) {
  const Strip* src = find_strip(load.state.strips, from);
  const Strip* dst = find_strip(load.state.strips, to);
  // The destination's `takes` picks the send. Group stays as the default, also for a missing
  // destination, while Post and Pre start at the floor level so that a new route does not come in
  // at an audible level.
  Send send = send::Group{};
  if (dst && dst->takes == SendKind::Post) send = send::Post{kSendFloorDb};
  // The Pre send copies the source's current tap and is also set to follow it; a missing source
  // falls back to the pre-fader tap.
  if (dst && dst->takes == SendKind::Pre)
    send = send::Pre{src ? src->send_tap : Tap{tap::PreFader{}}, kSendFloorDb, true, true};
  const std::string label = "the route " + (src ? src->name : std::string("?")) + " → " +
                            (dst ? dst->name : std::string("?"));
  // Unknown strips are not filtered out here: the command is still put to the judge, and the label
  // shows "?" for the missing name.
  const auto kept = load.keep(
      load.ask_checked(cmd::Connect{source::Strip{from, std::move(send)}, dest::Strip{to}}), label);
  if (!kept) return;
  const auto* connected = std::get_if<delta::Connected>(&*kept);
  if (!connected) return;
  // The connection must exist before it can be regrouped, since send_through works on its id. If
  // the regrouping is refused, the connection made above is not undone here.
  if (const auto tmpl = shared_route(load.state, from, to))
    send_through(load, connected->connection.id, from, *tmpl);
}

// One-way: just the template of `a` is asked, through its shared_to list. Both strips must be
// ordinary, which keeps routes that already leave from a send strip from being grouped again.
std::optional<std::uint32_t> shared_route(const MixerState& state, StripId a, StripId b) {
  const Strip* sa = find_strip(state.strips, a);
  const Strip* sb = find_strip(state.strips, b);
  if (!sa || !sb || !sa->is_ordinary() || !sb->is_ordinary() || !sa->template_ || !sb->template_)
    return std::nullopt;
  const Template* ta = template_of(state, *sa->template_);
  if (!ta || !holds(ta->shared_to, *sb->template_)) return std::nullopt;
  return *sb->template_;
}

// Goes by where the send strips of `a` lead, not by a stored link to a template, so a send strip
// with no route into a strip of `tmpl` is not found. The first match in strip order wins.
std::optional<StripId> shared_strip(const MixerState& state, StripId a, std::uint32_t tmpl) {
  for (const auto& s : state.strips) {
    if (s.send_of != a) continue;
    for (const Connection* c : sends_via(state, s.id)) {
      const auto to = to_strip(*c);
      if (!to) continue;
      if (const Strip* r = find_strip(state.strips, *to); r && r->template_ == tmpl) return s.id;
    }
  }
  return std::nullopt;
}

std::vector<SharedMove> shared_moves(const MixerState& state, std::span<const StripId> strips,
                                     bool from_only) {
  const auto listed = [&](StripId id) {
    return std::find(strips.begin(), strips.end(), id) != strips.end();
  };
  std::vector<SharedMove> out;
  // For a source and template without a send strip yet, the first route met sets the send that
  // later ones must match.
  std::vector<std::tuple<StripId, std::uint32_t, Send>> first_sends;
  for (const auto& c : state.connections) {
    const auto* f = std::get_if<source::Strip>(&c.from);
    const auto h = to_strip(c);
    if (!f || !h) continue;
    const StripId g = f->id;
    if (from_only ? !listed(g) : !(listed(g) || listed(*h))) continue;
    const auto t = shared_route(state, g, *h);
    if (!t) continue;
    std::optional<Send> reference;
    // With a send strip in place, the reference is the send that feeds it, because routes moved
    // there share that one feed. If nothing feeds it, or the feed is not a strip, the route is
    // left alone.
    if (const auto s = shared_strip(state, g, *t)) {
      const auto feed = std::find_if(state.connections.begin(), state.connections.end(),
                                     [&](const Connection& x) { return to_strip(x) == *s; });
      if (feed == state.connections.end()) continue;
      const auto* fs = std::get_if<source::Strip>(&feed->from);
      if (!fs) continue;
      reference = fs->send;
    } else {
      const auto known = std::find_if(first_sends.begin(), first_sends.end(), [&](const auto& e) {
        return std::get<0>(e) == g && std::get<1>(e) == *t;
      });
      if (known != first_sends.end()) {
        reference = std::get<2>(*known);
      } else {
        first_sends.emplace_back(g, *t, f->send);
        reference = f->send;
      }
    }
    // Pre, Post, Pre routes from one strip into one template give the first and third: the Post
    // route differs from the first and keeps its direct connection.
    if (sends_match(f->send, *reference)) out.push_back(SharedMove{c.id, g, *t});
  }
  return out;
}

RoutesResult auto_routes(const MixerState& state, StripId a, const Judge& judge) {
  Load load{state, {}, {}, {}, judge};
  // The list is worked out once from the incoming state; the routes made in the loop do not change
  // it.
  for (const auto& [from, to] : auto_routes_for(state, a)) run_route(load, from, to);
  return result_of(load);
}

RoutesResult auto_routes_out(const MixerState& state, StripId a, const Judge& judge) {
  Load load{state, {}, {}, {}, judge};
  const StripId list[] = {a};
  // The moves are planned on the untouched state but carried out on the load's copy. With two
  // moves for one template, the first adds the send strip and the second finds it there.
  for (const auto& m : shared_moves(state, list, true))
    send_through(load, m.conn, m.from, m.template_id);
  for (const auto& [from, to] : auto_routes_for(state, a))
    if (from == a) run_route(load, from, to);
  return result_of(load);
}

RoutesResult apply_routes(const MixerState& state, std::span<const StripId> strips,
                          const Judge& judge) {
  Load load{state, {}, {}, {}, judge};
  for (const auto& m : shared_moves(state, strips, false))
    send_through(load, m.conn, m.from, m.template_id);
  // Reads load.state, not state, so a pair linked during an earlier strip's pass is not linked
  // again. The list is returned by value, so run_route can change load.state while the loop walks
  // it.
  for (const StripId a : strips)
    for (const auto& [from, to] : auto_routes_for(load.state, a)) run_route(load, from, to);
  return result_of(load);
}

bool has_way_out(const MixerState& state, const Command& command) {
  // Just the existence of a fix counts; the fix itself is dropped. The quick fix is sought when
  // there is no budget fix.
  return budget_fix(state, command).has_value() || quick_fix(state, command).has_value();
}

void send_through(Load& load, ConnId conn, StripId strip, std::uint32_t tmpl) {
  const auto shared = shared_strip(load.state, strip, tmpl);
  // The choice rests on the state at this moment, so the calls for one strip and template must run
  // one after another on the same Load.
  const Command command =
      shared ? Command(cmd::MoveSend{conn, *shared}) : Command(cmd::AddSendStrip{conn});
  load.keep(load.ask_checked(command), "a shared send strip");
}

}  // namespace proto
