#pragma once
// Commands 140 to 156: the recorder, takes and take folders, playback, file lists and
// shutting the engine down. Takes are named by their listing name; positions in frames.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/routing/port.hpp"
#include "src/proto/records/sessions/recorder.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/serde/serde.hpp"

namespace proto::cmd {

struct SetRecordSettings {
  RecordSettings settings;
  bool operator==(const SetRecordSettings&) const = default;
};
CV_NEWTYPE(SetRecordSettings, settings)

// An empty folder records into the recordings folder itself.
struct StartRecording {
  std::string folder;
  bool operator==(const StartRecording&) const = default;
};
CV_RECORD(StartRecording, folder)

struct StopRecording {
  bool operator==(const StopRecording&) const = default;
};
CV_UNIT(StopRecording)

// A marker with this name at the position being recorded.
struct Marker {
  std::string name;
  bool operator==(const Marker&) const = default;
};
CV_NEWTYPE(Marker, name)

struct SetMarkers {
  std::string take;
  std::vector<std::pair<std::uint64_t, std::string>> markers;  // position, name
  bool operator==(const SetMarkers&) const = default;
};
CV_RECORD(SetMarkers, take, markers)

struct AskPeaks {
  std::string take;
  bool operator==(const AskPeaks&) const = default;
};
CV_NEWTYPE(AskPeaks, take)

struct SetPlayTrack {
  std::uint16_t track = 0;
  bool on = false;
  bool operator==(const SetPlayTrack&) const = default;
};
CV_RECORD(SetPlayTrack, track, on)

// Per listed track the input it plays into; absent: none.
struct RemapTracks {
  std::string take;
  TrackMap map;
  bool operator==(const RemapTracks&) const = default;
};
CV_RECORD(RemapTracks, take, map)

struct ListFiles {
  FileList list = FileList::Sessions;
  bool operator==(const ListFiles&) const = default;
};
CV_NEWTYPE(ListFiles, list)

struct NewTakeFolder {
  std::string path;
  bool operator==(const NewTakeFolder&) const = default;
};
CV_NEWTYPE(NewTakeFolder, path)

struct RenameTake {
  std::string from;
  std::string to;
  bool operator==(const RenameTake&) const = default;
};
CV_RECORD(RenameTake, from, to)

// A take, or an empty take folder.
struct DeleteTake {
  std::string path;
  bool operator==(const DeleteTake&) const = default;
};
CV_NEWTYPE(DeleteTake, path)

// Absent `tracks` plays every track.
struct Play {
  std::string take;
  std::optional<std::vector<std::uint16_t>> tracks;
  bool operator==(const Play&) const = default;
};
CV_RECORD(Play, take, tracks)

struct StopPlayback {
  bool operator==(const StopPlayback&) const = default;
};
CV_UNIT(StopPlayback)

// True pauses, false resumes.
struct Pause {
  bool on = false;
  bool operator==(const Pause&) const = default;
};
CV_NEWTYPE(Pause, on)

struct Seek {
  std::uint64_t frame = 0;
  bool operator==(const Seek&) const = default;
};
CV_NEWTYPE(Seek, frame)

struct Shutdown {
  bool operator==(const Shutdown&) const = default;
};
CV_UNIT(Shutdown)

}  // namespace proto::cmd
