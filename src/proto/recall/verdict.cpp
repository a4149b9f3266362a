// Recall verdicts. Strip ids of the source state reach this side only through the matches;
// an id that does not map equals no strip here, so any route to or from it counts as a
// difference.

#include "src/proto/recall/verdict.hpp"

#include <algorithm>
#include <optional>

#include "src/proto/rules/match_strips.hpp"

namespace proto {

namespace {

namespace sp = strip_dsp::params;

// One state with the way its strip ids read on the receiving side.
struct Side {
  // Held by reference, so the state must outlive the Side.
  const MixerState& state;
  const Matches* map = nullptr;  // none: the receiving side itself

  // Ids read from this side's state must pass through here before being compared with ids of the
  // other side. No match gives nullopt, which never equals a real id.
  std::optional<StripId> id(StripId s) const {
    if (!map) return s;
    return mapped(*map, s);
  }
  // Takes an id of this side's own state, unmapped; passing it the result of id() would look up
  // the wrong strip on the source side.
  const Strip* strip(StripId s) const { return find_strip(state.strips, s); }
  // Null unless the source is a strip that exists here and is a send strip of another.
  const Strip* send_strip(const Source& from) const {
    const auto* s = std::get_if<source::Strip>(&from);
    if (!s) return nullptr;
    const Strip* strip_ = strip(s->id);
    return strip_ && strip_->send_of ? strip_ : nullptr;
  }
};

// The far end of a route as the receiving side names it.
struct End {
  // The kind is compared along with the values, so solo bus 1 and oscillator 1 stay different
  // although both put 1 in `number`.
  enum class Kind : std::uint8_t { Hw, Strip, Solo, Osc } kind = Kind::Hw;
  HwPort port;
  std::uint8_t number = 0;
  std::optional<StripId> strip;
  bool operator==(const End&) const = default;
};

// Each branch fills just the field its kind uses and leaves the others at their defaults, so the
// defaulted comparison sees no stray differences.
End end_of(const Side& side, const Source& from) {
  return std::visit(
      [&](const auto& s) -> End {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, source::Hw>)
          return {End::Kind::Hw, s.port, 0, std::nullopt};
        else if constexpr (std::is_same_v<S, source::Strip>)
          return {End::Kind::Strip, {}, 0, side.id(s.id)};
        else if constexpr (std::is_same_v<S, source::Solo>)
          return {End::Kind::Solo, {}, s.bus, std::nullopt};
        else
          return {End::Kind::Osc, {}, s.number, std::nullopt};
      },
      static_cast<const Source::variant&>(from));
}

// A destination that is not hardware has to be a strip; std::get throws on anything else.
End end_of(const Side& side, const Dest& to) {
  if (const auto* hw = std::get_if<dest::Hw>(&to)) return {End::Kind::Hw, hw->port, 0, {}};
  return {End::Kind::Strip, {}, 0, side.id(std::get<dest::Strip>(to).id)};
}

// PreDefault is a pre send that follows the strip's own tap, Pre one with a tap of its own. None
// stands for sources that carry no send.
enum class TapKind : std::uint8_t { None, PreDefault, Pre, Post, Group };

// What makes two routes the same route: the far end and the tap point. A difference here asks for
// a crossfade, whereas levels and pans belong to SettingsKey.
struct RouteKey {
  End end;
  TapKind tap = TapKind::None;
  std::optional<Tap> pre_tap;  // for Pre
  bool operator==(const RouteKey&) const = default;
};

// Contains the route as well, so a changed route also shows up as a changed setting. That does no
// harm, as judge keeps the higher of the two verdicts.
struct SettingsKey {
  bool via_send = false;          // an input from a send strip: only its parent and slot
  std::optional<StripId> parent;  // for via_send
  RouteKey route;
  std::optional<Send> send;
  bool on = true;
  float pan = 0.0f;
  float width = 1.0f;
  std::optional<InputSlot> slot;
  bool operator==(const SettingsKey&) const = default;
};

// Null for hardware, solo and oscillator sources, which have no send.
const Send* send_of(const Source& from) {
  const auto* s = std::get_if<source::Strip>(&from);
  return s ? &s->send : nullptr;
}

RouteKey route_key(End end, const Source& from) {
  RouteKey k{std::move(end), TapKind::None, std::nullopt};
  const Send* send = send_of(from);
  if (!send) return k;
  if (const auto* pre = std::get_if<send::Pre>(send)) {
    // The stored tap is left out for a send that follows the strip, so two such sends are equal
    // even if their stored taps differ. A move of the strip's tap is caught in judge through
    // follows_tap.
    if (pre->tap_follows) {
      k.tap = TapKind::PreDefault;
    } else {
      k.tap = TapKind::Pre;
      k.pre_tap = pre->tap;
    }
  } else if (std::holds_alternative<send::Post>(*send)) {
    k.tap = TapKind::Post;
  } else {
    k.tap = TapKind::Group;
  }
  return k;
}

// `input` is true when the key is made for the receiving strip; the slot belongs to that strip's
// inputs, so output keys leave it empty.
SettingsKey settings_key(RouteKey route, const Connection& c, bool input) {
  SettingsKey k;
  k.route = std::move(route);
  if (const Send* send = send_of(c.from)) {
    const auto* pre = std::get_if<send::Pre>(send);
    // A send that follows the strip's tap is compared by its level and mute only.
    if (pre && pre->tap_follows)
      k.send = send::Pre{Tap{}, pre->level_db, pre->follows_mute, true};
    else
      k.send = *send;
  }
  k.on = c.on;
  k.pan = c.pan;
  k.width = c.width;
  if (input) k.slot = c.slot;
  return k;
}

struct Keys {
  std::vector<RouteKey> routes;
  std::vector<SettingsKey> settings;
};

// Collects what arrives at the strip, one entry for each connection. An input from a send strip
// adds no route key, and adds a settings key just when it has a slot.
Keys input_keys(const Side& side, StripId strip) {
  Keys keys;
  for (const auto& c : side.state.connections) {
    const auto* to = std::get_if<dest::Strip>(&c.to);
    if (!to || to->id != strip) continue;
    if (const Strip* sender = side.send_strip(c.from)) {
      if (c.slot) {
        SettingsKey k;
        k.via_send = true;
        // The parent's id is used in place of the send strip's, so the comparison does not depend
        // on the send strips themselves being matched.
        k.parent = side.id(*sender->send_of);
        k.slot = c.slot;
        keys.settings.push_back(std::move(k));
      }
      continue;
    }
    RouteKey r = route_key(end_of(side, c.from), c.from);
    keys.routes.push_back(r);
    keys.settings.push_back(settings_key(std::move(r), c, true));
  }
  return keys;
}

// Collects what leaves the strip directly. Feeds into its own send strips are skipped; where those
// send strips lead is compared by send_strip_ends.
Keys output_keys(const Side& side, StripId strip) {
  Keys keys;
  for (const auto& c : side.state.connections) {
    const auto* from = std::get_if<source::Strip>(&c.from);
    if (!from || from->id != strip) continue;
    if (const auto* to = std::get_if<dest::Strip>(&c.to)) {
      const Strip* dest = side.strip(to->id);
      if (dest && dest->send_of == strip) continue;  // its own send strip
    }
    RouteKey r = route_key(end_of(side, c.to), c.from);
    keys.routes.push_back(r);
    keys.settings.push_back(settings_key(std::move(r), c, false));
  }
  return keys;
}

// Takes the first connection out of each send strip, in connection order; a send strip without one
// adds nothing. Only the far end is kept, not its level or tap.
std::vector<End> send_strip_ends(const Side& side, StripId strip) {
  std::vector<End> ends;
  for (const auto& s : side.state.strips) {
    if (s.send_of != strip) continue;
    const auto it = std::find_if(side.state.connections.begin(), side.state.connections.end(),
                                 [&](const Connection& c) {
                                   const auto* from = std::get_if<source::Strip>(&c.from);
                                   return from && from->id == s.id;
                                 });
    if (it != side.state.connections.end()) ends.push_back(end_of(side, it->to));
  }
  return ends;
}

// Equal as multisets: the same keys the same number of times, in any order.
template <class T>
bool same_keys(const std::vector<T>& a, std::vector<T> b) {
  if (a.size() != b.size()) return false;
  for (const auto& x : a) {
    const auto it = std::find(b.begin(), b.end(), x);
    if (it == b.end()) return false;
    b.erase(it);
  }
  return true;
}

// The quiet overloads clear the listen state, so that listening to a stage on one side alone does
// not count as a difference in its settings.
sp::Gate quiet(sp::Gate g) {
  g.key_listen = false;
  return g;
}
sp::Eq quiet(sp::Eq e) {
  e.listen.reset();
  return e;
}
sp::Comp quiet(sp::Comp c) {
  c.listen = false;
  return c;
}
sp::DeEsser quiet(sp::DeEsser d) {
  d.listen = false;
  return d;
}

// Two absent keys are equal. The source strip is mapped first, so a key on a strip with no match
// differs from whatever key is set here.
bool same_key(const std::optional<Key>& from, const std::optional<Key>& to, const Side& source) {
  if (!from && !to) return true;
  if (!from || !to) return false;
  return from->post_fader == to->post_fader && source.id(from->strip) == to->strip;
}

// Whether stage `i` (gate, EQ, compressor, de-esser, saturation) differs.
bool stage_differs(std::size_t i, const Strip& a, const Strip& b, const Side& source) {
  const auto& x = a.section;
  const auto& y = b.section;
  switch (i) {
    case 0:
      return !(quiet(x.gate) == quiet(y.gate)) || !same_key(a.key, b.key, source);
    case 1:
      return !(quiet(x.eq) == quiet(y.eq));
    case 2:
      return !(quiet(x.comp) == quiet(y.comp)) || !same_key(a.comp_key, b.comp_key, source);
    case 3:
      return !(quiet(x.deess) == quiet(y.deess));
    default:
      return !(x.sat == y.sat);
  }
}

// Strips may hold insert lists of different lengths; a slot past the end reads as empty. The empty
// value is static because a reference to it is returned.
const std::optional<InsertKind>& slot_at(const Strip& s, std::size_t i) {
  static const std::optional<InsertKind> empty;
  return i < s.inserts.size() ? s.inserts[i] : empty;
}

// An insert added or removed means a reload. Two different inserts glide if same() accepts them
// and reload otherwise; equal ones need nothing.
RecallVerdict slot_verdict(const std::optional<InsertKind>& a, const std::optional<InsertKind>& b) {
  if (!a && !b) return RecallVerdict::NoChange;
  if (!a || !b) return RecallVerdict::PluginsReload;
  if (*a == *b) return RecallVerdict::NoChange;
  return a->same(*b) ? RecallVerdict::Glides : RecallVerdict::PluginsReload;
}

bool groups_differ(const Strip& a, const Strip& b, const Side& source) {
  std::vector<StripId> ids;
  // Groups without a match are dropped rather than counted as a difference, unlike routes.
  for (const auto g : a.groups)
    if (auto m = source.id(g)) ids.push_back(*m);
  // Mapping can change the order: groups 3 and 5 mapped to 7 and 2 become 2, 7 after sorting. The
  // comparison therefore relies on b.groups being in ascending order.
  std::sort(ids.begin(), ids.end());
  return ids != b.groups;
}

// Having a group on one side alone is a difference by itself; the inner values are compared when
// both have one.
bool control_differs(const Strip& a, const Strip& b, const Side& source) {
  if (a.group.has_value() != b.group.has_value()) return true;
  if (a.group && (a.group->fader != b.group->fader || a.group->mute != b.group->mute)) return true;
  return groups_differ(a, b, source);
}

// Asks whether a move of the strip's tap would shift at least one of its present routes.
bool follows_tap(const MixerState& here, StripId strip) {
  return std::any_of(here.connections.begin(), here.connections.end(), [&](const Connection& c) {
    const auto* from = std::get_if<source::Strip>(&c.from);
    if (!from || from->id != strip) return false;
    const auto* pre = std::get_if<send::Pre>(&from->send);
    return pre && pre->tap_follows;
  });
}

// `a` is the strip in the source state, `b` its match on the receiving side. Parts that were not
// requested add nothing to the verdict.
RecallVerdict judge(const Strip& a, const Strip& b, const StripParts& p, const Side& source,
                    const Side& here) {
  auto v = RecallVerdict::NoChange;
  // Verdicts only ever rise. std::max goes by the enumerators' values, so their declared order
  // decides which one wins; adding or moving one must respect that.
  const auto at_least = [&](RecallVerdict level) { v = std::max(v, level); };
  if (p.look && (a.name != b.name || a.color != b.color || a.icon != b.icon))
    at_least(RecallVerdict::Glides);
  if (p.input) {
    if (a.width != b.width) at_least(RecallVerdict::Crossfades);
    if (a.trim_db != b.trim_db || a.secondary_trim_db != b.secondary_trim_db ||
        a.slot_mode != b.slot_mode || a.gain_mode != b.gain_mode || a.invert != b.invert ||
        !(a.delay == b.delay) || a.stereo_width != b.stereo_width)
      at_least(RecallVerdict::Glides);
  }
  for (std::size_t i = 0; i < p.stages.size(); ++i)
    if (p.stages[i] && stage_differs(i, a, b, source)) at_least(RecallVerdict::Glides);
  if (p.order && a.order != b.order) at_least(RecallVerdict::Crossfades);
  // The loop runs over the requested slots, not the inserts, so a slot filled on one side alone is
  // still seen.
  for (std::size_t i = 0; i < p.slots.size(); ++i)
    if (p.slots[i]) at_least(slot_verdict(slot_at(a, i), slot_at(b, i)));
  if (p.plugin_process) {
    // `late` is looked at just when block and process agree, since otherwise the gap is already
    // called for.
    if (a.plugin_block != b.plugin_block || a.own_process != b.own_process)
      at_least(RecallVerdict::ShortGap);
    else if (!(a.late == b.late))
      at_least(RecallVerdict::Crossfades);
  }
  if (p.pan && a.pan != b.pan) at_least(RecallVerdict::Glides);
  if (p.solo_send) {
    const bool tap_moves = !(a.send_tap == b.send_tap);
    if (a.solo_to != b.solo_to || tap_moves || a.takes != b.takes) at_least(RecallVerdict::Glides);
    // The keys leave out the tap of sends that follow the strip, so this is where such a change
    // gets its crossfade. Without a following route here, a moved tap is a glide.
    if (tap_moves && follows_tap(here.state, b.id)) at_least(RecallVerdict::Crossfades);
  }
  if (p.automix && a.automix != b.automix) at_least(RecallVerdict::Glides);
  if (p.fader_mute && (a.fader_db != b.fader_db || a.mute != b.mute))
    at_least(RecallVerdict::Glides);
  if (p.control && control_differs(a, b, source)) at_least(RecallVerdict::Glides);
  if (p.input_patch) {
    // Each strip is looked up by its own id in its own state; the far ends are mapped while the
    // keys are built, which makes the two lists comparable.
    const Keys x = input_keys(source, a.id);
    const Keys y = input_keys(here, b.id);
    // If just a level changes, the route keys agree and the settings keys do not, which gives
    // Glides. If the far end changes, both differ and Crossfades is asked for as well.
    if (!same_keys(x.routes, y.routes)) at_least(RecallVerdict::Crossfades);
    if (!same_keys(x.settings, y.settings)) at_least(RecallVerdict::Glides);
  }
  if (p.outputs) {
    const Keys x = output_keys(source, a.id);
    const Keys y = output_keys(here, b.id);
    if (!same_keys(x.routes, y.routes)) at_least(RecallVerdict::Crossfades);
    if (!same_keys(x.settings, y.settings)) at_least(RecallVerdict::Glides);
    // Send strips that lead to other places, or a different number of them, call for a short gap,
    // even when the strip's direct outputs are equal.
    if (!same_keys(send_strip_ends(source, a.id), send_strip_ends(here, b.id)))
      at_least(RecallVerdict::ShortGap);
  }
  return v;
}

}  // namespace

