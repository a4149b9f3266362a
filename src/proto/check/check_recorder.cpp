// The recorder, takes and playback. The recorder, the take files and the player belong to the
// engine: only the record settings change the state here, every other command is checked
// and left to the owner. Take paths from clients pass the take path cleaner before anything
// is looked up, so a path that passes stays below the recordings folder.

#include "src/proto/check/check_recorder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include "src/proto/check/check_arms.hpp"
#include "src/proto/check/check_lookup.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/sessions/take_path.hpp"
#include "src/proto/rules/record_tracks.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

namespace {

constexpr std::uint64_t kMarkerSlack = 1024;  // frames past the listed end a marker may sit

std::string gone(std::string_view path) {
  return std::string(path) + " is no longer there";
}
std::string unreadable(std::string_view take) {
  return std::string(take) + " isn't a take that can be read";
}
std::string too_many_markers() {
  return "a take holds up to " + std::to_string(kMaxMarkers) + " markers";
}
std::string marker_name_too_long() {
  return "a marker name is up to " + std::to_string(kMarkerNameChars) + " characters";
}

// Compares the name exactly, case included, unlike take_row, which also finds "Day1" for "day1".
// The pointer leads into the given list and lasts only as long as that list does.
const TakeInfo* row_named(std::span<const TakeInfo> takes, std::string_view name) {
  for (const auto& t : takes)
    if (t.name == name) return &t;
  return nullptr;
}

const recorder::Recording* recording(const MixerState& state) {
  return std::get_if<recorder::Recording>(&state.recorder);
}

bool device_open(const MixerState& state) {
  return open_of(state.device_state) != nullptr;
}

// A folder must leave room for a take one level below it.
std::optional<std::string> room_below(std::string_view folder) {
  // A sample child is added and the cleaner decides. The path a/b/c/d/e/f/g/h is 8 levels deep and
  // would pass by itself, but with "/x" it has 9 and is refused.
  auto below = take_path(std::string(folder) + "/x");
  if (!below) return std::move(below.error());
  return std::nullopt;
}

// The last frame a marker may sit at: the listed length rounded up, plus some slack for a
// length that was rounded down when it was listed.
std::uint64_t marker_limit(const TakeInfo& take) {
  // For 1.5 s at 48000 this gives 72000 frames, so the last allowed marker sits at 73024.
  const double frames = std::ceil(static_cast<double>(take.seconds) * take.rate);
  constexpr double kTop =
      static_cast<double>(std::numeric_limits<std::uint64_t>::max() - kMarkerSlack);
  // Written as a negated test so that NaN ends up here too; converting NaN or a negative number to
  // an unsigned integer is undefined.
  if (!(frames > 0)) return kMarkerSlack;
  // From here up the conversion or the added slack could go past 64 bits, so the limit stays at
  // the largest value.
  if (frames >= kTop) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames) + kMarkerSlack;
}

// The row named exactly `take`, when it is a finished take that reads; else the refusal.
tl::expected<const TakeInfo*, std::string> finished_take(const MixerState& state,
                                                         std::string_view take) {
  const TakeInfo* row = row_named(state.takes, take);
  if (!row) return tl::unexpected(gone(take));
  if (row->folder || row->off) return tl::unexpected(unreadable(take));
  if (row->open) return tl::unexpected(std::string("that take is still recording"));
  return row;
}

}  // namespace

std::vector<StripId> recordable(std::span<const Strip> strips, std::span<const StripId> wanted) {
  std::vector<StripId> out;
  std::set<StripId> seen;
  for (const StripId id : wanted) {
    // Only strips that were kept count towards the limit; unknown, special and repeated ids take
    // up no place.
    if (out.size() == kMaxRecordStrips) break;
    const Strip* s = find_strip(strips, id);
    if (!s || !s->is_ordinary() || !seen.insert(id).second) continue;
    out.push_back(id);
  }
  return out;
}

std::optional<std::string> not_in_a_take(std::span<const TakeInfo> takes, std::string_view path) {
  // The added slash limits the match to paths below the take: "solo/x" is refused for Solo, while
  // "solo" and "solo2/x" are not.
  const std::string p = lower_text(path);
  for (const auto& t : takes)
    if (!t.folder && p.starts_with(lower_text(t.name) + "/"))
      return t.name + " is a take, not a folder";
  return std::nullopt;
}

