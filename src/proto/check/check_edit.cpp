// Strip edits, levels, stock values and gangs. SetStrip is the one gate for a strip's
// settings: it repairs what it can (clamps, trims lists, drops references to what is gone)
// and refuses only what it cannot; SetLevels and SetStock end in it.

#include "src/proto/check/check_edit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/check/budget_check.hpp"
#include "src/proto/check/check_arms.hpp"
#include "src/proto/check/check_device.hpp"
#include "src/proto/check/check_lookup.hpp"
#include "src/proto/check/check_routing.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/strip/stage_name.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/gang.hpp"
#include "src/proto/rules/group_rules.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/proto/rules/send_repair.hpp"
#include "src/proto/rules/signal_flow.hpp"
#include "src/proto/rules/solo_rules.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

namespace {

using strip_dsp::params::Stage;

// The highest band index SetStock takes, itself included: band 8 passes and band 9 is refused.
constexpr std::uint8_t kLastBand = 8;

std::string number_text(std::uint32_t n) {
  return std::to_string(n);
}

// Whether the edit turns on a listen switch that was off: listening sends the strip to its
// solo buses.
bool listen_turned_on(const Strip& before, const Strip& after) {
  // Only a change from off to on counts. A strip that already listens can still be edited after
  // its routing changed, and moving the EQ listen from one value to another is not turning it on.
  const auto& o = before.section;
  const auto& n = after.section;
  return (n.eq.listen.has_value() && !o.eq.listen.has_value()) ||
         (n.comp.listen && !o.comp.listen) || (n.deess.listen && !o.deess.listen) ||
         (n.gate.key_listen && !o.gate.key_listen);
}

std::optional<std::string> listen_refusal(const MixerState& state, const Strip& before,
                                          const Strip& after) {
  // The solo buses are read from the edited strip, so one edit can pick a bus and start listening.
  if (!listen_turned_on(before, after)) return std::nullopt;
  if (before.is_editor()) return "a template has no signal to listen to";
  if (fed_by_solo(state).contains(before.id)) return "fed by Solo: listening on it would loop";
  if (after.solo_to.empty()) return "sends to no solo bus: pick one in Edit › Input";
  return std::nullopt;
}

// The first five slots, each within its bounds, without the empty ones at the end; new
// plug-ins are numbered against the stored ones.
Inserts sane_inserts(const Inserts& given, const Inserts& before) {
  // Empty slots between plug-ins stay, because a slot's position is its identity for gangs: A,
  // empty, B, empty becomes A, empty, B.
  Inserts out;
  for (std::size_t i = 0; i < given.size() && i < kInsertSlots; ++i)
    out.push_back(given[i] ? std::optional<InsertKind>{given[i]->capped()} : std::nullopt);
  while (!out.empty() && !out.back()) out.pop_back();
  // Numbering runs after the trimming, so it sees the final list next to the stored one.
  number_plugins(out, before);
  return out;
}

// Cleans the value first, then lets an unchanged delay through, and only then applies the limit.
// In that order a delay the limit would now refuse does not block edits to the rest of the strip.
serde::Result<InputDelay> sane_delay(const MixerState& state, const InputDelay& given,
                                     const InputDelay& before) {
  InputDelay delay = given;
  const auto clean = [](float& v) -> std::optional<std::string> {
    // The finite test has to come first: NaN compares false with 0 and would slip past the clamp
    // below.
    if (!std::isfinite(v)) return std::string("delay is not a number");
    if (v < 0.0f) v = 0.0f;
    return std::nullopt;
  };
  std::optional<std::string> bad;
  if (auto* ms = std::get_if<delay::Ms>(&delay)) bad = clean(ms->ms);
  if (auto* m = std::get_if<delay::Meters>(&delay)) bad = clean(m->m);
  if (bad) return tl::unexpected(std::move(*bad));
  // A delay stored before the rate or the air changed stays as it is.
  if (delay == before) return delay;
  // The limit is half a second counted in samples, so milliseconds and meters share it: at 48000
  // Hz, 24000 samples pass and 24001 are refused.
  const std::uint32_t rate = console_rate(state);
  if (delay.samples(rate, state.air_temp.value) > rate / 2)
    return tl::unexpected("the input delay is at most " +
                          number_text(static_cast<std::uint32_t>(kMaxDelayMs)) + " ms");
  return delay;
}

// Only a time in milliseconds is checked; the other kinds of Late pass. Zero, negative values and
// NaN fail the comparison and are refused like a time above the limit.
std::optional<std::string> late_refusal(const Late& late) {
  const auto* ms = std::get_if<late::Ms>(&late);
  if (!ms || (ms->ms > 0.0f && ms->ms <= kMaxLateMs)) return std::nullopt;
  return "Run late is at most " + number_text(static_cast<std::uint32_t>(kMaxLateMs)) + " ms";
}

// A color or icon beyond the last known one becomes none; it never refuses the edit.
void sane_look(Strip& s) {
  if (s.color && *s.color > kLastColor) s.color.reset();
  if (s.icon && *s.icon > kLastIcon) s.icon.reset();
}

// A control strip keeps everything but its name, level, look and what it gangs of the
// members' faders and mutes; its shares change only through SetGang.
Outcome control_edit(const Strip& before, const Strip& given) {
  // Starts from the stored strip and copies in what may change, the reverse of strip_edit, so a
  // field added to Strip later stays as stored on a control strip until it is listed here.
  Strip out = before;
  out.name = given.name;
  cut_chars(out.name, kStripNameChars);
  out.mute = given.mute;
  const auto fader = finite_in(given.fader_db, "fader", kFaderFloorDb, kFaderCeilingDb);
  if (!fader) return refuse(fader.error());
  out.fader_db = *fader;
  out.color = given.color;
  out.icon = given.icon;
  sane_look(out);
  // Only the fader and mute flags are taken over; slots and stages stay as stored. Writing through
  // out.group relies on the stored strip having a group, which is why arm picks this path by the
  // stored strip's is_control.
  if (given.group) {
    out.group->fader = given.group->fader;
    out.group->mute = given.group->mute;
  }
  return delta::Strip{std::move(out)};
}

// Why the strip's chain would outgrow every budget, when it would.
std::optional<std::string> chain_refusal(const MixerState& state, const Strip& after,
                                         const Strip& before) {
  // The plug-in host's share is looked up only once the chain is known to be too long; it then
  // decides which of the two reasons is given.
  if (!chain_too_long(state, after, before)) return std::nullopt;
  const std::uint32_t host = host_for(state, after);
  if (host > 0)
    return "the inserts plus the sandbox's pipeline (" + number_text(host) +
           " samples at this plugin block) are longer than every latency budget";
  return "the inserts are longer than the latency budget";
}

Outcome strip_edit(const MixerState& state, const Strip& before, const Strip& given) {
  // What kind of strip it is belongs to the stored strip: an edit never turns a channel
  // into a send strip or a control strip, nor back.
  const bool send = before.is_send();
  const bool editor = before.is_editor();

  if (auto bad = listen_refusal(state, before, given)) return refuse(std::move(*bad));

  // Starts from the given strip, then repairs fields or puts the stored ones back. A new field of
  // Strip is therefore taken as given unless a line below handles it. Later steps read `out`, so
  // they see the values already repaired.
  Strip out = given;
  out.send_of = before.send_of;
  // Clearing the group keeps a channel from turning into a control strip through an edit.
  out.group.reset();
  out.inserts = sane_inserts(given.inserts, before.inserts);

  auto delay = sane_delay(state, given.delay, before.delay);
  if (!delay) return refuse(std::move(delay.error()));
  out.delay = std::move(*delay);

  if (auto bad = late_refusal(given.late)) return refuse(std::move(*bad));

  // A template's strip keeps its stored name; a different one in the edit is ignored without a
  // refusal.
  if (editor) {
    out.name = before.name;
  } else {
    cut_chars(out.name, kStripNameChars);
  }

  // The width comes from the channel, whatever the edit asks for; the given one counts only when
  // the channel is not found.
  if (send) {
    const Strip* channel = find_strip(state.strips, *before.send_of);
    out.width = channel ? channel->width : given.width;
  }

  const auto trim = finite_in(given.trim_db, "trim", kTrimMinDb, kTrimMaxDb);
  if (!trim) return refuse(trim.error());
  out.trim_db = *trim;
  const auto trim2 = finite_in(given.secondary_trim_db, "trim", kTrimMinDb, kTrimMaxDb);
  if (!trim2) return refuse(trim2.error());
  out.secondary_trim_db = *trim2;

  // The gain mode is always the stored one, so SetStrip cannot change it.
  out.gain_mode = before.gain_mode;
  if (send) {
    // A send strip plays its channel's input, always at unity and never muted on its own.
    out.slot_mode = SlotMode::Follow;
    out.mute = false;
    out.fader_db = 0.0f;
  } else {
    const auto fader = finite_in(given.fader_db, "fader", kFaderFloorDb, kFaderCeilingDb);
    if (!fader) return refuse(fader.error());
    out.fader_db = *fader;
  }

  const auto width =
      finite_in(given.stereo_width, "stereo width", kStereoWidthMin, kStereoWidthMax);
  if (!width) return refuse(width.error());
  out.stereo_width = *width;
  const auto pan = finite_in(given.pan, "pan", kPanMin, kPanMax);
  if (!pan) return refuse(pan.error());
  out.pan = *pan;

  sane_look(out);

  // Both bounds are allowed values. A block outside them is refused, not clamped, unlike a bad
  // color or an unknown template.
  if (given.plugin_block &&
      (*given.plugin_block < kMinPluginBlock || *given.plugin_block > kMaxPluginBlock))
    return refuse("the plugin block is " + number_text(kMinPluginBlock) + " to " +
                  number_text(kMaxPluginBlock) + " samples");

  out.solo_to = sane_solo_to(given.solo_to, solo_bus_count(state));

  out.section.sanitize();
  // The order is repaired first, and a send strip then has its fader moved to the end, so
  // fader_last works on an order that is already valid.
  out.order = strip_dsp::params::sane_order(given.order);
  if (send) out.order = fader_last(out.order);

  // Keys are checked only when the edit carries one, so removing a side chain is not refused here.
  // The stored key goes along so that key_refusal can tell a new key from an unchanged one.
  if (given.key)
    if (auto bad = key_refusal(state, before.id, before.key, *given.key))
      return refuse(std::move(*bad));
  if (given.comp_key)
    if (auto bad = key_refusal(state, before.id, before.comp_key, *given.comp_key))
      return refuse(std::move(*bad));

  // Takes `out`, not the given strip, so automix is judged on the fader, mute and other values
  // settled above.
  auto automix = sane_automix(state, out);
  if (!automix) return refuse(std::move(automix.error()));
  out.automix = *automix;

  out.send_tap = sane_tap(given.send_tap);

  // An unknown template falls back to the stored one instead of refusing. Send strips and template
  // strips end with none.
  if (given.template_ && !send && !editor) {
    const bool known = std::any_of(state.templates.begin(), state.templates.end(),
                                   [&](const Template& t) { return t.id == *given.template_; });
    out.template_ = known ? given.template_ : before.template_;
  } else {
    out.template_.reset();
  }

  if (send || editor) {
    out.groups.clear();
  } else {
    out.groups = sane_groups(state.strips, given.groups);
  }

  // The edits stay as stored, so a caller cannot change them by sending other ones.
  out.edits = before.edits;

  // Tested on the repaired strip, and also when the strip was late before. first_output has to
  // return a connection to a hardware port, since std::get throws on another kind of destination.
  if (!std::holds_alternative<late::Off>(out.late))
    if (const Connection* c = first_output(state, before.id)) {
      const HwPort& port = std::get<dest::Hw>(c->to).port;
      return refuse(before.name + " can't run late while it plays out of " +
                    port_label(naming_of(state), "Out", port) + ": a late strip feeds strips only");
    }

  // Runs last because it needs the final inserts, order and keys of the strip.
  if (auto bad = chain_refusal(state, out, before)) return refuse(std::move(*bad));

  // A send strip keeps its channel's width (a load repairs any that differs), so only a
  // change of width has send strips to follow; the look for them walks every strip.
  if (out.width == before.width) return delta::Strip{std::move(out)};
  std::vector<Delta> list;
  // Copied, not moved, because the loop below still reads out.width.
  list.emplace_back(delta::Strip{out});
  // A send strip that already has the new width is left out. The channel's own delta stays first
  // in the batch; a channel with two differing send strips gives three deltas.
  for (const auto& s : state.strips)
    if (s.send_of == before.id && s.id != before.id && s.width != out.width) {
      Strip wide = s;
      wide.width = out.width;
      list.emplace_back(delta::Strip{std::move(wide)});
    }
  // A single change goes out as a plain Strip delta, so a batch here holds at least two.
  if (list.size() == 1) return std::move(list.front());
  return delta::Batch{std::move(list)};
}

// The other control strips of a member's memberships.
std::vector<StripId> other_groups(const Strip& member, StripId group) {
  // Leaves out the control strip being changed, so that its own shares do not count as a conflict.
  std::vector<StripId> ids;
  for (const StripId id : member.groups)
    if (id != group) ids.push_back(id);
  return ids;
}

// Ids without a strip are skipped. The pointers lead into state.strips, so they hold only while
// that list stays unchanged.
std::vector<const Strip*> strips_of(const MixerState& state, const std::vector<StripId>& ids) {
  std::vector<const Strip*> out;
  for (const StripId id : ids)
    if (const Strip* s = find_strip(state.strips, id)) out.push_back(s);
  return out;
}

bool names_member(const std::vector<const Strip*>& members, const std::optional<StripId>& id) {
  return id &&
         std::any_of(members.begin(), members.end(), [&](const Strip* m) { return m->id == *id; });
}

Outcome gang_slot(const MixerState& state, const Strip& control,
                  const std::vector<const Strip*>& members, const cmd::SetGang& c, std::uint8_t k) {
  if (k > kLastInsertSlot) return refuse("no such slot");
  // Asking for what is already set gives an empty outcome before members are looked at, so
  // repeating a command cannot be refused for a conflict.
  if (control.group->slots[k] == c.on) return {};
  if (c.on) {
    // A member may belong to several control strips, but one slot can be shared through only one
    // of them. Slots count from 0 in the code and from 1 in the text: k = 0 reads "slot 1".
    for (const Strip* m : members) {
      const auto others = other_groups(*m, control.id);
      if (const Strip* through = sharing_slot(state.strips, others, k))
        return refuse(m->name + " already shares its slot " + number_text(k + 1u) + " through " +
                      through->name);
    }
    // With one member or none there is nobody to take over a plug-in, so no source is needed. The
    // source is only checked here; the delta changes the control strip's switch alone.
    if (members.size() > 1 && !names_member(members, c.from))
      return refuse("pick whose plugin the others take");
  }
  Strip out = control;
  out.group->slots[k] = c.on;
  return delta::Strip{std::move(out)};
}

Outcome gang_stage(const MixerState& state, const Strip& control,
                   const std::vector<const Strip*>& members, const cmd::SetGang& c, Stage stage) {
  const auto k = static_cast<std::size_t>(stage);
  // This guards the index into both stages and kStageNames below, so it has to stay ahead of them.
  if (k > 4) return refuse("not a stage to share");
  if (control.group->stages[k] == c.on) return {};
  if (c.on)
    for (const Strip* m : members) {
      const auto others = other_groups(*m, control.id);
      if (const Strip* through = sharing(state.strips, others, k))
        return refuse(m->name + " already shares its " + kStageNames[k] + " through " +
                      through->name);
    }
  Strip out = control;
  out.group->stages[k] = c.on;
  // The control strip's switch comes first, followed by the members that take over the source's
  // values. Turning a stage off copies nothing and gives the switch alone.
  std::vector<Delta> list;
  list.emplace_back(delta::Strip{std::move(out)});
  if (c.on && members.size() >= 2) {
    if (!names_member(members, c.from)) return refuse("pick whose values the others take");
    // names_member has just shown that c.from is set and names a member, so the look-up finds a
    // strip and neither dereference meets null.
    const Strip* from = find_strip(state.strips, *c.from);
    for (const Strip* m : members) {
      if (m->id == from->id) continue;
      Strip copy = *m;
      copy_stage(copy, *from, stage);
      // Each copy goes through SetStrip, so it gets the same repairs as a direct edit. All are
      // judged against the same stored state, not against the deltas already in the list. A copy
      // that gives no delta adds nothing to the batch.
      Outcome o = delta_unchecked(state, cmd::SetStrip{std::move(copy)});
      if (o.has_delta()) list.push_back(std::move(o.delta()));
    }
  }
  if (list.size() == 1) return std::move(list.front());
  return delta::Batch{std::move(list)};
}

}  // namespace

