#pragma once
// Temporary files that an atomic write left behind when its process was killed mid-write.

#include <filesystem>
#include <optional>

namespace engine::session {

// The writing process's id when the name is one of write_atomic's temporary names
// ("<target>.<pid>.<seq>.tmp"), else none.
std::optional<long> temp_writer(const std::filesystem::path& name);

// Removes the temporary files of processes that no longer run from `folder`, and from its
// sub-folders down to `depth` levels; a file of this process or of a live one stays.
// Answers how many were removed.
std::size_t sweep_temps(const std::filesystem::path& folder, int depth);

}  // namespace engine::session
