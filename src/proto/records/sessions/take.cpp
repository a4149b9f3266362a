/*
 * Keeps a take's markers and gaps consistent while it is recorded, and turns takes and folders
 * into listing entries. A take with an unacceptable track file name gets the same entry as one
 * whose sidecar failed to read.
 */
#include "src/proto/records/sessions/take.hpp"

#include <algorithm>

#include "src/proto/records/devices/rate.hpp"

namespace proto {

bool Take::add_marker(std::uint64_t frame, std::string marker_name) {
  if (markers.size() >= kMaxMarkers) return false;
  // Finds the first marker with a later frame: with markers at 10, 20 and 20, a new one at 20 goes
  // last.
  const auto at = std::upper_bound(markers.begin(), markers.end(), frame,
                                   [](std::uint64_t f, const Marker& m) { return f < m.first; });
  markers.insert(at, Marker{frame, std::move(marker_name)});
  return true;
}

void Take::add_gap(std::uint64_t n) {
  // Must come before `frames` grows, as the gap starts at the old end: 1000 frames and n = 50 give
  // (1000, 50), then 1050 frames.
  gaps.emplace_back(frames, n);
  frames += n;
  dropped += n;
}

TakeInfo TakeInfo::of_take(std::string path, const Take& take, std::uint64_t bytes) {
  const bool plain = std::all_of(take.tracks.begin(), take.tracks.end(),
                                 [](const TrackInfo& t) { return track_file_ok(t.file); });
  if (!plain) return of_unreadable(std::move(path));
  TakeInfo e;
  e.name = std::move(path);
  e.started = take.started;
  e.seconds = take_seconds(take.frames, take.rate);
  e.tracks = take.tracks;
  e.bytes = bytes;
  e.open = take.open;
  e.rate = take.rate;
  e.markers = take.markers;
  return e;
}

TakeInfo TakeInfo::of_folder(std::string path) {
  TakeInfo e;
  e.name = std::move(path);
  e.folder = true;
  return e;
}

TakeInfo TakeInfo::of_unreadable(std::string path) {
  TakeInfo e;
  e.name = std::move(path);
  e.off = true;
  return e;
}

bool track_file_ok(std::string_view file) {
  // Also keeps size() - 4 below from wrapping; ".wav" alone is refused.
  if (file.size() < 5) return false;
  // The explicit length 4 keeps the NUL in the searched set.
  if (file.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos) return false;
  const std::string_view ext = file.substr(file.size() - 4);
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return lower(ext[0]) == '.' && lower(ext[1]) == 'w' && lower(ext[2]) == 'a' &&
         lower(ext[3]) == 'v';
}

float take_seconds(std::uint64_t frames, std::uint32_t rate) {
  return static_cast<float>(frames) / static_cast<float>(rate_or_one(rate));
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::TrackKind)
CV_SERDE_INSTANTIATE(proto::TrackInfo)
CV_SERDE_INSTANTIATE(proto::Take)
CV_SERDE_INSTANTIATE(proto::TakeInfo)
CV_SERDE_INSTANTIATE(std::vector<proto::TakeInfo>)
