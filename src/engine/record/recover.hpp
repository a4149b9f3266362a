#pragma once
// Takes that a crash left open are made whole at the next start of the recorder: every track
// file cut to whole frames with its true sizes in the header, the sidecar closed with the
// take's real length. Only what is on disk is used.

#include <cstdint>
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "src/engine/record/file_io.hpp"

namespace engine::record {

// One track file: cut to whole frames, sizes written (RF64 past 4 GiB), fully flushed. The
// frames it holds, or the failure's text.
tl::expected<std::uint64_t, std::string> repair_track(FileIo& io,
                                                      const std::filesystem::path& file);

// Removes the temporary files interrupted atomic writes of the sidecar and of the peak file
// left in `folder`; other files stay. Reports nothing.
void remove_leftovers(FileIo& io, const std::filesystem::path& folder);

// Repairs every take below `recordings` whose sidecar still says open. The peak file of such
// a take is removed (it may miss the last 10 s), so its overview is built whole from the
// files when next asked for.
void recover_all(FileIo& io, const std::filesystem::path& recordings);

}  // namespace engine::record
