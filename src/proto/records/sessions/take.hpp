#pragma once
// Recorded takes: the sidecar `take` of a take folder, the listing entries of the
// `recordings` folder and the recorded tracks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/routing/port.hpp"
#include "src/serde/serde.hpp"

namespace proto {

namespace track_kind {
struct Input {
  bool operator==(const Input&) const = default;
};
CV_UNIT(Input)
struct Output {
  bool operator==(const Output&) const = default;
};
CV_UNIT(Output)
struct Strip {
  StripId id;
  bool operator==(const Strip&) const = default;
};
CV_NEWTYPE(Strip, id)
}  // namespace track_kind

// What a track records: a hardware input, a hardware output, or one channel of a strip.
struct TrackKind : std::variant<track_kind::Input, track_kind::Output, track_kind::Strip> {
  using variant::variant;
  bool operator==(const TrackKind&) const = default;
};
CV_VARIANT(TrackKind)

struct TrackInfo {
  std::string file;  // a plain name inside the take folder (track_file_ok)
  HwPort origin;     // a strip track's is a placeholder: no device, Mono, channel 0 or 1
  std::string label;
  std::vector<std::string> strips;
  std::uint32_t in_latency = 0;  // frames
  TrackKind kind;
  std::optional<HwPort> plays_to;  // set by remapping
  bool operator==(const TrackInfo&) const = default;
};
CV_RECORD(TrackInfo, file, origin, label, strips, in_latency, kind, plays_to)
CV_DEFAULT_FIELDS(TrackInfo, kind)

using Marker = std::pair<std::uint64_t, std::string>;  // (frame, name)
using Gap = std::pair<std::uint64_t, std::uint64_t>;   // (start frame, length)

// The sidecar: one take described completely. Only ever in the file notation; a sidecar
// naming only some fields still reads, the rest at their zero values.
struct Take {
  std::string name;  // "%Y-%m-%d %H-%M-%S", then the session's last component
  std::optional<std::string> session;
  std::string started;  // "%Y-%m-%d %H:%M:%S"
  std::uint32_t rate = 0;
  std::uint32_t block = 0;
  bool float_ = false;  // 32-bit float files, else 24-bit integer
  std::vector<TrackInfo> tracks;
  std::vector<Marker> markers;  // by frame; equal frames in the order added
  std::uint64_t frames = 0;
  std::uint64_t dropped = 0;  // the sum of the gaps' lengths
  std::vector<Gap> gaps;
  bool open = false;  // true until finished: an open sidecar found later is interrupted

  // Puts a marker in at its frame, after those already at that frame; refused (false)
  // once the take holds kMaxMarkers.
  bool add_marker(std::uint64_t frame, std::string marker_name);
  // Records n frames of lost audio at the end of what was written so far.
  void add_gap(std::uint64_t n);
};
CV_RECORD(Take, name, session, started, rate, block, float_, tracks, markers, frames, dropped, gaps,
          open)
CV_DEFAULTS(Take)

// One entry of the listing of `recordings`: a take, or a folder of takes.
struct TakeInfo {
  std::string name;  // path below `recordings`, components joined by "/"
  bool folder = false;
  bool off = false;  // a take whose sidecar failed to read
  std::string started;
  float seconds = 0;
  std::vector<TrackInfo> tracks;
  std::uint64_t bytes = 0;
  bool open = false;
  std::uint32_t rate = 0;
  std::vector<Marker> markers;

  // The entry of a take whose sidecar read: off when a track's file breaks the plain-name
  // rule. `bytes` is what the track files hold on disk.
  static TakeInfo of_take(std::string path, const Take& take, std::uint64_t bytes);
  static TakeInfo of_folder(std::string path);
  static TakeInfo of_unreadable(std::string path);

  bool operator==(const TakeInfo&) const = default;
};
CV_RECORD(TakeInfo, name, folder, off, started, seconds, tracks, bytes, open, rate, markers)
CV_DEFAULT_FIELDS(TakeInfo, folder, off)

// A track's file name is a plain name: at least 5 bytes, ending in ".wav" in any case, and
// without "/", ":", "\" or NUL, so it cannot leave its take folder.
bool track_file_ok(std::string_view file);

// A take's length in seconds, in single precision; a rate of 0 counts as 1.
float take_seconds(std::uint64_t frames, std::uint32_t rate);

}  // namespace proto

CV_SERDE_EXTERN(proto::TrackKind)
CV_SERDE_EXTERN(proto::TrackInfo)
CV_SERDE_EXTERN(proto::Take)
CV_SERDE_EXTERN(proto::TakeInfo)
CV_SERDE_EXTERN(std::vector<proto::TakeInfo>)
