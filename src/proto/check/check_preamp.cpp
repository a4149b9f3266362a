// Device aliases, preamp links and the preamp values the console stores per input, so that a
// preamp whose console is offline can be set now and synced later. Strips that track or
// follow their input gain move with a stored gain.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/check/check_arms.hpp"
#include "src/proto/check/check_device.hpp"
#include "src/proto/check/check_lookup.hpp"
#include "src/proto/check/check_routing.hpp"
#include "src/proto/records/devices/alias.hpp"
#include "src/proto/records/devices/preamp_link.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

namespace {

bool same_input(const HwPort& a, const HwPort& b) {
  return a.device == b.device && a.channel == b.channel;
}

// Shared by the arms that take a list of inputs. An empty list and one longer than the limit get
// the same refusal.
bool port_count_ok(std::size_t n) {
  return n >= 1 && n <= kMaxPreampPorts;
}

// Returns the first entry for the input, or null if nothing is stored. It never adds one, unlike
// preamp_entry. The pointer goes into the given list, so it is valid only while that list is not
// changed.
const SavedPreamp* stored(const PreampValues& values, const HwPort& port) {
  for (const auto& [p, saved] : values)
    if (same_input(p, port)) return &saved;
  return nullptr;
}

// The console-side receive channels of an endpoint: its streams' channels and the native
// ones.
std::uint32_t receive_channels(const AoipConfig& e) {
  // The sum is kept in 32 bits so that many streams cannot wrap it, then capped at 65535.
  std::uint32_t n = e.native_rx;
  for (const auto& rx : e.receives) n += rx.channels;
  return std::min<std::uint32_t>(n, 65535);
}

// The common end of the arms that edit stored values: a copy equal to the state yields nothing.
Outcome values_outcome(const MixerState& state, PreampValues values) {
  if (values == state.preamp_values) return {};
  return delta::PreampValues{std::move(values)};
}

using Change = std::function<void(SavedPreamp&)>;

// Stores the change for every port whose preamp can only be stored; a live preamp is set by
// the engine itself and its stored entry stays as it is.
Outcome store_preamps(const MixerState& state, std::span<const HwPort> ports,
                      const Change& change) {
  if (!port_count_ok(ports.size())) return refuse("no inputs");
  // Changes go to a copy, so a refusal at any port drops those made for the ports before it.
  PreampValues copy = state.preamp_values;
  for (const auto& port : ports) {
    const auto ctl = preamp_ctl(state, port);
    if (!ctl) return refuse(ctl.error());
    // The size before the look-up tells a freshly added entry from one that was already there,
    // which must not be removed.
    const std::size_t before = copy.size();
    auto entry = preamp_entry(copy, port);
    if (!entry) return refuse(entry.error());
    if (ctl->live) {
      // Nothing is stored for it: an entry the look-up just added goes again.
      if (copy.size() > before) copy.pop_back();
      continue;
    }
    change(**entry);
  }
  return values_outcome(state, std::move(copy));
}

// "{:+.0}": a sign always, no decimals.
std::string signed_whole(double v) {
  // Only a minus sign is kept as it comes: -60 gives "-60", 12 gives "+12" and zero gives "+0".
  std::string s = fixed_number(v, 0);
  if (s.empty() || s.front() != '-') s.insert(s.begin(), '+');
  return s;
}

// Strip copies made on first change, in the order they were made.
class Copies {
 public:
  // Keeps a reference, so the state must outlive this object.
  explicit Copies(const MixerState& state) : state_(state) {}

  template <class Edit>
  void edit(const Strip& strip, Edit edit) {
    // A strip edited before is edited again in its copy. Several changes to one strip, such as
    // both its trims or a threshold moved by two keys, thus add up instead of overwriting each
    // other.
    for (auto& c : copies_)
      if (c.id == strip.id) {
        edit(c);
        return;
      }
    Strip copy = strip;
    edit(copy);
    // An edit that changes nothing leaves no copy behind.
    if (copy != strip) copies_.push_back(std::move(copy));
  }

  const Strip& current(const Strip& strip) const {
    for (const auto& c : copies_)
      if (c.id == strip.id) return c;
    return strip;
  }

  std::vector<Delta> deltas() const {
    std::vector<Delta> list;
    for (const auto& c : copies_) {
      const Strip* was = find_strip(state_.strips, c.id);
      // Compared once more, because a later edit may have brought a copy back to what the state
      // holds.
      if (!was || *was != c) list.push_back(delta::Strip{c});
    }
    return list;
  }