std::optional<std::string> key_refusal(const MixerState& state, StripId strip,
                                       const std::optional<Key>& old_key, const Key& key) {
  // A strip named as its own key is treated like an id that is not found, so both get the same
  // reason.
  const Strip* source = key.strip == strip ? nullptr : find_strip(state.strips, key.strip);
  if (!source) return "a strip's side chain is another strip";
  // Both ends are looked at: neither the strip nor its source may be a template or a control
  // strip.
  for (const Strip* s : {find_strip(state.strips, strip), source})
    if (s && (s->is_editor() || s->is_control()))
      return no_audio_why(s->is_control(), "is patched nowhere");
  // When this strip feeds the source, directly or through others, the source's signal already
  // depends on it, and keying from it would close a circle. This is checked for an unchanged key
  // too.
  const StripId start[] = {strip};
  if (downstream(state, start).contains(key.strip))
    return source->name + " is fed by this strip: as its side chain it would close a loop";
  // The solo rule holds only for a new or changed key, so a stored key whose source is now fed by
  // Solo does not block other edits of the strip.
  const bool changed = !old_key || !(*old_key == key);
  if (changed && fed_by_solo(state).contains(key.strip)) return solo_loop(state, strip);
  return std::nullopt;
}

Outcome arm(const MixerState& state, const cmd::SetStrip& c) {
  const Strip* before = find_strip(state.strips, c.strip.id);
  // An id without a strip gives an empty outcome, not a refusal. The stored strip then picks the
  // path, so the kind named in the command has no say.
  if (!before) return {};
  if (before->is_control()) return control_edit(*before, c.strip);
  return strip_edit(state, *before, c.strip);
}

