// Parameter sync: everything that changes without a new plan goes from the console state into
// the shared runtime records, where the running plan reads it at its next block. One exchange
// per value; a section is designed again only when what it was designed from changed.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>

#include "platform/rt/role.hpp"
#include "src/engine/dsp/convert.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/record/slab.hpp"
#include "src/engine/section/shared.hpp"
#include "src/proto/records/level.hpp"
#include "src/proto/records/strip/keyed.hpp"
#include "strip-dsp/src/air.hpp"

namespace engine::plan {

namespace {

using proto::MixerState;
using proto::StripId;

// A record made here starts at its value, with no glide.
void start_at(Ramp& r, float v) {
  // Target and current hold the same value and the step is zero, so nothing is left to move when
  // the record is first read.
  r.target.store(v);
  r.current.store(v);
  r.step.store(0.0f);
}

// While a glide is on, gains move evenly in dB: from -20 dB to 0 dB a fader stands at -10 dB
// halfway through. Without one, ticks is ignored and the value goes through plain set.
void set_gain(Ramp& r, float v, bool gliding, float ticks) {
  if (gliding)
    r.glide_gain(v, ticks);
  else
    r.set(v);
}

// Pan and width take this way. Pan can be zero or negative, where moving evenly in dB has no
// meaning.
void set_linear(Ramp& r, float v, bool gliding, float ticks) {
  if (gliding)
    r.glide_linear(v, ticks);
  else
    r.set(v);
}

// With no open device the rate falls back to 48000, so delays, release coefficients and sections
// can still be worked out.
std::uint32_t design_rate(const MixerState& state) {
  const auto* open = proto::open_of(state.device_state);
  return open ? open->rate : 48000;
}

// The state's strips by id, made once per sync.
class StripIndex {
 public:
  // The index holds pointers into state.strips, so it must not outlive the state or a change to
  // that list. If an id came twice, emplace would keep the first strip.
  explicit StripIndex(const MixerState& state) {
    at_.reserve(state.strips.size());
    for (const auto& s : state.strips) at_.emplace(s.id, &s);
  }
  // Group lists and connection ends may name an id the state does not have. The result is then
  // null, and callers have to check it.
  const proto::Strip* find(StripId id) const {
    const auto it = at_.find(id);
    return it == at_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<StripId, const proto::Strip*> at_;
};

// A strip muted by a control strip it belongs to (a mute group whose own mute is on).
bool group_muted(const StripIndex& strips, const proto::Strip& s) {
  // Three things must hold together: the listed strip is a control strip, its group is one that
  // mutes, and its own mute is on. The control strip's own groups are not followed, so the mute
  // passes down one level.
  for (const StripId g : s.groups) {
    const proto::Strip* c = strips.find(g);
    if (c && c->group && c->group->mute && c->mute) return true;
  }
  return false;
}

// A mute that comes from a send strip's parent is not counted here. sync_strips adds that one
// separately, so a parent's mute also passes on by one level only.
bool muted_itself(const StripIndex& strips, const proto::Strip& s) {
  return s.mute || group_muted(strips, s);
}

// Whether a route from a strip passes that strip's mute on to a send strip it feeds.
bool carries_mute(const proto::Send& send) {
  // A tap after automix carries the mute even when follows_mute is off; any other pre-fader tap
  // carries it only when the switch is on.
  if (const auto* pre = std::get_if<proto::send::Pre>(&send))
    return pre->follows_mute || std::holds_alternative<proto::tap::AfterAutomix>(pre->tap);
  return true;  // after the fader, or the strip's plain output
}

// Control faders add in dB to the strip's own fader: -6 dB with a control fader at -14 dB gives
// -20 dB, a gain of 0.1.
float fader_gain(const StripIndex& strips, const proto::Strip& s) {
  // The floor is tested on the strip's own fader before anything is added, so a raised control
  // fader cannot bring back a strip that is fully down. Written as a negated comparison, it also
  // turns a NaN fader into silence.
  if (!(s.fader_db > proto::kFaderFloorDb)) return 0.0f;
  float sum = s.fader_db;
  for (const StripId g : s.groups) {
    const proto::Strip* c = strips.find(g);
    if (c && c->group && c->group->fader) sum += c->fader_db;
  }
  // The ceiling holds the sum and not its parts: 6 dB plus 8 dB would be 14 dB and is held at 10
  // dB.
  return proto::level_gain(std::min(sum, proto::kFaderCeilingDb));
}

// One listen switch in the strip's section is enough. sync_solo uses the answer twice: to silence
// the strip's solo sends and to mark its buses as busy.
bool listening(const proto::Strip& s) {
  const auto& sec = s.section;
  return sec.deess.listen || sec.gate.key_listen || sec.comp.listen || sec.eq.listen.has_value();
}

// Two empty bands are equal, and an empty one differs from any fitted one, so switching the air
// correction on or off leads to a new design.
bool same_band(const std::optional<strip_dsp::params::Band>& a,
               const std::optional<strip_dsp::params::Band>& b) {
  return a == b;
}

std::uint64_t bits_of(double v) {
  return std::bit_cast<std::uint64_t>(v);
}

}  // namespace

std::optional<strip_dsp::params::Band> Rt::air_band(const MixerState& state,
                                                    const strip_dsp::params::Eq& eq,
                                                    std::uint32_t rate) {
  // With either switch off the answer is empty whatever the weather values are, so a change of
  // temperature or humidity does not make sync_strips redesign such a strip.
  if (!eq.on || !eq.atmos.on) return std::nullopt;
  const double t = state.air_temp.value, h = state.humidity.value;
  // The key holds everything fit_band is given. An input left out of it would let a change of that
  // input return an old fit.
  const std::array<std::uint64_t, 5> key{bits_of(t), bits_of(h), bits_of(eq.atmos.distance_m),
                                         bits_of(eq.atmos.strength_pct), bits_of(double(rate))};
  if (auto it = air_fits_.find(key); it != air_fits_.end()) return it->second;
  // The check comes before the insert, so the cache holds at most 257 fits. When full it is
  // emptied as a whole and fills again on demand.
  if (air_fits_.size() >= 257) air_fits_.clear();
  auto band = strip_dsp::air::fit_band(t, h, eq.atmos.distance_m, eq.atmos.strength_pct, rate);
  air_fits_.emplace(key, band);
  return band;
}

// Needs the owner role. The helpers fill separate tables from the same state and share only the
// rate and glide values worked out here.
void Rt::sync_params(const MixerState& state) {
  CV_EXPECT_ROLE(rt::Role::Owner, "plan::Rt::sync_params");
  // 1. The one-shot glide, the pan law and the design rate.
  const bool gliding = glide_on_;
  // Cleared as soon as it is read, so one request serves one sync. Later changes are set without a
  // glide until another is requested.
  glide_on_ = false;
  const float ticks = dsp::glide_ticks(glide_length_);
  const std::uint32_t rate = design_rate(state);
  // The same glide length is needed in two units: ticks for the ramps and frames for the section
  // cross-fade. 1000 ms is 200 ticks, and 48000 frames at 48 kHz.
  const std::uint32_t crossfade = gliding ? dsp::crossfade_frames(glide_length_, rate) : 0;
  records_.pan_law->store(static_cast<std::uint32_t>(state.pan_law), std::memory_order_relaxed);

  sync_limiters(state, rate);
  sync_oscs(state);
  sync_strips(state, rate, gliding, ticks, crossfade);
  sync_edges(state, gliding, ticks);
  sync_solo(state);

  // 10. Automix groups: only their switches; the list itself belongs to the description.
  const std::size_t n = std::min(records_.automix_groups.size(), state.automix.size());
  // Only positions present in both lists are written. A group of the state beyond the record list
  // is skipped here.
  for (std::size_t i = 0; i < n; ++i)
    records_.automix_groups[i]->on.store(state.automix[i].on, std::memory_order_relaxed);
}

void Rt::sync_limiters(const MixerState& state, std::uint32_t rate) {
  std::vector<std::string> names;
  names.reserve(state.groups.size());
  for (const auto& g : state.groups) names.push_back(g.name);
  // Limiters are matched to groups by position, so the names tell whether a position still means
  // the same group. An added or removed group changes the list too, and the console's own limiter
  // starts again with the others.
  if (names != limiter_names_) {
    // Renamed or reordered groups: every limiter starts again.
    records_.limiters.clear();
    limiter_names_ = std::move(names);
  }
  // Place 0 is the console's own limiter and group i sits at i + 1, so one group makes two
  // records.
  const std::size_t count = state.groups.size() + 1;
  if (records_.limiters.size() > count) records_.limiters.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const proto::Limiter& l = i == 0 ? state.limiter : state.groups[i - 1].limiter;
    const float on = l.on ? 1.0f : 0.0f;
    const float ceiling = proto::level_gain(l.ceiling_db);
    const float pairs = l.link == proto::LimiterLink::Pairs ? 1.0f : 0.0f;
    // A release that is not a number would make the limiter's state NaN for good: it takes
    // the default instead.
    const float release_ms = std::isfinite(l.release_ms) ? std::max(l.release_ms, 0.01f) : 100.0f;
    // One over the release in frames sets the coefficient: 100 ms at 48 kHz is 4800 frames and
    // gives about 0.00021. The 0.01 ms lower limit above keeps the divisor positive when the
    // release is zero or negative.
    const float release = 1.0f - std::exp(-1.0f / (release_ms * float(rate) / 1000.0f));
    if (i < records_.limiters.size()) {
      LimiterRt& r = *records_.limiters[i];
      r.on.set(on);
      r.ceiling.set(ceiling);
      r.pairs.set(pairs);
      r.release_coef.store(release);
    } else {
      auto r = std::make_shared<LimiterRt>();
      start_at(r->on, on);
      start_at(r->ceiling, ceiling);
      start_at(r->pairs, pairs);
      r->release_coef.store(release);
      records_.limiters.push_back(std::move(r));
    }
  }
}

void Rt::sync_oscs(const MixerState& state) {
  const auto in_state = [&](std::uint32_t id) {
    return std::any_of(state.oscs.begin(), state.oscs.end(),
                       [&](const proto::Osc& o) { return o.id == id; });
  };
  // A removed oscillator fades to silence first and goes only once it is silent.
  for (auto& [id, rt] : records_.oscs)
    if (!in_state(id)) rt->level.set(0.0f);
  // A sounding oscillator survives this sync and goes at the first later one that reads a level of
  // exactly zero. One that is already silent goes at once.
  std::erase_if(records_.oscs, [&](const auto& e) {
    return !in_state(e.first) && e.second->level.current.load() == 0.0f;
  });
  for (const auto& o : state.oscs) {
    std::shared_ptr<OscRt> rt;
    // An oscillator that returns under its id while still fading out finds its old record here and
    // rises again from the level it has reached.
    for (const auto& [id, r] : records_.oscs)
      if (id == o.id) rt = r;
    if (!rt) {
      rt = std::make_shared<OscRt>();
      // It starts silent, unlike the other records made here, so that the level set below is faded
      // in.
      start_at(rt->level, 0.0f);
      rt->hz.store(1000.0f);
      rt->secs.store(1.0f);
      rt->signal.store(0, std::memory_order_relaxed);
      records_.oscs.emplace_back(o.id, rt);
    }
    // Switching off touches only the level: signal, frequency and period stay as they are, so the
    // tone does not change while it fades.
    if (o.on) {
      rt->signal.store(static_cast<std::uint8_t>(o.signal), std::memory_order_relaxed);
      rt->hz.store(o.hz);
      rt->secs.store(o.secs);
      // A level_db of -26 becomes -6 dB here, a gain of about 0.5.
      rt->level.set(proto::level_gain(o.level_db + 20.0f));
    } else {
      rt->level.set(0.0f);
    }
  }
}

void Rt::sync_strips(const MixerState& state, std::uint32_t rate, bool gliding, float ticks,
                     std::uint32_t crossfade) {
  // 4. Send strips muted through their parent.
  const StripIndex strips(state);
  // Gathered before the strip loop, because a send strip may stand earlier in the list than the
  // strip that feeds it.
  std::unordered_set<StripId> muted_by_parent;
  for (const auto& c : state.connections) {
    const auto* from = std::get_if<proto::source::Strip>(&c.from);
    const auto* to = std::get_if<proto::dest::Strip>(&c.to);
    if (!from || !to) continue;
    const proto::Strip* dest = strips.find(to->id);
    const proto::Strip* src = strips.find(from->id);
    // Only a route from the strip named in send_of can pass a mute on. Routes from other strips
    // into the same send strip do not.
    if (!dest || !src || dest->send_of != from->id) continue;
    // One carrying route is enough. A muted strip 1 that feeds its send strip 2 after the fader
    // closes strip 2 as well.
    if (muted_itself(strips, *src) && carries_mute(from->send)) muted_by_parent.insert(to->id);
  }

  // 5. Every strip.
  for (const auto& s : state.strips) {
    // A mute acts on open alone; the fader value below is worked out as if the strip were not
    // muted.
    const bool muted = muted_itself(strips, s) || muted_by_parent.contains(s.id);
    const float fader = fader_gain(strips, s);
    const float polarity = s.invert ? -1.0f : 1.0f;
    const float open = muted ? 0.0f : 1.0f;
    const float weight = s.automix ? proto::level_gain(s.automix->weight_db) : 1.0f;
    const std::uint32_t delay = input_delay(state, s, rate);

    auto& slot = records_.strips[s.id];
    // For a new strip current is made equal to target, so the set calls that follow find the
    // values already reached and the strip does not fade in.
    if (!slot) {
      slot = new_strip_rt(rate);
      start_at(slot->polarity, polarity);
      start_at(slot->open, open);
      start_at(slot->fader, fader);
      start_at(slot->width, s.stereo_width);
      start_at(slot->automix_weight, weight);
    }
    StripRt& r = *slot;
    // Polarity and open stay out of a requested glide, so a mute does not wait for a long fader
    // move.
    r.polarity.set(polarity);
    r.open.set(open);
    set_gain(r.fader, fader, gliding, ticks);
    set_gain(r.automix_weight, weight, gliding, ticks);
    set_linear(r.width, s.stereo_width, gliding, ticks);
    r.delay.store(delay, std::memory_order_relaxed);

    const auto air = air_band(state, s.section.eq, rate);

    // The watched stock stages; the most recently asked one feeds the analyser.
    std::uint32_t watched = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> newest;
    Stage analysed = Stage::Gate;
    // The entries are ordered by strip and then by stage. The loop can start at this strip's Gate
    // entry and stop at the first entry of another strip.
    for (auto it = watched_stages_.lower_bound({s.id, Stage::Gate});
         it != watched_stages_.end() && it->first.first == s.id; ++it) {
      const Stage st = it->first.second;
      if (static_cast<unsigned>(st) > static_cast<unsigned>(Stage::Sat)) continue;
      watched |= section::stage_bit(st);
      // The asking marks are pairs: the first number decides and the second breaks a tie. On full
      // equality the earlier stage stays.
      if (!newest || it->second > *newest) {
        newest = it->second;
        analysed = st;
      }
    }
    // The feeds are made on first need and kept when watching stops. They must be in place before
    // the release store below, so that a reader loading analysed with acquire order also sees
    // them.
    if (newest && !r.taps.a) r.taps = record::analyser_feeds();
    // Zero means no stage, so the stage number is stored plus one: Eq is stored as 2.
    r.analysed.store(newest ? static_cast<std::uint8_t>(static_cast<unsigned>(analysed) + 1) : 0,
                     std::memory_order_release);

    // The section: designed again only when what it was designed from changed.
    auto d = designs_.find(s.id);
    // The air band is compared on its own because temperature and humidity belong to the console
    // state, not to the section.
    const bool same_design = d != designs_.end() && d->second.section == s.section &&
                             d->second.rate == rate && same_band(d->second.air, air);
    // The ramps, delay and analyser choice above are already written by now; only the design and
    // its publishing are skipped.
    if (same_design && d->second.watched == watched) continue;
    // Three cases: the largest value when only the watched stages moved, the glide's length in
    // frames when a section changes during a glide, and 0, a plain cut, for other changes and new
    // strips without a glide.
    std::uint32_t fade = 0;
    if (same_design)
      fade = std::numeric_limits<std::uint32_t>::max();  // only the watched stages moved
    else if (gliding)
      fade = crossfade;
    SectionCoefs coefs = designed(s.section, rate, air, watched);
    coefs.crossfade = fade;
    r.shared.publish(coefs);
    // Remembers what was just published. Without it the next sync would publish the same section
    // again.
    designs_[s.id] = SectionDesignKey{s.section, rate, air, watched};
  }

  // 6. Tables of strips that are gone. The running plan keeps its own references.
  const auto gone = [&](StripId id) { return strips.find(id) == nullptr; };
  // The design key has to go together with the strip record. If it stayed, a strip coming back
  // with the same id and section would count as unchanged, and its new record would never get a
  // section.
  std::erase_if(designs_, [&](const auto& e) { return gone(e.first); });
  std::erase_if(reductions_, [&](const auto& e) { return gone(e.first.first); });
  std::erase_if(records_.strips, [&](const auto& e) { return gone(e.first); });
}

void Rt::sync_edges(const MixerState& state, bool gliding, float ticks) {
  const StripIndex strips(state);
  for (const auto& c : state.connections) {
    float gain = 1.0f;
    float pan = c.pan;
    // A source that is not a strip keeps a gain of 1 and the connection's own pan.
    if (const auto* from = std::get_if<proto::source::Strip>(&c.from)) {
      if (const auto* pre = std::get_if<proto::send::Pre>(&from->send))
        gain = proto::level_gain(pre->level_db);
      else if (const auto* post = std::get_if<proto::send::Post>(&from->send))
        gain = proto::level_gain(post->level_db);
      if (std::holds_alternative<proto::send::Group>(from->send)) {
        // The strip's plain output takes the strip's own pan.
        const proto::Strip* src = strips.find(from->id);
        // If the source strip is not in the state, the route is centred.
        pan = src ? src->pan : 0.0f;
      }
    }
    bool open = c.on;
    const auto* to = std::get_if<proto::dest::Strip>(&c.to);
    const proto::Strip* dest = to ? strips.find(to->id) : nullptr;
    if (dest && c.slot) {
      const bool secondary = *c.slot == proto::InputSlot::Secondary;
      // The trim is applied even when the slot turns out closed, so changing the input slot moves
      // open and leaves the gain alone.
      gain *= proto::level_gain(secondary ? dest->secondary_trim_db : dest->trim_db);
      // The console's slot is the starting choice, and a strip whose slot_mode names a slot
      // overrides it.
      proto::InputSlot active = state.input_slot;
      if (dest->slot_mode == proto::SlotMode::Primary) active = proto::InputSlot::Primary;
      if (dest->slot_mode == proto::SlotMode::Secondary) active = proto::InputSlot::Secondary;
      open = c.on && *c.slot == active;
    } else if (c.slot) {
      // A destination strip that is not in the state ends here as well.
      open = false;  // an input slot of no strip
    }
    auto& slot = records_.edges[c.id];
    if (!slot) {
      slot = std::make_shared<EdgeRt>();
      start_at(slot->gain, gain);
      start_at(slot->open, open ? 1.0f : 0.0f);
      start_at(slot->pan, pan);
      start_at(slot->width, c.width);
      continue;
    }
    EdgeRt& r = *slot;
    // Open is set without a glide, so a route opens or closes without waiting for a long gain
    // move.
    r.open.set(open ? 1.0f : 0.0f);
    set_gain(r.gain, gain, gliding, ticks);
    set_linear(r.pan, pan, gliding, ticks);
    set_linear(r.width, c.width, gliding, ticks);
  }
  std::unordered_set<proto::ConnId> present;
  for (const auto& c : state.connections) present.insert(c.id);
  std::erase_if(records_.edges, [&](const auto& e) { return !present.contains(e.first); });
}

void Rt::sync_solo(const MixerState& state) {
  // Solo edges are made open, centred and at full width; afterwards only their gain changes.
  const auto new_edge = [](float gain) {
    auto e = std::make_shared<EdgeRt>();
    start_at(e->gain, gain);
    start_at(e->open, 1.0f);
    start_at(e->pan, 0.0f);
    start_at(e->width, 1.0f);
    return e;
  };
  const std::unordered_set<StripId> solos(state.solos.begin(), state.solos.end());
  const auto soloed = [&](StripId id) { return solos.contains(id); };

  // 8. Solo sends.
  std::vector<std::pair<StripId, std::uint8_t>> wanted;
  wanted.reserve(state.strips.size());
  for (const auto& s : state.strips) {
    // A soloed strip that is being listened to sends nothing here, yet it still counts as busy
    // below, so the bus does not fall back to what it follows.
    const float gain = soloed(s.id) && !listening(s) ? 1.0f : 0.0f;
    for (const std::uint8_t bus : s.solo_to) {
      wanted.emplace_back(s.id, bus);
      // The edge exists for every bus in solo_to, soloed or not, so pressing solo only has to move
      // a gain.
      auto& e = records_.solo_edges[{s.id, bus}];
      if (!e)
        e = new_edge(gain);
      else
        e->gain.set(gain);
    }
  }
  // The binary search below needs this order; on an unsorted list it could miss a wanted pair and
  // drop its edge.
  std::sort(wanted.begin(), wanted.end());
  std::erase_if(records_.solo_edges, [&](const auto& e) {
    return !std::binary_search(wanted.begin(), wanted.end(), e.first);
  });

  // 9. Solo-bus feeds: a bus plays what it follows while nothing is soloed or listened to it.
  const std::uint8_t last =
      static_cast<std::uint8_t>(std::min<std::size_t>(state.solo_buses.size(), 7));
  // One flag for every value a bus number can have, so a number without a feed, such as 9, still
  // indexes inside the array.
  std::array<bool, 256> busy{};
  for (const auto& s : state.strips)
    if (soloed(s.id) || listening(s))
      for (const std::uint8_t b : s.solo_to) busy[b] = true;
  // The bound is included, so bus 0 has a feed even with no solo buses. Nine buses are cut to 0 to
  // 7, which makes eight feeds.
  for (std::uint8_t b = 0; b <= last; ++b) {
    const float gain = busy[b] ? 0.0f : 1.0f;
    auto& e = records_.solo_bus_edges[b];
    if (!e)
      e = new_edge(gain);
    else
      e->gain.set(gain);
  }
  // Feeds beyond the last bus go when the list of solo buses gets shorter.
  std::erase_if(records_.solo_bus_edges, [&](const auto& e) { return e.first > last; });
}

}  // namespace engine::plan