 private:
  const MixerState& state_;
  std::vector<Strip> copies_;
};

double average_change(std::span<const GainMove> moves, std::span<const HwPort> ports) {
  // Without ports there is no average, and this avoids a division by zero.
  if (ports.empty()) return 0.0;
  double sum = 0.0;
  for (const auto& m : moves)
    for (const auto& p : ports)
      if (p.device == m.device && p.channel == m.channel) {
        // Each move counts at most once, even if the strip has the same input on two ports.
        sum += static_cast<double>(m.new_db) - static_cast<double>(m.old_db);
        break;
      }
  // Divides by all ports, not just the moved ones. If one side of a stereo strip rises by 6 dB and
  // the other stays, the change is 3 dB.
  return sum / static_cast<double>(ports.size());
}

InputSlot active_slot(const MixerState& state, const Strip& strip) {
  switch (strip.slot_mode) {
    case SlotMode::Primary:
      return InputSlot::Primary;
    case SlotMode::Secondary:
      return InputSlot::Secondary;
    case SlotMode::Follow:
      break;
  }
  // A strip set to Follow uses the slot chosen for the whole console.
  return state.input_slot;
}

void track_trims(const MixerState& state, const Strip& strip, std::span<const GainMove> moves,
                 Copies& copies, std::vector<std::string>& notes) {
  // Both slots are tracked, whichever is active, each from its own ports and into its own trim.
  for (const InputSlot slot : {InputSlot::Primary, InputSlot::Secondary}) {
    const auto ports = slot_ports(state.connections, strip.id, slot);
    const double n = average_change(moves, ports);
    if (std::abs(n) < 0.001) continue;
    const bool primary = slot == InputSlot::Primary;
    copies.edit(strip, [&](Strip& c) {
      float& trim = primary ? c.trim_db : c.secondary_trim_db;
      // The trim moves against the gain to keep the level after it: a preamp raised by 6 dB takes
      // a trim of 0 to -6. The result is held within the trim range.
      const double sum = static_cast<double>(trim) - n;
      const auto next = static_cast<float>(
          std::clamp(sum, static_cast<double>(kTrimMinDb), static_cast<double>(kTrimMaxDb)));
      if (static_cast<double>(next) != sum && next != trim)
        notes.push_back(strip.name + ": " + (primary ? "Trim" : "Secondary trim") + " at " +
                        signed_whole(next) + " dB");
      trim = next;
    });
  }
}

void follow_gain(const MixerState& state, const Strip& strip, std::span<const GainMove> moves,
                 Copies& copies, std::vector<std::string>& notes, std::vector<Delta>& follows) {
  // Only the slot in use counts here, since a gain change on the other one is not heard.
  const auto ports = slot_ports(state.connections, strip.id, active_slot(state, strip));
  const double w = average_change(moves, ports);
  if (std::abs(w) < 0.001) return;
  // Stage changes go into the strip's copy, while the changes to its sends come back as separate
  // deltas and are gathered in follows.
  const auto stages_and_sends = [&](const Strip& s) {
    copies.edit(s, [&](Strip& c) { follow_stages(state.strips, s, c.section, notes, w); });
    for (auto& d : follow_sends(state, s, notes, w)) follows.push_back(std::move(d));
  };
  stages_and_sends(strip);
  if (strip.automix)
    copies.edit(strip, [&](Strip& c) {
      // The nudge works on a double, so the float weight passes through a local. It moves against
      // the gain: 4 dB more gain takes 4 dB off the weight, within -15 to 15.
      double weight = c.automix->weight_db;
      nudge(weight, strip.name, "automix weight", "dB", notes, -w, -15.0, 15.0);
      c.automix->weight_db = static_cast<float>(weight);
    });
  // Other strips may depend on this one's level. Those keyed from it get their threshold moved by
  // the same amount as the gain, and its send strips follow as it does.
  for (const auto& q : state.strips) {
    if (q.id == strip.id) continue;
    // A gate shared through a control strip (stage 0) is left alone. The same holds for a shared
    // compressor (stage 2) below.
    if (q.key && q.key->strip == strip.id && !sharing(state.strips, q.groups, 0))
      copies.edit(q, [&](Strip& c) {
        nudge(c.section.gate.threshold_db, q.name, "gate threshold", "dB", notes, w, -80.0, 0.0);
      });
    if (q.comp_key && q.comp_key->strip == strip.id && !sharing(state.strips, q.groups, 2))
      copies.edit(q, [&](Strip& c) {
        nudge(c.section.comp.threshold_db, q.name, "compressor threshold", "dB", notes, w, -60.0,
              0.0);
      });
    if (q.send_of == strip.id) stages_and_sends(q);
  }
}

}  // namespace

