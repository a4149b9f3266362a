#pragma once
// The open session, the session and strip-file lists, and the rules for their names and paths.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/sessions/strip_file.hpp"
#include "src/serde/result.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct SessionInfo {
  std::optional<std::string> name;  // folders and file joined by "/", no extension
  bool dirty = false;
  bool loading = false;
  bool operator==(const SessionInfo&) const = default;
};
CV_RECORD(SessionInfo, name, dirty, loading)
CV_DEFAULT_FIELDS(SessionInfo, loading)

struct SessionEntry {
  std::string path;
  bool folder = false;
  bool operator==(const SessionEntry&) const = default;
};
CV_RECORD(SessionEntry, path, folder)

// A strip file with its content, or why it could not be read; neither means a folder.
struct StripFileEntry {
  std::string path;
  std::optional<StripFile> file;
  std::optional<std::string> error;
  bool is_folder() const { return !file && !error; }
  bool operator==(const StripFileEntry&) const = default;
};
CV_RECORD(StripFileEntry, path, file, error)

enum class FileList { Sessions, Strips, Takes };
CV_ENUM(FileList, Sessions, Strips, Takes)

// The checked value, or the refusal text.
template <class T>
using Checked = serde::Result<T>;

// One name of a file or folder: trimmed, at most `max` characters, none of the characters
// that some file systems refuse, no dot at either end, no reserved device name.
Checked<std::string> file_name(std::string_view text, std::size_t max, std::string_view what);
Checked<std::string> session_name(std::string_view text);
// A path of session or strip-file folders and a name, at most 8 components.
Checked<std::string> session_path(std::string_view path);
// Any label made into a file name (possibly empty).
std::string file_safe(std::string_view label);

}  // namespace proto

CV_SERDE_EXTERN(proto::SessionInfo)
CV_SERDE_EXTERN(proto::SessionEntry)
CV_SERDE_EXTERN(proto::StripFileEntry)
CV_SERDE_EXTERN(std::vector<proto::SessionEntry>)
CV_SERDE_EXTERN(std::vector<proto::StripFileEntry>)
