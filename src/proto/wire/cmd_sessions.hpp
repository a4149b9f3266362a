/*
 * Describes work on stored files and on what a recall may touch, as plain values with no file
 * access here. Files are named by path strings and strips by StripId, and StripParts or SceneScope
 * narrows a load, save, copy or reset to part of the whole. Commands that set an override for one
 * session carry an optional value, where absence means that the session has none. Their order and
 * shapes are checked in command.cpp.
 */
#pragma once
// Commands 67 to 89: sessions and their folders, strip files, strip copies and resets, and
// scenes. Paths are as clients got them from the state's lists; the engine checks them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/scene.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/serde/serde.hpp"

namespace proto::cmd {

// Keeps the audio devices, network endpoints and device names.
struct NewSession {
  bool operator==(const NewSession&) const = default;
};
CV_UNIT(NewSession)

struct NewSessionNoDevices {
  // Neither this nor NewSession carries data, so the name alone tells the receiver whether to keep
  // the devices.
  bool operator==(const NewSessionNoDevices&) const = default;
};
CV_UNIT(NewSessionNoDevices)

struct OpenSession {
  std::string path;
  bool operator==(const OpenSession&) const = default;
};
CV_NEWTYPE(OpenSession, path)

struct SaveSession {
  // Carries no path, so the receiver has to know which file the session belongs to; SaveSessionAs
  // is the form that names one.
  bool operator==(const SaveSession&) const = default;
};
CV_UNIT(SaveSession)

struct SaveSessionAs {
  std::string path;
  bool operator==(const SaveSessionAs&) const = default;
};
CV_NEWTYPE(SaveSessionAs, path)

struct NewFolder {
  std::string path;
  bool operator==(const NewFolder&) const = default;
};
CV_NEWTYPE(NewFolder, path)

struct RenameSession {
  // Old path first, new path second; both are strings, so a swap compiles.
  std::string from;
  std::string to;
  bool operator==(const RenameSession&) const = default;
};
CV_RECORD(RenameSession, from, to)

struct DeleteSession {
  std::string path;
  bool operator==(const DeleteSession&) const = default;
};
CV_NEWTYPE(DeleteSession, path)

struct SaveStripFile {
  StripId strip;
  std::string path;
  bool operator==(const SaveStripFile&) const = default;
};
CV_RECORD(SaveStripFile, strip, path)

struct LoadStripFile {
  std::string path;
  // The target strip comes after the path here, while SaveStripFile puts its strip first.
  StripId onto;
  StripParts parts;
  bool operator==(const LoadStripFile&) const = default;
};
CV_RECORD(LoadStripFile, path, onto, parts)

struct LoadPartial {
  std::string path;
  // Not optional, unlike the scope in SetSceneScope: a partial load always states what it covers.
  SceneScope scope;
  bool operator==(const LoadPartial&) const = default;
};
CV_RECORD(LoadPartial, path, scope)

struct PeekSession {
  std::string path;
  bool operator==(const PeekSession&) const = default;
};
CV_NEWTYPE(PeekSession, path)

struct SetRecallSafe {
  StripId strip;
  bool safe = false;
  bool operator==(const SetRecallSafe&) const = default;
};
CV_RECORD(SetRecallSafe, strip, safe)

struct SetSceneFade {
  // The console's own fade, used by sessions that have none set through SetRecallFade.
  std::uint32_t ms = 0;
  bool operator==(const SetSceneFade&) const = default;
};
CV_NEWTYPE(SetSceneFade, ms)

struct SetPluginReload {
  bool on = false;
  bool operator==(const SetPluginReload&) const = default;
};
CV_NEWTYPE(SetPluginReload, on)

// Absent `fade`: the session takes the console's scene fade.
struct SetRecallFade {
  std::string path;
  // Absent and 0 differ: 0 is a fade of the session's own lasting 0 ms, while absent falls back to
  // the value of SetSceneFade.
  std::optional<std::uint32_t> fade;  // ms
  bool operator==(const SetRecallFade&) const = default;
};
CV_RECORD(SetRecallFade, path, fade)

// Absent `scope` clears the session's scene scope.
struct SetSceneScope {
  std::string path;
  std::optional<SceneScope> scope;
  bool operator==(const SetSceneScope&) const = default;
};
CV_RECORD(SetSceneScope, path, scope)

struct SavePartial {
  std::string path;
  SceneScope scope;
  bool operator==(const SavePartial&) const = default;
};
CV_RECORD(SavePartial, path, scope)

struct ResetStrip {
  StripId strip;
  StripParts parts;
  // Per insert slot, first slot first: true empties the slot, false keeps its plug-in, reset.
  std::array<bool, 5> clear{};
  bool operator==(const ResetStrip&) const = default;
};
// With clear at {false, true, false, false, false}, the second slot is emptied and the plug-ins in
// the other four stay but are reset. The default is all false, so no slot is emptied unless the
// sender asks for it.
CV_RECORD(ResetStrip, strip, parts, clear)

struct CopyStrip {
  // Source first, then target; both are a StripId, so the compiler cannot catch a swap that would
  // overwrite the wrong strip.
  StripId from;
  StripId onto;
  StripParts parts;
  bool operator==(const CopyStrip&) const = default;
};
CV_RECORD(CopyStrip, from, onto, parts)

struct DeleteStripFile {
  std::string path;
  bool operator==(const DeleteStripFile&) const = default;
};
CV_NEWTYPE(DeleteStripFile, path)

struct NewStripFolder {
  std::string path;
  bool operator==(const NewStripFolder&) const = default;
};
CV_NEWTYPE(NewStripFolder, path)

struct RenameStripFile {
  std::string from;
  std::string to;
  bool operator==(const RenameStripFile&) const = default;
};
CV_RECORD(RenameStripFile, from, to)

}  // namespace proto::cmd