serde::Result<PreampCtl> preamp_ctl(const MixerState& state, const HwPort& port) {
  const auto none = [] { return tl::unexpected(std::string("No console behind this input")); };
  // Ports count channels from 0, an alias counts inputs from 1 with both ends included. Channel 7
  // is position 8 and belongs to an alias of inputs 1 to 8.
  const std::uint32_t position = std::uint32_t{port.channel} + 1;
  const auto alias =
      std::find_if(state.aliases.begin(), state.aliases.end(), [&](const DeviceAlias& a) {
        return a.device == port.device && a.inputs && a.inputs->first <= position &&
               position <= a.inputs->second;
      });
  if (alias == state.aliases.end()) return none();
  const auto link = std::find_if(state.preamp_links.begin(), state.preamp_links.end(),
                                 [&](const PreampLink& l) { return l.alias == alias->id; });
  if (link == state.preamp_links.end()) return none();
  const AoipConfig* e = endpoint(state.endpoints, port.device);
  // Here the port's own count from 0 is compared, so with 8 receive channels the last one accepted
  // is 7.
  if (!e || port.channel >= receive_channels(*e)) return none();

  const auto amp = std::find_if(state.preamps.begin(), state.preamps.end(),
                                [&](const Preamp& p) { return same_input(p.port, port); });
  // A preamp that is unknown or offline can still be stored for later, provided the link may
  // write. The default result is what store_preamps takes as not live.
  if (amp == state.preamps.end() || !amp->online) {
    if (link->writes) return PreampCtl{};
    return tl::unexpected(std::string("Watch only"));
  }
  // Tested before the link's right to write, so an input without a preamp gives that reason even
  // on a watch-only link.
  if (!amp->amp) return tl::unexpected(no_amp_text(amp->source));
  if (!link->writes) return tl::unexpected(std::string("Watch only"));
  if (amp->locked)
    return tl::unexpected(std::string("Remote Lock is on at the console: read only"));
  // The pointer leads into state.preamps and is valid only as long as the state is unchanged.
  return PreampCtl{true, &*amp->amp};
}

// A NaN would pass through the clamp, so SetGain and StorePreamps test for a finite value before
// they call this.
float preamp_gain(float db) { return std::clamp(db, kMinPreampGainDb, kMaxPreampGainDb); }

GainFollow gain_moved(const MixerState& state, std::span<const GainMove> moves) {
  Copies copies(state);
  std::vector<std::string> notes;
  std::vector<Delta> follows;
  for (const auto& s : state.strips) {
    // Send strips are not walked by themselves: follow_gain reaches them through their parent.
    // Control strips and strips with the mode off do not move.
    if (s.send_of || s.group || s.gain_mode == GainMode::Off) continue;
    if (s.gain_mode == GainMode::Tracking)
      track_trims(state, s, moves, copies, notes);
    else
      follow_gain(state, s, moves, copies, notes, follows);
  }
  GainFollow out;
  out.deltas = copies.deltas();
  // The changed strips come first and the send changes after them.
  for (auto& d : follows) out.deltas.push_back(std::move(d));
  if (!notes.empty()) {
    std::string text;
    for (const auto& n : notes) text += (text.empty() ? "" : ", ") + n;
    out.notice = std::move(text);
  }
  return out;
}

Outcome arm(const MixerState& state, const cmd::SetAliases& c) {
  if (auto bad = check_aliases(c.aliases)) return refuse(std::move(*bad));
  if (c.aliases == state.aliases) return {};
  return delta::Aliases{c.aliases};
}

// Takes the same checks as SetAliases and differs only in the kind of delta, which lets the apply
// step treat the two differently.
Outcome arm(const MixerState& state, const cmd::MoveAliases& c) {
  if (auto bad = check_aliases(c.aliases)) return refuse(std::move(*bad));
  if (c.aliases == state.aliases) return {};
  return delta::AliasesMoved{c.aliases};
}

Outcome arm(const MixerState& state, const cmd::SetPreampLinks& c) {
  // Links are checked against the aliases now in the state, so a new alias must be set before a
  // link can name it.
  if (auto bad = check_preamp_links(c.links, state.aliases)) return refuse(std::move(*bad));
  if (c.links == state.preamp_links) return {};
  return delta::PreampLinks{c.links};
}

