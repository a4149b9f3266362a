// Load-time repair of the strips: which may exist, what control and send strips carry, group
// memberships, late processing, every value's range, template references, side-chain keys,
// and send strips as faithful copies of their owner's send.

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "src/proto/records/chars.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/repair/repair_rules.hpp"
#include "src/proto/repair/repair_value.hpp"
#include "src/proto/rules/gang.hpp"
#include "src/proto/rules/send_repair.hpp"
#include "src/proto/rules/signal_flow.hpp"
#include "src/proto/rules/solo_rules.hpp"

namespace proto::repair {

namespace {

std::optional<StripId> source_strip(const Connection& c) {
  if (const auto* s = std::get_if<source::Strip>(&c.from)) return s->id;
  return std::nullopt;
}

std::optional<StripId> dest_strip(const Connection& c) {
  if (const auto* d = std::get_if<dest::Strip>(&c.to)) return d->id;
  return std::nullopt;
}

// The ten flags a control strip holds: five stock stages, then five insert slots.
std::array<bool, 10> flags_of(const Group& g) {
  std::array<bool, 10> f{};
  std::copy(g.stages.begin(), g.stages.end(), f.begin());
  std::copy(g.slots.begin(), g.slots.end(), f.begin() + 5);
  return f;
}

bool repair_delay(InputDelay& delay) {
  if (auto* s = std::get_if<delay::Samples>(&delay)) {
    if (s->n <= kMaxDelaySamples) return false;
    s->n = kMaxDelaySamples;
    return true;
  }
  if (auto* m = std::get_if<delay::Ms>(&delay)) return clamp_value(m->ms, 0.0f, kMaxDelayMs, 0.0f);
  return clamp_value(std::get<delay::Meters>(delay).m, 0.0f, kMaxDelayMeters, 0.0f);
}

// A late time that is not above 0 (NaN included) turns late processing off; a long one is
// cut. True when it changed.
bool bound_late(Late& late, late::Ms& ms) {
  if (std::isfinite(ms.ms) && ms.ms > 0.0f) {
    if (ms.ms <= kMaxLateMs) return false;
    ms.ms = kMaxLateMs;
  } else {
    late = late::Off{};
  }
  return true;
}

void repair_inserts(Inserts& inserts) {
  if (inserts.size() > kInsertSlots) inserts.resize(kInsertSlots);
  for (auto& slot : inserts)
    if (slot) slot = slot->capped();
  while (!inserts.empty() && !inserts.back()) inserts.pop_back();
  number_plugins(inserts, {});
}

}  // namespace

std::size_t drop_editor_strips(MixerState& state, const LogSink&) {
  std::unordered_set<StripId> gone;
  const std::size_t dropped = keep_if(state.strips, [&](const Strip& s, const auto&) {
    if (!s.is_editor()) return true;
    gone.insert(s.id);
    return false;
  });
  if (gone.empty()) return 0;
  keep_if(state.connections, [&](const Connection& c, const auto&) {
    const auto from = source_strip(c);
    const auto to = dest_strip(c);
    return !(from && gone.contains(*from)) && !(to && gone.contains(*to));
  });
  return dropped;
}

std::size_t drop_bad_strip_ids(MixerState& state, const LogSink&) {
  std::unordered_set<StripId> seen;
  return keep_if(state.strips, [&](const Strip& s, const auto&) {
    return s.id.value < kReservedStripIdBase && seen.insert(s.id).second;
  });
}

std::size_t strip_roles(MixerState& state, const LogSink&) {
  std::size_t repairs = 0;
  for (auto& strip : state.strips) {
    bool changed = false;
    if (strip.is_control()) {
      // Said field by field: a NaN elsewhere in the strip must not count as a change.
      changed = !strip.inserts.empty() || strip.key || strip.comp_key || strip.send_of ||
                strip.automix || strip.template_ ||
                !(strip.section == strip_dsp::params::Section{}) || !strip.solo_to.empty() ||
                !strip.groups.empty();
      strip.inserts.clear();
      strip.key.reset();
      strip.comp_key.reset();
      strip.send_of.reset();
      strip.automix.reset();
      strip.template_.reset();
      strip.section = {};
      strip.solo_to.clear();
      strip.groups.clear();
    } else if (strip.is_send()) {
      changed = !strip.groups.empty();
      strip.groups.clear();
    } else {
      // No stock stage or insert slot of a channel answers to two control strips: the
      // lowest id keeps what it claims first.
      std::array<bool, 10> claimed{};
      std::vector<StripId> kept;
      for (const StripId id : sane_groups(state.strips, strip.groups)) {
        const auto flags = flags_of(*find_strip(state.strips, id)->group);
        bool clash = false;
        for (std::size_t i = 0; i < flags.size(); ++i) clash = clash || (flags[i] && claimed[i]);
        if (clash) continue;
        for (std::size_t i = 0; i < flags.size(); ++i) claimed[i] = claimed[i] || flags[i];
        kept.push_back(id);
      }
      changed = kept != strip.groups;
      strip.groups = std::move(kept);
    }
    repairs += changed;
  }
  return repairs;
}

std::size_t late_processing(MixerState& state, const LogSink&) {
  // A strip heard straight at an output may not run late: nothing would wait for it.
  std::unordered_set<StripId> at_output;
  std::unordered_map<StripId, StripId> owner;
  for (const auto& s : state.strips)
    if (s.send_of) owner.emplace(s.id, *s.send_of);
  for (const auto& c : state.connections) {
    const auto from = source_strip(c);
    if (!from || !std::holds_alternative<dest::Hw>(c.to)) continue;
    at_output.insert(*from);
    if (const auto it = owner.find(*from); it != owner.end()) at_output.insert(it->second);
  }
  std::size_t repairs = 0;
  for (auto& strip : state.strips) {
    if (std::holds_alternative<late::Off>(strip.late)) continue;
    if (at_output.contains(strip.id)) {
      strip.late = late::Off{};
      ++repairs;
    } else if (auto* ms = std::get_if<late::Ms>(&strip.late)) {
      repairs += bound_late(strip.late, *ms);
    }
  }
  return repairs;
}

std::size_t template_refs(MixerState& state, const LogSink&) {
  std::unordered_set<std::uint32_t> ids;
  for (const auto& t : state.templates) ids.insert(t.id);
  std::size_t repairs = 0;
  for (auto& strip : state.strips) {
    if (!strip.template_ || (!strip.is_send() && ids.contains(*strip.template_))) continue;
    strip.template_.reset();
    ++repairs;
  }
  return repairs;
}

namespace {

// Step 29's rules on one strip.
std::size_t values_of(Strip& strip, std::uint8_t buses) {
  std::size_t repairs = 0;
  repairs += clamp_value(strip.trim_db, kTrimMinDb, kTrimMaxDb, 0.0f);
  repairs += clamp_value(strip.secondary_trim_db, kTrimMinDb, kTrimMaxDb, 0.0f);
  if ((strip.is_send() || strip.is_control()) && strip.gain_mode != GainMode::Off) {
    strip.gain_mode = GainMode::Off;
    ++repairs;
  }
  if (strip.is_send() && strip.slot_mode != SlotMode::Follow) {
    strip.slot_mode = SlotMode::Follow;
    ++repairs;
  }
  repairs += clamp_value(strip.fader_db, kFaderFloorDb, kFaderCeilingDb, kFaderFloorDb);
  repairs += clamp_value(strip.stereo_width, kStereoWidthMin, kStereoWidthMax, 1.0f);
  repairs += clamp_value(strip.pan, kPanMin, kPanMax, 0.0f);
  repairs += repair_delay(strip.delay);
  cut_chars(strip.name, kStripNameChars);
  repair_inserts(strip.inserts);
  if (strip.color && *strip.color > kLastColor) strip.color.reset();
  if (strip.icon && *strip.icon > kLastIcon) strip.icon.reset();
  if (strip.plugin_block &&
      (*strip.plugin_block < kMinPluginBlock || *strip.plugin_block > kMaxPluginBlock)) {
    strip.plugin_block.reset();
    ++repairs;
  }
  if (auto sane = sane_solo_to(strip.solo_to, buses); sane != strip.solo_to) {
    strip.solo_to = std::move(sane);
    ++repairs;
  }
  auto section = strip.section;
  section.sanitize();
  // A NaN makes the section unequal to itself, and sanitize always replaces it.
  if (!(section == strip.section)) {
    strip.section = section;
    ++repairs;
  }
  if (const auto order = strip_dsp::params::sane_order(strip.order); order != strip.order) {
    strip.order = order;
    ++repairs;
  }
  if (auto tap = sane_tap(strip.send_tap); !(tap == strip.send_tap)) {
    strip.send_tap = std::move(tap);
    ++repairs;
  }
  // Automix memberships are repaired with the group list, by the bus count step.
  return repairs;
}

}  // namespace

std::size_t strip_values(MixerState& state, const LogSink&) {
  const std::uint8_t buses = solo_bus_count(state);
  std::size_t repairs = 0;
  for (auto& strip : state.strips) repairs += values_of(strip, buses);
  return repairs;
}

std::size_t template_strip_values(Strip& strip, std::uint8_t buses) {
  std::size_t repairs = values_of(strip, buses);
  if (auto* ms = std::get_if<late::Ms>(&strip.late)) repairs += bound_late(strip.late, *ms);
  if (strip.automix)
    repairs += clamp_value(strip.automix->weight_db, -kAutomixWeightDb, kAutomixWeightDb, 0.0f);
  return repairs;
}

std::size_t side_chain_keys(MixerState& state, const LogSink&) {
  std::size_t repairs = 0;
  for (auto& strip : state.strips) {
    for (auto* key : {&strip.key, &strip.comp_key}) {
      if (!*key) continue;
      const StripId from = (*key)->strip;
      const Strip* source = from == strip.id ? nullptr : find_strip(state.strips, from);
      const StripId start[] = {strip.id};
      // A key taken from downstream of the strip would close a loop through it.
      const bool keep = source && !source->is_editor() && !source->is_control() &&
                        !downstream(state, start).contains(from);
      if (keep) continue;
      key->reset();
      ++repairs;
    }
  }
  return repairs;
}

std::size_t send_strips(MixerState& state, const LogSink&) {
  std::unordered_map<StripId, std::vector<std::optional<StripId>>> feeds;
  for (const auto& c : state.connections)
    if (const auto to = dest_strip(c)) feeds[*to].push_back(source_strip(c));
  std::size_t repairs = 0;
  // Validity first, against the send strips as the file gave them, so that no owner is judged
  // half-way: an owner that is a send strip, valid or not, leaves its own sends channels.
  std::unordered_set<StripId> given_sends;
  for (const auto& strip : state.strips)
    if (strip.send_of) given_sends.insert(strip.id);
  for (auto& strip : state.strips) {
    if (!strip.send_of) continue;
    const StripId owner = *strip.send_of;
    const Strip* o = owner == strip.id ? nullptr : find_strip(state.strips, owner);
    const auto it = feeds.find(strip.id);
    const bool fed_by_owner =
        it != feeds.end() && it->second.size() == 1 && it->second.front() == owner;
    if (o && !given_sends.contains(owner) && fed_by_owner) continue;
    strip.send_of.reset();
    ++repairs;
  }
  std::unordered_map<StripId, Width> widths;
  for (const auto& s : state.strips) widths.emplace(s.id, s.width);
  std::unordered_set<StripId> sends;
  for (auto& strip : state.strips) {
    if (!strip.send_of) continue;
    sends.insert(strip.id);
    // A send strip plays at unity, its fader last: the owner's send level does the work.
    const auto order = fader_last(strip.order);
    if (!(strip.fader_db == 0.0f) || strip.mute || order != strip.order ||
        order.back() != strip_dsp::params::Stage::Fader) {
      strip.fader_db = 0.0f;
      strip.mute = false;
      strip.order = order;
      ++repairs;
    }
    if (const Width w = widths.at(*strip.send_of); w != strip.width) {
      strip.width = w;
      ++repairs;
    }
  }
  for (auto& c : state.connections) {
    const auto to = dest_strip(c);
    if (!to || !sends.contains(*to)) continue;
    if (auto* from = std::get_if<source::Strip>(&c.from)) {
      Send unity = send::Post{0.0f};
      if (const auto* pre = std::get_if<send::Pre>(&from->send))
        unity = send::Pre{pre->tap, 0.0f, pre->follows_mute, pre->tap_follows};
      // Levels compared by value: a NaN level is a change.
      const auto level = [](const Send& s) -> std::optional<float> {
        if (const auto* p = std::get_if<send::Pre>(&s)) return p->level_db;
        if (const auto* p = std::get_if<send::Post>(&s)) return p->level_db;
        return std::nullopt;
      };
      const auto old_level = level(from->send);
      if (from->send.index() != unity.index() || !old_level || !(*old_level == 0.0f)) {
        from->send = std::move(unity);
        ++repairs;
      }
    }
    if (!c.on) {
      c.on = true;
      ++repairs;
    }
  }
  return repairs;
}

}  // namespace proto::repair
