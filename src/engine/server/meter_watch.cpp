/*
 * Turns a client's list of wanted meters into sorted id lists and cuts each meter frame down to
 * them. Sorting once when the watch is made lets every later lookup be a binary search.
 */
#include "src/engine/server/meter_watch.hpp"

#include <algorithm>

namespace engine {

namespace {

template <class Id>
std::vector<Id> first_unique(const std::vector<Id>& ids) {
  // The limit comes before duplicates are removed, so repeats use up places: 4096 copies of one id
  // followed by another leave just the first.
  std::vector<Id> out(ids.begin(), ids.begin() + std::min(ids.size(), kMaxWatched));
  // Needed twice: std::unique drops only neighbouring repeats, and the lookups need sorted lists.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Keeps the entries in their incoming order, whatever the order of the watch list.
template <class List, class Pred>
List keep(const List& list, Pred watched) {
  List out;
  for (const auto& entry : list)
    if (watched(entry.first)) out.push_back(entry);
  return out;
}

}  // namespace

MeterWatch MeterWatch::from(const proto::cmd::WatchMeters& ask) {
  return {first_unique(ask.strips), first_unique(ask.connections)};
}

// Holds only for a sorted list, so a watch filled by hand rather than by from() must be sorted
// too.
bool MeterWatch::watches(proto::StripId id) const {
  return std::binary_search(strips.begin(), strips.end(), id);
}

bool MeterWatch::watches(proto::ConnId id) const {
  return std::binary_search(connections.begin(), connections.end(), id);
}

proto::Meters cut(const proto::Meters& meters, const MeterWatch& watch) {
  // The lambdas pick the overload by id type, as the overloaded name cannot be passed on directly.
  auto strip = [&](proto::StripId id) { return watch.watches(id); };
  auto conn = [&](proto::ConnId id) { return watch.watches(id); };
  // Starts empty and is filled field by field, so a field added to Meters reaches clients only
  // once it is copied here.
  proto::Meters out;
  out.strips = keep(meters.strips, strip);
  out.connections = keep(meters.connections, conn);
  out.clips = meters.clips;
  out.load = keep(meters.load, strip);
  out.devices = meters.devices;
  out.limiters = meters.limiters;
  out.sections = keep(meters.sections, strip);
  out.automix = meters.automix;
  out.recorder = meters.recorder;
  out.playback = meters.playback;
  out.play_levels = meters.play_levels;
  out.inputs = meters.inputs;
  out.outputs = meters.outputs;
  out.spectra = keep(meters.spectra, strip);
  out.oscs = meters.oscs;
  return out;
}

}  // namespace engine