Outcome arm(const MixerState& state, const cmd::SetGain& c) {
  if (!std::isfinite(c.gain_db)) return refuse("not a gain");
  if (!port_count_ok(c.ports.size())) return refuse("no inputs");
  // Clamped before anything is compared, so the moves and the stored value use the same gain.
  const float g = preamp_gain(c.gain_db);

  std::vector<GainMove> moves;
  for (std::size_t i = 0; i < c.ports.size(); ++i) {
    const HwPort& port = c.ports[i];
    const auto first =
        std::find_if(c.ports.begin(), c.ports.begin() + static_cast<std::ptrdiff_t>(i),
                     [&](const HwPort& p) { return same_input(p, port); });
    // A repeated input counts once. Listed twice, a rise of 6 dB would enter the average twice and
    // move a mono strip by 12.
    if (first != c.ports.begin() + static_cast<std::ptrdiff_t>(i)) continue;
    const auto ctl = preamp_ctl(state, port);
    // Live preamps are left out because nothing is stored for them here. A port that cannot be set
    // is skipped too; store_preamps refuses the whole command for it.
    if (!ctl || ctl->live) continue;
    const SavedPreamp* saved = stored(state.preamp_values, port);
    // Without a gain stored before there is no difference to follow, so the first gain set for an
    // input moves no strip. Steps of 0.01 dB or less are ignored as well.
    if (saved && saved->gain_db && std::abs(*saved->gain_db - g) > 0.01f)
      moves.push_back(GainMove{port.device, port.channel, *saved->gain_db, g});
  }

  Outcome stored_gain = store_preamps(state, c.ports, [g](SavedPreamp& s) { s.gain_db = g; });
  // A refusal or an unchanged store ends here, so strips never move without a stored gain that
  // changed.
  if (!stored_gain.has_delta()) return stored_gain;
  GainFollow follow = gain_moved(state, moves);
  if (follow.deltas.empty()) return stored_gain;
  // The order is the stored gain, the strips that follow it, then the notice about limits reached.
  std::vector<Delta> batch{std::move(stored_gain.delta())};
  for (auto& d : follow.deltas) batch.push_back(std::move(d));
  if (follow.notice) batch.push_back(delta::Notice{std::move(*follow.notice)});
  return delta::Batch{std::move(batch)};
}

Outcome arm(const MixerState& state, const cmd::SetPhantom& c) {
  return store_preamps(state, c.ports, [on = c.on](SavedPreamp& s) { s.phantom = on; });
}

Outcome arm(const MixerState& state, const cmd::ForgetPreamps& c) {
  // No preamp_ctl here: values can be forgotten even when the input no longer has an alias or a
  // link.
  if (!port_count_ok(c.ports.size())) return refuse("no inputs");
  PreampValues copy = state.preamp_values;
  std::erase_if(copy, [&](const PreampValue& v) {
    return std::any_of(c.ports.begin(), c.ports.end(),
                       [&](const HwPort& p) { return same_input(p, v.first); });
  });
  return values_outcome(state, std::move(copy));
}

Outcome arm(const MixerState& state, const cmd::CopyPreamps& c) {
  if (!port_count_ok(c.pairs.size())) return refuse("no inputs");
  PreampValues copy = state.preamp_values;
  for (const auto& [from, to] : c.pairs) {
    // Only the target must be settable; the source just needs stored values. Live targets are
    // stored as well, unlike in store_preamps.
    if (const auto ctl = preamp_ctl(state, to); !ctl) return refuse(ctl.error());
    // Read from the state, not from the copy, so pairs do not affect each other. With A at 10 and
    // B at 20, the pairs A to B and B to A swap the two. The pointer also survives entries being
    // added to the copy.
    const SavedPreamp* source = stored(state.preamp_values, from);
    if (!source) continue;
    auto entry = preamp_entry(copy, to);
    if (!entry) return refuse(entry.error());
    SavedPreamp& target = **entry;
    // Only values the source has are copied; the target keeps its own for the rest.
    if (source->gain_db) target.gain_db = source->gain_db;
    if (source->phantom) target.phantom = source->phantom;
    if (source->pad) target.pad = source->pad;
  }
  return values_outcome(state, std::move(copy));
}

Outcome arm(const MixerState& state, const cmd::StorePreamps& c) {
  if (!port_count_ok(c.values.size())) return refuse("no inputs");
  PreampValues copy = state.preamp_values;
  for (const auto& [port, saved] : c.values) {
    if (const auto ctl = preamp_ctl(state, port); !ctl) return refuse(ctl.error());
    // Tested before the entry is made, and needed because the clamp below would let a NaN through.
    if (saved.gain_db && !std::isfinite(*saved.gain_db)) return refuse("not a gain");
    auto entry = preamp_entry(copy, port);
    if (!entry) return refuse(entry.error());
    SavedPreamp& target = **entry;
    // The gain is clamped as in SetGain. A field left out of the command keeps its stored value.
    if (saved.gain_db)
      target.gain_db = preamp_gain(*saved.gain_db);
    if (saved.phantom) target.phantom = saved.phantom;
    if (saved.pad) target.pad = saved.pad;
  }
  return values_outcome(state, std::move(copy));
}

}  // namespace proto