Outcome arm(const MixerState& state, const cmd::SetLevels& c) {
  const Strip* before = find_strip(state.strips, c.strip);
  if (!before) return {};
  // Values the command leaves out keep their stored level. SetStrip still has the last word: a
  // fader of -10 dB sent to a send strip ends at 0, and a pan sent to a control strip is dropped.
  Strip copy = *before;
  if (c.fader_db) copy.fader_db = *c.fader_db;
  if (c.mute) copy.mute = *c.mute;
  if (c.pan) copy.pan = *c.pan;
  return delta_unchecked(state, cmd::SetStrip{std::move(copy)});
}

Outcome arm(const MixerState& state, const cmd::SetStock& c) {
  const Strip* before = find_strip(state.strips, c.strip);
  if (!before) return {};
  // Checks the band or stage inside the parameter before set uses it on the section. Parameters
  // that carry neither pass.
  const bool stock = std::visit(
      [](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, param::BandHz> || std::is_same_v<P, param::BandGain> ||
                      std::is_same_v<P, param::BandQ>)
          return p.band <= kLastBand;
        else if constexpr (std::is_same_v<P, param::Mix> || std::is_same_v<P, param::Gain>)
          return p.stage <= Stage::Sat;
        else
          return true;
      },
      static_cast<const Param::variant&>(c.param));
  // The value itself only has to be finite here; strip_edit sanitizes the whole section
  // afterwards.
  if (!stock || !std::isfinite(c.value)) return refuse("That isn't a stock value");
  Strip copy = *before;
  c.param.set(copy.section, c.value);
  return delta_for(state, cmd::SetStrip{std::move(copy)});
}

Outcome arm(const MixerState& state, const cmd::SetGang& c) {
  const Strip* control = find_strip(state.strips, c.group);
  if (!control || !control->is_control()) return refuse("no such control strip");
  // Membership is read from the stored state, and ids without a strip are already dropped, so the
  // counts of members below are of strips that exist.
  const auto members = strips_of(state, members_of(state, control->id));
  if (const auto* slot = std::get_if<gang::Slot>(&c.part))
    return gang_slot(state, *control, members, c, slot->slot);
  return gang_stage(state, *control, members, c, std::get<gang::Stage>(c.part).stage);
}

}  // namespace proto
