/*
 * Plans the tracks of a recording and later pairs the tracks of a take with the console's current
 * inputs. `record_tracks` settles outputs first, then strips, then inputs, because each group is
 * cut to the room the earlier ones leave. It then builds the tracks in another order, inputs,
 * outputs, strips, and numbers them in one run that also goes into the file names. `match_tracks`
 * goes by strip name, so it can follow a strip whose ports have changed.
 */
#include "src/proto/rules/record_tracks.hpp"

#include <algorithm>

#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/proto/rules/port_query.hpp"

namespace proto {

namespace {

// Looks for a direct route from the strip to any hardware port. Whether the route is on plays no
// part.
bool straight_to_hardware(StripId id, const std::vector<Connection>& connections) {
  return std::any_of(connections.begin(), connections.end(), [id](const Connection& c) {
    const auto* from = std::get_if<source::Strip>(&c.from);
    return from && from->id == id && std::holds_alternative<dest::Hw>(c.to);
  });
}

// An output track's latency: its delay group's budget (the console's when no group holds
// the port), less what a follower device adds on its way out.
std::uint32_t output_latency(const MixerState& state, const HwPort& port, std::uint32_t rate) {
  float budget = state.budget.ms;
  for (const auto& g : state.groups) {
    const bool holds = std::any_of(g.outputs.begin(), g.outputs.end(), [&](const auto& o) {
      // Groups list single channels, so a stereo port is judged by its first one. The first group
      // that matches sets the budget.
      return o.first == port.device && o.second == port.channel;
    });
    if (holds) {
      budget = g.budget.ms;
      break;
    }
  }
  std::uint32_t samples = ms_to_samples(rate, budget);
  const auto clock = clock_device_id(state);
  // The clock device adds nothing on its way out, so only other devices have their reported
  // latency taken off.
  if (!clock || *clock != port.device) {
    for (const auto& f : state.secondary_states) {
      if (f.id != port.device) continue;
      // The values are unsigned, so the comparison comes first: 480 samples less a latency of 600
      // gives 0 and does not wrap round.
      samples = samples > f.out_latency ? samples - f.out_latency : 0;
      break;
    }
  }
  return samples;
}

}  // namespace

std::vector<HwPort> record_set(const MixerState& state) {
  // A pick that is set replaces the patched ports even when it is empty, in which case no inputs
  // are recorded.
  std::vector<HwPort> ports = state.record.pick ? *state.record.pick : patched_ports(state);
  std::erase_if(ports, [&](const HwPort& p) { return !input_open(state, p); });
  return ports;
}

std::vector<TrackInfo> record_tracks(const MixerState& state) {
  std::vector<HwPort> outputs = state.record.outs;
  std::erase_if(outputs, [&](const HwPort& p) { return !output_open(state, p); });
  const auto strips =
      recorded_strips(state.record.strips, state.strips, state.connections, outputs.size());
  std::vector<HwPort> inputs = record_set(state);
  // With 2 outputs and 4 strip entries the inputs get kMaxTakeTracks - 6 places, and those at the
  // end of the list are dropped.
  const std::size_t room = inputs_room(outputs.size(), strips.size());
  if (inputs.size() > room) inputs.resize(room);

  const std::uint32_t rate = console_rate(state);
  const NamingView names = naming_of(state);
  std::vector<TrackInfo> tracks;
  tracks.reserve(inputs.size() + outputs.size() + strips.size());
  // `tracks.size() + 1` is worked out before the push, so numbers start at 1 and run on through
  // the next two loops. Reordering the loops would rename the files.
  for (const auto& p : inputs)
    tracks.push_back(port_track(tracks.size() + 1, track_kind::Input{}, p,
                                port_label(names, "In", p), strips_fed_by(state, p),
                                in_latency(state, p.device)));
  for (const auto& p : outputs)
    tracks.push_back(port_track(tracks.size() + 1, track_kind::Output{}, p,
                                port_label(names, "Out", p), strips_on_output(state, p),
                                output_latency(state, p, rate)));
  // The latency model below serves strip tracks alone, so it is not built without them.
  if (strips.empty()) return tracks;

  const ChainFn chain = [&state](const Strip& s, const std::optional<Tap>& tap) {
    return tap ? tap_latency_in(state, state.chains, s, *tap) : chain_in(state, state.chains, s);
  };
  const Latency model = latency_with(state, chain, false);
  // A strip track's latency is never below the console's budget, even when its signal arrives
  // sooner.
  const std::uint32_t floor = ms_to_samples(rate, state.budget.ms);
  for (const auto& [id, channel] : strips) {
    // The pointer needs no check because `recorded_strips` keeps only ids it found in this same
    // strip list.
    const Strip& s = *find_strip(state.strips, id);
    const auto arrived = model.arrival.find(id);
    // The sum is made in 64 bits and then held to the largest 32-bit value, so a huge latency does
    // not wrap to a small one. A strip the model does not know counts as arriving at 0.
    const std::uint64_t a = std::uint64_t{arrived == model.arrival.end() ? 0 : arrived->second} +
                            chain_in(state, state.chains, s);
    const auto latency = static_cast<std::uint32_t>(std::min<std::uint64_t>(a, 4294967295u));
    tracks.push_back(strip_track(tracks.size() + 1, s, channel, std::max(latency, floor)));
  }
  return tracks;
}

std::vector<StripChannel> recorded_strips(const std::vector<StripId>& wanted,
                                          const std::vector<Strip>& strips,
                                          const std::vector<Connection>& connections,
                                          std::size_t outputs) {
  std::vector<StripChannel> out;
  for (const StripId id : wanted) {
    const Strip* s = find_strip(strips, id);
    // Ids that no longer exist, strips that are not ordinary and strips that play straight to
    // hardware are dropped without notice.
    if (!s || !s->is_ordinary() || straight_to_hardware(id, connections)) continue;
    out.push_back({id, 0});
    if (s->width == Width::Stereo) out.push_back({id, 1});
  }
  const std::size_t room = outputs >= kMaxTakeTracks ? 0 : kMaxTakeTracks - outputs;
  // The cut counts entries, not strips: with room for one, a stereo strip keeps just its channel
  // 0.
  if (out.size() > room) out.resize(room);
  return out;
}

std::size_t inputs_room(std::size_t outputs, std::size_t strip_entries) {
  const std::size_t used = outputs + strip_entries;
  // Testing before subtracting keeps the unsigned result from wrapping when the outputs and strips
  // already fill the take.
  return used >= kMaxTakeTracks ? 0 : kMaxTakeTracks - used;
}

TrackInfo port_track(std::size_t number, TrackKind kind, const HwPort& port, std::string label,
                     std::vector<std::string> strips, std::uint32_t in_latency) {
  TrackInfo t;
  t.origin = port;
  t.label = std::move(label);
  t.strips = std::move(strips);
  t.in_latency = in_latency;
  t.kind = kind;
  // The file name is made from the label, strips and kind, so it must be set after them.
  t.file = track_file_name(number, t);
  return t;
}

TrackInfo strip_track(std::size_t number, const Strip& strip, std::uint16_t channel,
                      std::uint32_t in_latency) {
  TrackInfo t;
  // The strip's own channel, 0 or 1, goes in as a mono port, which tells the two tracks of a
  // stereo strip apart.
  t.origin = HwPort{"", channel, Width::Mono};
  t.label = strip.name;
  if (strip.width == Width::Stereo) t.label.append(channel == 0 ? " L" : " R");
  t.strips = {strip.name};
  t.in_latency = in_latency;
  t.kind = track_kind::Strip{strip.id};
  t.file = track_file_name(number, t);
  return t;
}

// GCC 12's false -Wrestrict: it sees an overlapping copy in the string's insert of one
// character at the front (basic_string::_M_replace), which cannot overlap.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Numbers below 10 get a leading zero. Number 3 with the label "In 1" and the single strip "Vox"
// gives "03 In 1 - Vox.wav", if `file_safe` leaves both texts as they are.
std::string track_file_name(std::size_t number, const TrackInfo& track) {
  std::string name = std::to_string(number);
  if (name.size() < 2) name.insert(0, "0");
  name.append(" ").append(file_safe(track.label));
  // A strip track already has the strip's name in its label, and with several strips no single
  // name would fit.
  if (!std::holds_alternative<track_kind::Strip>(track.kind) && track.strips.size() == 1)
    name.append(" - ").append(file_safe(track.strips.front()));
  return name.append(".wav");
}
#pragma GCC diagnostic pop

// Pairs the nth input track of a strip name with the nth mono port now feeding strips of that
// name. Each result holds the track's index and either a new port or none when the port is
// unchanged; tracks without a counterpart are left out.
TrackMap match_tracks(const MixerState& state, const TakeInfo& take) {
  TrackMap out;
  std::vector<std::pair<std::string, std::size_t>> counters;
  for (std::size_t i = 0; i < take.tracks.size(); ++i) {
    const auto& track = take.tracks[i];
    // Takes the first of the track's strip names that the console still has; later names are not
    // tried.
    const auto name = std::find_if(track.strips.begin(), track.strips.end(), [&](const auto& n) {
      return std::any_of(state.strips.begin(), state.strips.end(),
                         [&](const Strip& s) { return s.name == n; });
    });
    if (name == track.strips.end()) continue;
    if (!std::holds_alternative<track_kind::Input>(track.kind)) continue;
    std::vector<HwPort> feeds;
    for (const auto& strip : state.strips) {
      if (strip.name != *name) continue;
      const auto slot = live_slot(strip.slot_mode, state.input_slot);
      for (const auto& c : state.connections) {
        const auto* to = std::get_if<dest::Strip>(&c.to);
        const auto* from = std::get_if<source::Hw>(&c.from);
        if (!to || !from || to->id != strip.id) continue;
        // A route without a slot counts in whichever slot is live; one with a slot counts only
        // when it is the live one.
        if (!c.slot || *c.slot == slot) feeds.push_back(from->port);
      }
    }
    const auto mono = mono_ports(feeds);
    auto counter = std::find_if(counters.begin(), counters.end(),
                                [&](const auto& c) { return c.first == *name; });
    if (counter == counters.end()) counter = counters.insert(counters.end(), {*name, 0});
    // The count goes up even when no port is left. If "Vox" is now fed by channels 4 and 5, its
    // first track gets 4, its second 5 and a third is skipped.
    const std::size_t n = counter->second++;
    if (n >= mono.size()) continue;
    if (mono[n] == track.origin) {
      out.emplace_back(static_cast<std::uint16_t>(i), std::nullopt);
    } else {
      out.emplace_back(static_cast<std::uint16_t>(i), mono[n]);
    }
  }
  return out;
}

}  // namespace proto