Outcome arm(const MixerState& state, const cmd::SetRecordSettings& c) {
  RecordSettings next = c.settings;
  // The ports and strips are normalized before the comparison with the stored settings, so sending
  // the same raw request twice changes nothing the second time. An unset pick stays unset.
  next.outs = mono_ports(c.settings.outs);
  if (c.settings.pick) next.pick = mono_ports(*c.settings.pick);
  next.strips = recordable(state.strips, c.settings.strips);
  if (next == state.record) return {};
  return delta::RecordSettings{std::move(next)};
}

// The order decides which refusal a client sees: a running recording comes first, then the folder,
// the device and last the ticked tracks. An empty folder skips the path checks.
Outcome arm(const MixerState& state, const cmd::StartRecording& c) {
  if (recording(state)) return refuse("already recording");
  if (!c.folder.empty()) {
    const auto folder = take_path(c.folder);
    if (!folder) return refuse(folder.error());
    if (auto bad = not_in_a_take(state.takes, *folder)) return refuse(std::move(*bad));
    // The check above covers only paths below a take; this one catches the path of the take
    // itself, in any case.
    if (const TakeInfo* row = take_row(state.takes, *folder); row && !row->folder)
      return refuse(*folder + " is a take, not a folder");
    if (auto bad = room_below(*folder)) return refuse(std::move(*bad));
  }
  if (!device_open(state)) return refuse("no audio device is open");
  if (record_tracks(state).empty()) return refuse("nothing ticked to record");
  return {};
}

Outcome arm(const MixerState& state, const cmd::StopRecording&) {
  if (!recording(state)) return refuse("not recording");
  return {};
}

Outcome arm(const MixerState& state, const cmd::Marker& c) {
  const auto* rec = recording(state);
  if (!rec) return refuse("not recording");
  if (count_chars(c.name) > kMarkerNameChars) return refuse(marker_name_too_long());
  // The running take may not be in the list yet, in which case there is no count to test. This
  // command adds one marker, so 512 existing ones already refuse it.
  if (const TakeInfo* row = row_named(state.takes, rec->take);
      row && row->markers.size() >= kMaxMarkers)
    return refuse(too_many_markers());
  return {};
}

Outcome arm(const MixerState& state, const cmd::SetMarkers& c) {
  const TakeInfo* row = row_named(state.takes, c.take);
  if (!row) return refuse(gone(c.take));
  if (row->folder || row->off) return refuse(unreadable(c.take));
  // Here only the markers in the command count, so exactly 512 still pass.
  if (c.markers.size() > kMaxMarkers) return refuse(too_many_markers());
  for (const auto& [frame, name] : c.markers)
    if (count_chars(name) > kMarkerNameChars) return refuse(marker_name_too_long());
  // A take still being written keeps growing past its listed length.
  if (row->open) return {};
  // Runs only for a finished take, whose length no longer changes; the count and the names were
  // already tested for open ones too.
  const std::uint64_t limit = marker_limit(*row);
  for (const auto& [frame, name] : c.markers)
    if (frame > limit) return refuse("a marker past the end of the take");
  return {};
}

Outcome arm(const MixerState& state, const cmd::AskPeaks& c) {
  if (!row_named(state.takes, c.take)) return refuse(gone(c.take));
  return {};
}

// An existing row is looked for first, so naming a take itself gives "already exists", and only a
// path below one gives "not a folder".
Outcome arm(const MixerState& state, const cmd::NewTakeFolder& c) {
  const auto p = take_path(c.path);
  if (!p) return refuse(p.error());
  if (take_row(state.takes, *p)) return refuse(*p + " already exists");
  if (auto bad = not_in_a_take(state.takes, *p)) return refuse(std::move(*bad));
  if (auto bad = room_below(*p)) return refuse(std::move(*bad));
  return {};
}

Outcome arm(const MixerState& state, const cmd::DeleteTake& c) {
  const auto p = take_path(c.path);
  if (!p) return refuse(p.error());
  // Comes before the exact lookup because it ignores case: "day1/take a" is reported as in use,
  // not as gone. It also refuses a folder that holds the take in use.
  if (auto busy = take_free(state, *p)) return refuse(std::move(*busy));
  const TakeInfo* row = row_named(state.takes, *p);
  if (!row) return refuse(gone(*p));
  if (row->off) return refuse("its " + std::string(kTakeSidecarFile) + " can't be read: it stays");
  if (!row->folder) return {};
  // With the slash, deleting "Day1" looks at "Day1/Take A" but not at a neighbour such as "Day10".
  const std::string prefix = *p + "/";
  if (std::any_of(state.takes.begin(), state.takes.end(),
                  [&](const TakeInfo& t) { return t.name != *p && t.name.starts_with(prefix); }))
    return refuse("only an empty folder can be deleted");
  return {};
}