// A new flag in StripParts has to be added here too, or a request for every part will leave it at
// its default.
StripParts every_part() {
  StripParts p;
  p.look = p.input = p.input_patch = p.solo_send = p.order = p.plugin_process = p.pan = true;
  p.outputs = p.automix = p.fader_mute = p.control = true;
  p.stages.fill(true);
  p.slots.fill(true);
  return p;
}

// Gives one verdict for each request, in request order. The requested ids are strips of `source`;
// `here` is the state that would receive them.
Verdicts scene_verdicts(const MixerState& here, const MixerState& source,
                        const PartsRequest& requests) {
  Verdicts out;
  out.reserve(requests.size());
  if (requests.empty()) return out;
  const Matches matches = match_strips(here.strips, source.strips);
  // Keeps a pointer to `matches`, which therefore has to stay in scope for the whole loop.
  const Side from{source, &matches};
  const Side to{here, nullptr};
  for (const auto& [id, parts] : requests) {
    const Strip* a = from.strip(id);
    const Match* m = match_of(matches, id);
    // Null when the id has no match entry or the entry has no target; both end as NotHere.
    const Strip* b = m && m->target ? to.strip(*m->target) : nullptr;
    RecallVerdict v;
    // The order of the tests counts: the missing-strip test comes first because the next one reads
    // b->id, and a recall-safe strip is reported as skipped without being compared.
    if (!a || !b)
      v = RecallVerdict::NotHere;
    else if (std::find(here.recall_safe.begin(), here.recall_safe.end(), b->id) !=
             here.recall_safe.end())
      v = RecallVerdict::SafeSkipped;
    else
      v = judge(*a, *b, parts, from, to);
    out.emplace_back(id, v);
  }
  return out;
}

}  // namespace proto
