#pragma once
// Writing a file so that a reader sees either the old contents or the new, never a part.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace api::client {

// Numbers the temporary files of this process; one step per write_atomic call.
extern std::atomic<std::uint64_t> write_atomic_seq;

// target + "." + pid + "." + seq + ".tmp", beside the target.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target, long pid,
                                       std::uint64_t seq);

// Writes `bytes` to a temporary file beside `target`, forces it to storage, renames it over
// the target and forces the folder. On failure the target is unchanged and no temporary
// file is left; the error is the system's.
tl::expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                                 std::string_view bytes);

// Gives a file kept under `old` (the name an earlier version used) the name `target`, unless a
// file of that name is there already, so that moving a file to a new name loses nothing. True
// when it was renamed, false when there was nothing to rename (no regular file `old`, or
// `target` exists); the system's error when the rename failed and `old` is still there.
tl::expected<bool, std::error_code> adopt_old_name(const std::filesystem::path& target,
                                                   const std::filesystem::path& old);

}  // namespace api::client