Outcome arm(const MixerState& state, const cmd::RenameTake& c) {
  const auto from = take_path(c.from);
  if (!from) return refuse(from.error());
  const auto to = take_path(c.to);
  if (!to) return refuse(to.error());
  const std::string& f = *from;
  const std::string& t = *to;
  if (!row_named(state.takes, f)) return refuse(gone(f));
  if (auto busy = take_free(state, f)) return refuse(std::move(*busy));
  // A row that differs from the old name only in case is the entry being renamed, so Day1 to day1
  // passes, while Solo to DAY1 collides with the folder.
  if (const TakeInfo* clash = take_row(state.takes, t); clash && names_differ(clash->name, f))
    return refuse(t + " already exists");
  if (t != f && within(t, f)) return refuse("a folder can't go inside itself");
  if (auto bad = not_in_a_take(state.takes, t)) return refuse(std::move(*bad));
  // Everything that moves along must still have a path the cleaner takes.
  for (const auto& row : state.takes) {
    if (!within(row.name, f)) continue;
    // Swaps the front of the path: for Day1 to Days, "Day1/Take A" becomes "Days/Take A". A folder
    // gets the extra "/x" because it must keep room for a take below it.
    std::string moved = t + row.name.substr(f.size());
    if (row.folder) moved += "/x";
    if (auto ok = take_path(moved); !ok) return refuse(std::move(ok.error()));
  }
  return {};
}

Outcome arm(const MixerState& state, const cmd::Play& c) {
  const TakeInfo* row = row_named(state.takes, c.take);
  if (!row) return refuse(gone(c.take));
  if (row->folder || row->off) return refuse(unreadable(c.take));
  const auto* rec = recording(state);
  // Either sign is enough: the recorder names this take, or its row is marked as still being
  // written.
  if ((rec && rec->take == c.take) || row->open) return refuse("that take is still recording");
  if (!device_open(state)) return refuse("no audio device is open");
  // An unset list needs no further checks, whereas a list that is set but empty is refused.
  if (!c.tracks) return {};
  if (c.tracks->empty()) return refuse("no track picked");
  for (const std::uint16_t n : *c.tracks)
    if (n >= row->tracks.size()) return refuse("the take has no such track");
  // Duplicates are looked for in a second pass, so {0, 0, 5} on a take of three tracks reports the
  // missing track and not the repeated one.
  std::set<std::uint16_t> seen;
  for (const std::uint16_t n : *c.tracks)
    if (!seen.insert(n).second) return refuse("a track picked twice");
  return {};
}

Outcome arm(const MixerState& state, const cmd::RemapTracks& c) {
  const auto take = finished_take(state, c.take);
  if (!take) return refuse(take.error());
  const TakeInfo& row = **take;
  if (state.playback.take && *state.playback.take == c.take)
    return refuse("stop the playback first");
  for (const auto& [track, port] : c.map) {
    if (track >= row.tracks.size()) return refuse("the take has no such track");
    const TrackInfo& info = row.tracks[track];
    // Tested before the port is looked at, so an output track is refused even when its entry has
    // no port.
    if (!std::holds_alternative<track_kind::Input>(info.kind))
      return refuse(info.label + " isn't an input, it plays nowhere");
    if (!port) continue;
    if (port->width == Width::Stereo) return refuse("a track plays into one input");
    if (port->device.size() > kDeviceIdBytes) return refuse("that device id is too long");
  }
  return {};
}

Outcome arm(const MixerState& state, const cmd::SetPlayTrack& c) {
  if (!state.playback.take) return refuse("nothing is playing");
  const auto& tracks = state.playback.tracks;
  // Compares the track's index in the take, not its place in this list: with tracks 0 and 2
  // playing, 2 is found although the list has only two entries.
  if (std::none_of(tracks.begin(), tracks.end(),
                   [&](const PlayTrack& t) { return t.index == c.track; }))
    return refuse("that track isn't playing");
  return {};
}

}  // namespace proto
