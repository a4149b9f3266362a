#pragma once
// Take housekeeping: remapping a take's tracks, new folders, renames and deletes below the
// recordings folder. Each job checks again against the disk, sends its notice when a step
// failed, then always the fresh listing. Every disk change goes through the FileIo.

#include <filesystem>
#include <optional>
#include <string>

#include "src/engine/record/file_io.hpp"
#include "src/engine/record/rec_req.hpp"
#include "src/proto/records/routing/port.hpp"

namespace engine::record {

struct JobEnv {
  FileIo& io;
  std::filesystem::path recordings;
  ReportSink sink;
};

// The steps alone: nothing on success, else the failure text.
std::optional<std::string> remap_tracks(FileIo& io, const std::filesystem::path& recordings,
                                        const std::string& key, const proto::TrackMap& map,
                                        bool recording);
std::optional<std::string> new_take_folder(FileIo& io, const std::filesystem::path& recordings,
                                           const std::string& path);
std::optional<std::string> rename_take(FileIo& io, const std::filesystem::path& recordings,
                                       const std::string& from, const std::string& to);
// `path` already passed the path check.
std::optional<std::string> delete_take(FileIo& io, const std::filesystem::path& recordings,
                                       const std::string& path);

// The whole jobs: notice ("{} not remapped: {}" and so on), then the listing. An exception
// inside becomes the notice.
void remap_job(const JobEnv& env, const std::string& key, const proto::TrackMap& map,
               bool recording);
void new_folder_job(const JobEnv& env, const std::string& path);
void rename_job(const JobEnv& env, const std::string& from, const std::string& to);
void delete_job(const JobEnv& env, const std::string& path);

}  // namespace engine::record
